// vxhost: the smallest real host of vxmediatrans. It uses the public headers alone.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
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
    {"push", 2, "FILE rtmp://HOST:PORT/APP/KEY", "Pushes a file to an RTMP server in real time.",
     vxhost::push},
};

std::atomic<bool> g_interrupted = false;

void printUsage(std::FILE* out) {
    std::fputs("Usage: vxhost [--verbose] COMMAND ARGUMENT...\n\n", out);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
    }
    std::fputs("\n  --verbose  Print the module's log.\n  --help     Print this text.\n", out);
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
    vxhost::Options options;
    std::string_view name;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--help") {
            printUsage(stdout);
            return 0;
        }
        if (word == "--verbose") {
            options.m_verbose = true;
        } else if (name.empty()) {
            name = word;
        } else {
            options.m_arguments.emplace_back(word);
        }
    }
    for (const Command& command : kCommands) {
        if (name == command.name && options.m_arguments.size() == command.argumentCount) {
            return run(command, options);
        }
    }
    printUsage(stderr);
    return kExitUsage;
}
