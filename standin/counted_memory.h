#pragma once

#include <atomic>
#include <mutex>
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

    std::size_t liveBlocks() const;
    std::size_t liveBytes() const;

private:
    void* allocateBlock(u32 size);

    std::atomic<bool> m_exhausted{false};
    mutable std::mutex m_lock;
    std::unordered_map<void*, u32> m_sizes;
    std::size_t m_liveBytes = 0;
};

}  // namespace VXMediaTrans::standin
