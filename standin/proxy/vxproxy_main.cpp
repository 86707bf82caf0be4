// vxproxy --port P: a stand-in media proxy on TCP and UDP port P of the loopback address. It runs
// until it is interrupted.

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "standin/proxy/media_proxy.h"

using namespace VXMediaTrans;

namespace {

std::optional<u16> parsePort(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--port") {
        return std::nullopt;
    }
    const std::string_view text = argv[2];
    u16 port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port == 0) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<u16> port = parsePort(argc, argv);
    if (!port) {
        std::fprintf(stderr, "usage: vxproxy --port PORT\n");
        return 2;
    }

    // Blocked before the proxy's thread starts, so that they all come to the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        const standin::MediaProxy proxy({.tcpPort = *port, .udpPort = *port});
        std::printf("vxproxy: listening on 127.0.0.1:%u\n", *port);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxproxy: %s\n", error.what());
        return 1;
    }
    return 0;
}
