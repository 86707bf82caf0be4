// vxhost: the smallest real host of vxmediatrans. It reaches the library through the public
// headers alone.

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "commands.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Command {
    const char* name;
    std::size_t argumentCount;
    const char* arguments;
    const char* summary;
    void (*run)(const vxhost::Options&);
};

constexpr Command kCommands[] = {
    {"publish", 1, "FILE --proxy ADDRESS:PORT [--udp-port PORT] [--name NAME]",
     "Publishes a file to a media proxy in real time. A packet of sound that is not acknowledged\n"
     "      40 ms after it left goes once more, unless the server turns these second copies off\n"
     "      (vxproxy --audio-config 4129=0): at a round trip of 50 ms that is some 500 packets in\n"
     "      20 s, with no loss at all.",
     vxhost::publish},
    {"watch", 1,
     "OUT.flv --proxy ADDRESS:PORT [--udp-port PORT] [--name NAME[,NAME...]] [--buffer MS]\n"
     "      [--seconds S] [--pull]",
     "Watches streams on a media proxy, and writes what it would play. Each of several streams\n"
     "      goes to a file of its own, OUT with -NAME before the extension. With --pull the sound\n"
     "      is pulled coded, at low latency. --buffer (1000 by default) is the least delay that\n"
     "      the jitter buffers keep: they keep more when the stream needs it, the slowest recent\n"
     "      transit, one resend round and 100 ms ahead for the decoder, and the pictures wait for\n"
     "      the sound. On loopback with a round trip of 50 ms that is about 250 ms, so a smaller\n"
     "      buffer changes nothing once the first seconds have passed. A viewer asks for no "
     "packet\n"
     "      before the first that reaches it: when a stream's first packets are lost on the way,\n"
     "      play begins at its next key frame.",
     vxhost::watch},
    {"pull", 2, "URL OUT.flv [--buffer MS] [--seconds S]",
     "Pulls live FLV over HTTP or HTTPS, and writes what it would play.", vxhost::pull},
    {"push", 2, "FILE rtmp://HOST:PORT/APP/KEY", "Pushes a file to an RTMP server in real time.",
     vxhost::push},
};

std::atomic<bool> g_interrupted = false;

void printUsage(std::FILE* out) {
    std::fputs("Usage: vxhost [--verbose] COMMAND ARGUMENT...\n\n", out);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
    }
    std::fputs(
        "\n  --verbose         Print the module's log.\n"
        "  --clock-start MS  Start the host's clock at MS, e.g. 4294907296 to let its 32 bits\n"
        "                    wrap a minute in.\n"
        "  --help            Print this text.\n",
        out);
}

template <typename Number>
bool readNumber(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    return error == std::errc() && end == text.end();
}

bool readNumber(std::string_view text, std::optional<std::uint64_t>& number) {
    return readNumber(text, number.emplace());
}

bool setOption(vxhost::Options& options, std::string_view name, std::string_view value) {
    if (name == "--proxy" || name == "--name") {
        (name == "--proxy" ? options.m_proxy : options.m_streamName) = value;
        return true;
    }
    return (name == "--udp-port" && readNumber(value, options.m_udpPort)) ||
           (name == "--buffer" && readNumber(value, options.m_bufferMs)) ||
           (name == "--seconds" && readNumber(value, options.m_seconds)) ||
           (name == "--clock-start" && readNumber(value, options.m_clockStartMs));
}

/// The command that the words ask for, or null.
const Command* parse(std::span<char*> words, vxhost::Options& options) {
    std::string_view name;
    for (auto word = words.begin(); word != words.end(); ++word) {
        const std::string_view text = *word;
        if (text == "--verbose") {
            options.m_verbose = true;
        } else if (text == "--pull") {
            options.m_pullPlay = true;
        } else if (text.starts_with("--")) {
            if (++word == words.end() || !setOption(options, text, *word)) {
                return nullptr;
            }
        } else if (name.empty()) {
            name = text;
        } else {
            options.m_arguments.emplace_back(text);
        }
    }
    for (const Command& command : kCommands) {
        if (name == command.name && options.m_arguments.size() == command.argumentCount) {
            return &command;
        }
    }
    return nullptr;
}

int run(const Command& command, const vxhost::Options& options) {
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    try {
        command.run(options);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxhost: %s\n", error.what());
        return kExitFailure;
    }
}

}  // namespace

bool vxhost::isInterrupted() {
    return g_interrupted;
}

int main(int argc, char** argv) {
    const std::span<char*> words(argv + 1, argv + argc);
    for (const std::string_view word : words) {
        if (word == "--help") {
            printUsage(stdout);
            return 0;
        }
    }
    vxhost::Options options;
    const Command* command = parse(words, options);
    if (command == nullptr) {
        printUsage(stderr);
        return kExitUsage;
    }
    return run(*command, options);
}
