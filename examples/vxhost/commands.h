#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vxhost {

struct Options {
    std::vector<std::string> m_arguments;  ///< Those after the command's name.
    bool m_verbose = false;
    std::string m_proxy;  ///< "ADDRESS:PORT"
    std::string m_streamName = "stream";
    std::uint32_t m_udpPort = 0;  ///< 0: the same as for TCP.
    std::uint32_t m_bufferMs = 1000;
    std::uint32_t m_seconds = 0;  ///< 0: until the stream ends.
    /// What the host's clock reads at the start, in ms; it then runs as the system's does. Set,
    /// it lets the 32-bit clock wrap within a run. Unset, the system's clock is taken as it is.
    std::optional<std::uint64_t> m_clockStartMs;
    /// At low latency, take the coded sound from the module instead of having it decode.
    bool m_pullPlay = false;
};

/// True once the user has pressed Ctrl-C, or the process has been sent SIGTERM or SIGHUP.
bool isInterrupted();
/// How many times that has happened.
unsigned interruptions();
/// Sleeps until `until`; false, at once, when the interruptions reach `endingInterruptions` first.
bool sleepUntil(std::chrono::steady_clock::time_point until, unsigned endingInterruptions = 1);

// Each command has a file of its own and a row in main.cpp. It reports a failure by throwing.
void push(const Options& options);
void publish(const Options& options);
void watch(const Options& options);
void pull(const Options& options);

}  // namespace vxhost
