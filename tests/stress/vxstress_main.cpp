// vxstress: the module under random load, from several threads and from its own callbacks, while
// servers come and go and the module is stopped and started. Run it under scripts/isolated.

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

#include "stress/stress_run.h"

namespace {

constexpr char kUsage[] =
    "Usage: vxstress [--seed N] [--seconds S] [--threads T] [--hang-seconds H]\n"
    "  Sends random valid and invalid requests for S seconds (20) from T threads (3), with all\n"
    "  randomness from the seed N (1), and aborts when a thread makes no progress for H seconds\n"
    "  (60). Exits with 0 when no fault was seen.\n";

template <typename Number>
bool readNumber(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

bool readOptions(std::span<char*> words, VXMediaTrans::stress::StressOptions& options) {
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::string_view name = words[i];
        if (i + 1 >= words.size()) {
            return false;
        }
        const std::string_view value = words[i + 1];
        const bool read = (name == "--seed" && readNumber(value, options.m_seed)) ||
                          (name == "--seconds" && readNumber(value, options.m_seconds)) ||
                          (name == "--threads" && readNumber(value, options.m_threads)) ||
                          (name == "--hang-seconds" && readNumber(value, options.m_hangSeconds));
        if (!read) {
            return false;
        }
    }
    return options.m_threads > 0 && options.m_hangSeconds > 0;
}

/// The stand-ins abort when the module stops answering; the stacks show where it stands.
void onAbort(int signal) {
    VXMediaTrans::stress::Watchdog::printStacks();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int runStress(const VXMediaTrans::stress::StressOptions& options) {
    std::signal(SIGABRT, onAbort);
    try {
        VXMediaTrans::stress::StressRun run(options);
        return run.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxstress: %s\n", error.what());
        return 2;
    }
}

/// Runs the stress in a child and, however that ends, ends the servers that it started, which
/// would otherwise outlive a crash and hold the test's output open.
int superviseStress(const VXMediaTrans::stress::StressOptions& options) {
    setpgid(0, 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::exit(runStress(options));
    }
    if (child < 0) {
        std::perror("vxstress: fork");
        return 2;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::signal(SIGTERM, SIG_IGN);
    killpg(getpgrp(), SIGTERM);
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "vxstress: FAULT with --seed %llu: ended by signal %d\n",
                     static_cast<unsigned long long>(options.m_seed), WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    VXMediaTrans::stress::StressOptions options;
    if (!readOptions({argv + 1, argv + argc}, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return superviseStress(options);
}
