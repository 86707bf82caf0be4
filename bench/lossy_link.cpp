// lossy_link: the lossy relay of the stand-ins on its own, in front of any UDP server on the
// loopback address, such as a peer that the library is measured beside. It runs until it is
// interrupted, and then says what it has lost.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "standin/lossy_relay.h"

int main(int argc, char** argv) {
    using namespace VXMediaTrans;
    using standin::LossyRelay;
    if (argc != 5) {
        std::fputs("Usage: lossy_link PORT SERVER_PORT LOSS_PERCENT DELAY_MS\n", stderr);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        LossyRelay link(platform::Endpoint{kLoopbackIp, static_cast<u16>(std::atoi(argv[2]))},
                        /*seed=*/1,
                        platform::Endpoint{kLoopbackIp, static_cast<u16>(std::atoi(argv[1]))});
        link.impairBoth({.lossRate = std::atof(argv[3]) / 100.0,
                         .delayMs = static_cast<u32>(std::atoi(argv[4]))});
        std::printf("lossy_link: listening on 127.0.0.1:%s\n", argv[1]);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        const LossyRelay::Counts up = link.counts(LossyRelay::Direction::kUplink);
        const LossyRelay::Counts down = link.counts(LossyRelay::Direction::kDownlink);
        std::printf(
            "lost %llu of %llu packets on the way to the server, and %llu of %llu from it\n",
            up.lost, up.received, down.lost, down.received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lossy_link: %s\n", error.what());
        return 1;
    }
    return 0;
}
