#pragma once

#include <limits>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans::stress {

/// A small, fast generator (splitmix64). Every stream of numbers in the run starts from the seed,
/// and each thread has one of its own, so a run can be told apart from another by its seed alone.
class Random {
public:
    using result_type = u64;

    explicit Random(u64 seed) : m_state(seed) {}

    static constexpr u64 min() { return 0; }
    static constexpr u64 max() { return std::numeric_limits<u64>::max(); }

    u64 operator()() {
        u64 mixed = (m_state += 0x9E3779B97F4A7C15ULL);
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
        return mixed ^ (mixed >> 31);
    }

    /// From 0 to bound - 1; 0 for a bound of 0.
    u64 below(u64 bound) { return bound == 0 ? 0 : (*this)() % bound; }
    /// True in `percent` of the calls.
    bool percent(u32 percent) { return below(100) < percent; }
    u32 u32Any() { return static_cast<u32>((*this)()); }
    u64 u64Any() { return (*this)(); }

    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

    /// Mostly short, sometimes empty, now and then very long; any bytes, NUL included.
    std::string text() {
        const u64 length = percent(2) ? 64 * 1024 + below(64 * 1024) : below(48);
        std::string text(length, '\0');
        for (char& byte : text) {
            byte = static_cast<char>((*this)());
        }
        return text;
    }

    std::vector<u8> bytes(u32 length) {
        std::vector<u8> bytes(length);
        for (u8& byte : bytes) {
            byte = static_cast<u8>((*this)());
        }
        return bytes;
    }

private:
    u64 m_state;
};

}  // namespace VXMediaTrans::stress
