// vxproxy: a stand-in media proxy on the loopback address. It runs until it is interrupted, and
// then says what it has seen.

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "standin/lossy_relay.h"
#include "standin/proxy/ack_service.h"
#include "standin/proxy/config_service.h"
#include "standin/proxy/frame_assembler.h"
#include "standin/proxy/link_service.h"
#include "standin/proxy/media_proxy.h"
#include "standin/proxy/relay_service.h"
#include "standin/sockets.h"

namespace {

using namespace VXMediaTrans;
using standin::LossyRelay;

constexpr char kUsage[] =
    "Usage: vxproxy --port PORT [--lossy-port PORT [--loss PERCENT] [--delay MS] [--seed N]]\n"
    "               [--video-config KEY=VALUE[,KEY=VALUE...]] [--audio-config KEY=VALUE[,...]]\n"
    "               [--rebuild 1] [--pace 0]\n"
    "       vxproxy --help\n\n"
    "  --port          The proxy's TCP and UDP port.\n"
    "  --lossy-port    A second UDP port, behind a link that loses and delays in each direction.\n"
    "  --seed          Picks which datagrams that link loses; the same seed loses the same ones.\n"
    "  --video-config  The video configuration that every client gets when it logs in, as a\n"
    "                  server pushes it, e.g. 85=20000,86=2000 for the caps of the viewers'\n"
    "                  resend budget. Each push replaces all that a client held before.\n"
    "  --rebuild 1     Rebuilds lost video packets from the presenters' parity, acknowledges and\n"
    "                  relays them, and says at the end how many. It keeps every packet until\n"
    "                  then: for short runs.\n"
    "  --audio-config  The audio parameters that every client gets when it logs in, after the\n"
    "                  video configuration. Keys 4128 to 4134 go in the multi-resend message\n"
    "                  too, e.g. 4129=0 stops a presenter's second copy of each sound packet.\n"
    "  --pace 0        Sends every viewer all of each stream as it comes, whatever its path\n"
    "                  carries. By default the proxy paces each viewer whose own path is short\n"
    "                  of the stream, for that viewer alone: its sound first, whole pictures\n"
    "                  that can be out within a second, and the rest of a group of pictures\n"
    "                  left out.\n"
    "  --help          Prints this text.\n\n"
    "One UDP socket sends to every peer; it asks for a send buffer of 4 MiB, beyond\n"
    "net.core.wmem_max where it may (CAP_NET_ADMIN of the system, as root has it; a network\n"
    "namespace that a user makes does not give it), and says at its start when it has less.\n"
    "Datagrams that the socket refused, as when it was full, are counted, and the end says\n"
    "\"the socket refused N datagrams, which never left\" when there were any.\n";

using ConfigMap = std::map<u16, u32>;

// The defaults stand for options that were not given. Port 0 marks a missing --port, which
// parseOptions() refuses, and lossyPort 0 means that serve() builds no lossy link, so that
// lossPercent and delayMs then have no effect. The two switches, rebuilds and paces, are u16 like
// the ports so that one table in parseOptions() can fill them all; anything but 0 turns them on.
struct Options {
    u16 port = 0;
    u16 lossyPort = 0;
    u16 lossPercent = 0;
    u16 delayMs = 0;
    u32 seed = 1;
    u16 rebuilds = 0;
    u16 paces = 1;
    ConfigMap videoConfig;
    ConfigMap audioConfig;
};

// Takes the text only when all of it is a number that fits the type. For a u16, "70000" fails as
// out of range and "80x" fails because the parse stops before the x. Empty text, spaces and signs
// fail too. After a false result the number may already have been written, as with the 80 of
// "80x".
template <typename Number>
bool readNumber(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    return error == std::errc() && end == text.end();
}

/// KEY=VALUE[,KEY=VALUE...]
bool readConfig(std::string_view text, ConfigMap& config) {
    while (!text.empty()) {
        // With no comma left, find() gives npos and the pair is the whole rest.
        const std::string_view pair = text.substr(0, text.find(','));
        // Drops the pair and its comma. The last pair has no comma, and remove_prefix() must not
        // go beyond the end, hence the min: "85=20000,86=2000" first loses 9 characters, then
        // min(7, 8) = 7. A comma at the very end is accepted, while an empty pair before another
        // one fails for want of an equals sign.
        text.remove_prefix(std::min(text.size(), pair.size() + 1));
        const std::size_t equals = pair.find('=');
        u16 key = 0;
        u32 value = 0;
        if (equals == std::string_view::npos || !readNumber(pair.substr(0, equals), key) ||
            !readNumber(pair.substr(equals + 1), value)) {
            return false;
        }
        // A key that comes twice keeps its last value, also when the option itself is repeated,
        // since both uses fill the same map.
        config[key] = value;
    }
    // Empty text skips the loop, so it is refused unless an earlier use of the option has filled
    // the map.
    return !config.empty();
}

// Gives nothing when a name is unknown, a value is missing or does not parse, or no port is set;
// main() then prints the usage.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    // These pointers lead into the local options, so that a value lands in its field as it is
    // read. They hold only within this call; the caller gets a copy of the finished struct.
    const std::map<std::string_view, u16*> fields = {
        {"--port", &options.port},        {"--lossy-port", &options.lossyPort},
        {"--loss", &options.lossPercent}, {"--delay", &options.delayMs},
        {"--rebuild", &options.rebuilds}, {"--pace", &options.paces}};
    const std::map<std::string_view, ConfigMap*> configs = {
        {"--video-config", &options.videoConfig}, {"--audio-config", &options.audioConfig}};
    // Every option is a name and a value, hence the step of two. In "--port 80 --loss" argc is 4,
    // and at i = 3 there is no value left to read.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 == argc) {
            return std::nullopt;
        }
        const std::string_view name = argv[i];
        const std::string_view text = argv[i + 1];
        const auto field = fields.find(name);
        const auto config = configs.find(name);
        // The seed has a case of its own because it is a u32 and does not fit the table of u16
        // fields.
        const bool isRead = field != fields.end()     ? readNumber(text, *field->second)
                            : config != configs.end() ? readConfig(text, *config->second)
                            : name == "--seed"        ? readNumber(text, options.seed)
                                                      : false;
        if (!isRead) {
            return std::nullopt;
        }
    }
    return options.port != 0 ? std::optional(options) : std::nullopt;
}

/// What the proxy pushes: the keys that make a client heed the bitmaps of the acknowledgements,
/// then the operator's, which win.
ConfigMap videoConfigOf(const Options& options) {
    ConfigMap config = standin::AckService::bitmapAckConfig(0).m_config;
    for (const auto& [key, value] : options.videoConfig) {
        // Assignment replaces a key that is already there; insert() would keep the earlier value
        // and the operator's would be lost.
        config[key] = value;
    }
    return config;
}

void printLoss(const LossyRelay& link) {
    const LossyRelay::Counts up = link.counts(LossyRelay::Direction::kUplink);
    const LossyRelay::Counts down = link.counts(LossyRelay::Direction::kDownlink);
    std::printf("lost %llu of %llu packets on the way to the proxy, and %llu of %llu from it\n",
                up.lost, up.received, down.lost, down.received);
}

// Sets the proxy up, waits for a stop signal and prints the totals. The caller must have blocked
// the signals of the set already, as sigwait() requires. The proxy is declared before the link
// that forwards to it, so the link is destroyed first, and both outlive the report.
void serve(const Options& options, const sigset_t& stopSignals) {
    standin::MediaProxy proxy({.tcpPort = options.port, .udpPort = options.port});
    proxy.service<standin::AckService>().m_measures = true;
    proxy.service<standin::RelayService>().m_pacesShortViewers = options.paces != 0;
    proxy.service<standin::LinkService>().m_countsUplink = true;
    auto& config = proxy.service<standin::ConfigService>();
    config.setVideoConfig(videoConfigOf(options));
    config.setAudioParams(options.audioConfig);
    // Under loss, a presenter's audio needs the bitmaps of the acknowledgements: a presenter gets
    // the configuration again once its stream runs.
    proxy.on<PNotifyCurrentStream4>(
        [&config, configured = std::make_shared<std::set<standin::Peer>>()](
            const standin::Peer& peer, const PNotifyCurrentStream4& notice) {
            // insert() tells whether the peer is new, so later notices from the same peer push
            // nothing. The set sits behind a shared pointer because a lambda's own copy would be
            // const here, and copies of the handler would each keep a separate set.
            if (configured->insert(peer).second) {
                config.push(peer, notice.m_streamGroupId.m_appId);
            }
        });
    // Null means that rebuilding is off, which the report checks again. The pointer does not own
    // the service.
    standin::FrameAssembler* assembler =
        options.rebuilds != 0 ? &proxy.addService<standin::FrameAssembler>() : nullptr;
    if (assembler != nullptr) {
        assembler->m_passesRebuiltOn = true;
    }
    std::optional<LossyRelay> link;
    if (options.lossyPort != 0) {
        link.emplace(platform::Endpoint{proxy.ip(), options.port}, options.seed,
                     platform::Endpoint{proxy.ip(), options.lossyPort});
        // The divisor is a floating one on purpose: 5 / 100.0 gives 0.05, where a whole division
        // would give 0.
        link->impairBoth({.lossRate = options.lossPercent / 100.0, .delayMs = options.delayMs});
    }
    // The system counts twice what was set. Without leave to go beyond net.core.wmem_max
    // (CAP_NET_ADMIN of the system; a user's own network namespace does not give it) the buffer
    // stays at that cap, and a narrow path's queue can fill it for every peer.
    const int sendBufferBytes = proxy.udpSendBufferBytes() / 2;
    // A small buffer only earns a warning and the proxy runs on. The report makes the same
    // comparison to explain refused datagrams.
    if (sendBufferBytes < standin::kDatagramBufferBytes) {
        std::printf(
            "vxproxy: the UDP socket's send buffer holds %d KiB, not %d: the system caps "
            "it at net.core.wmem_max for a program without CAP_NET_ADMIN, so a viewer "
            "whose path queues much can leave it full for every peer\n",
            sendBufferBytes / 1024, standin::kDatagramBufferBytes / 1024);
    }
    std::printf("vxproxy: listening on 127.0.0.1:%u\n", options.port);
    // Output to a pipe or a file is held back until its buffer fills, so without the flush a
    // script that waits for this line could wait until the proxy ends.
    std::fflush(stdout);

    int signal = 0;
    // A signal that came during the setup is still pending and ends this wait at once. Since no
    // handler is involved, the code below may print freely. Which signal it was makes no
    // difference.
    sigwait(&stopSignals, &signal);
    if (link) {
        printLoss(*link);
    }
    const auto& counts = proxy.service<standin::RelayService>().counts();
    std::printf("relayed %llu packets; presenters resent %llu, and viewers had %llu resent\n",
                counts.relayed.load(), counts.resentByPresenters.load(),
                counts.resentToViewers.load());
    std::printf("viewers asked %llu times for packets that had not come\n",
                counts.unansweredRequests.load());
    // The count is loaded once, so the number tested is the number printed. A count of zero prints
    // no line, here and for the refused datagrams.
    if (const u64 leftOut = counts.picturesLeftOut.load(); leftOut != 0) {
        std::printf("viewers whose paths were short of the stream had %llu pictures left out\n",
                    leftOut);
    }
    if (const u64 unsent = proxy.unsentDatagrams(); unsent != 0) {
        std::printf("the socket refused %llu datagrams, which never left%s\n", unsent,
                    sendBufferBytes < standin::kDatagramBufferBytes
                        ? " (its send buffer was at the system's cap)"
                        : "");
    }
    if (assembler != nullptr) {
        std::printf("rebuilt %u video packets from %u parity packets of %llu bytes\n",
                    assembler->rebuiltPackets(), assembler->parityPackets(),
                    static_cast<unsigned long long>(assembler->parityBytes()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before the parse because it takes no value and would upset the pairs. It
    // wins wherever it stands, even beside options that are wrong.
    for (const std::string_view word : std::span(argv + 1, argv + argc)) {
        if (word == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        // Exit code 2 means a wrong command line, and 1 a failure while setting up or serving.
        return 2;
    }

    // Blocked before any thread starts, so that they all come to the wait in serve().
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask. The default action of either signal ends the process, so a
    // thread that left one unblocked could end it before the report.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        serve(*options, stopSignals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxproxy: %s\n", error.what());
        return 1;
    }
    return 0;
}
