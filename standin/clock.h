#pragma once

#include <atomic>
#include <chrono>

#include <vxmediatrans/types.h>

namespace VXMediaTrans::standin {

/// A host's millisecond clock. Any thread may read and move it.
class Clock {
public:
    enum class Mode {
        kReal,    ///< Runs with the steady clock, and can be moved ahead besides.
        kManual,  ///< Moves only by advance.
    };

    /// Far from 0, which the module reads as "never".
    static constexpr u64 kDefaultStartMs = 100'000'000;

    explicit Clock(Mode mode, u64 startMs = kDefaultStartMs) : m_mode(mode), m_offsetMs(startMs) {}

    u32 now() const { return static_cast<u32>(now64()); }
    u64 now64() const { return m_offsetMs + (m_mode == Mode::kReal ? realElapsedMs() : 0); }
    void advance(u64 ms) { m_offsetMs += ms; }

private:
    using Steady = std::chrono::steady_clock;

    u64 realElapsedMs() const { return (Steady::now() - m_start) / std::chrono::milliseconds(1); }

    const Mode m_mode;
    const Steady::time_point m_start = Steady::now();
    std::atomic<u64> m_offsetMs;
};

}  // namespace VXMediaTrans::standin
