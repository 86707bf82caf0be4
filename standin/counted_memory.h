#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <unordered_map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans::standin {

/// A heap that knows every live block, so that a test sees each leak. Freeing a block twice, or one
/// that it never gave out, aborts the program. Any thread may call it.
class CountedMemory {
public:
    void* allocate(u32 size);
    void free(void* block);

    /// A block holding these bytes, as a host passes frames in. Never refused.
    u8* copyOf(std::span<const u8> bytes);

    /// While set, allocate gives null.
    void setExhausted(bool exhausted) { m_exhausted = exhausted; }

    /// When allocate gives null now and then: each call begins a run of `runLength` refusals
    /// with a chance of one in `oneIn`, drawn from `seed`.
    struct Refusals {
        u32 seed = 1;
        u32 oneIn = 10;
        u32 runLength = 1;
    };
    /// From now on allocate refuses as the plan says, or, with none, never.
    void refuseNowAndThen(std::optional<Refusals> plan);
    /// How many allocations have been refused since the start.
    u64 refusedCount() const { return m_refusedCount; }

    std::size_t liveBlocks() const;
    std::size_t liveBytes() const;

private:
    void* allocateBlock(u32 size);
    bool isRefused();

    std::atomic<bool> m_exhausted{false};
    std::atomic<u64> m_refusedCount{0};
    std::mutex m_refusalLock;  ///< Guards the three below.
    std::optional<Refusals> m_refusals;
    std::mt19937 m_refusalDraws;
    u32 m_refusalsLeftInRun = 0;
    mutable std::mutex m_lock;
    std::unordered_map<void*, u32> m_sizes;
    std::size_t m_liveBytes = 0;
};

}  // namespace VXMediaTrans::standin
