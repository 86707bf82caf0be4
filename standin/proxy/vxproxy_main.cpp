// vxproxy: a stand-in media proxy on the loopback address. It runs until it is interrupted, and
// then says what it has seen.

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string_view>

#include "standin/lossy_relay.h"
#include "standin/proxy/ack_service.h"
#include "standin/proxy/media_proxy.h"
#include "standin/proxy/relay_service.h"

namespace {

using namespace VXMediaTrans;
using standin::LossyRelay;

constexpr char kUsage[] =
    "Usage: vxproxy --port PORT [--lossy-port PORT [--loss PERCENT] [--delay MS]]\n\n"
    "  --port        The proxy's TCP and UDP port.\n"
    "  --lossy-port  A second UDP port, behind a link that loses and delays in each direction.\n";

struct Options {
    u16 port = 0;
    u16 lossyPort = 0;
    u16 lossPercent = 0;
    u16 delayMs = 0;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    const std::map<std::string_view, u16*> fields = {{"--port", &options.port},
                                                     {"--lossy-port", &options.lossyPort},
                                                     {"--loss", &options.lossPercent},
                                                     {"--delay", &options.delayMs}};
    for (int i = 1; i < argc; i += 2) {
        const auto field = fields.find(argv[i]);
        if (field == fields.end() || i + 1 == argc) {
            return std::nullopt;
        }
        const std::string_view text = argv[i + 1];
        const auto [end, error] = std::from_chars(text.begin(), text.end(), *field->second);
        if (error != std::errc() || end != text.end()) {
            return std::nullopt;
        }
    }
    return options.port != 0 ? std::optional(options) : std::nullopt;
}

void printLoss(const LossyRelay& link) {
    const LossyRelay::Counts up = link.counts(LossyRelay::Direction::kUplink);
    const LossyRelay::Counts down = link.counts(LossyRelay::Direction::kDownlink);
    std::printf("lost %llu of %llu packets on the way to the proxy, and %llu of %llu from it\n",
                up.lost, up.received, down.lost, down.received);
}

void serve(const Options& options, const sigset_t& stopSignals) {
    standin::MediaProxy proxy({.tcpPort = options.port, .udpPort = options.port});
    // Under loss, a presenter's audio needs the bitmaps of the acknowledgements.
    proxy.on<PNotifyCurrentStream4>(
        [&proxy, configured = std::make_shared<std::set<standin::Peer>>()](
            const standin::Peer& peer, const PNotifyCurrentStream4& notice) {
            if (configured->insert(peer).second) {
                proxy.send(peer,
                           standin::AckService::bitmapAckConfig(notice.m_streamGroupId.m_appId));
            }
        });
    std::optional<LossyRelay> link;
    if (options.lossyPort != 0) {
        link.emplace(platform::Endpoint{proxy.ip(), options.port}, /*seed=*/1,
                     platform::Endpoint{proxy.ip(), options.lossyPort});
        link->impairBoth({.lossRate = options.lossPercent / 100.0, .delayMs = options.delayMs});
    }
    std::printf("vxproxy: listening on 127.0.0.1:%u\n", options.port);
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (link) {
        printLoss(*link);
    }
    const auto& counts = proxy.service<standin::RelayService>().counts();
    std::printf("relayed %llu packets; presenters resent %llu, and viewers had %llu resent\n",
                counts.relayed.load(), counts.resentByPresenters.load(),
                counts.resentToViewers.load());
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Blocked before any thread starts, so that they all come to the wait in serve().
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        serve(*options, stopSignals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxproxy: %s\n", error.what());
        return 1;
    }
    return 0;
}
