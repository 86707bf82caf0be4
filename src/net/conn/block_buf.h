#pragma once

#include <memory>
#include <span>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The received bytes of a connection that have not been delivered yet. It grows in blocks up to
/// a fixed limit, is read into at its end and consumed from its front.
class BlockBuf {
public:
    static constexpr u32 kBlockSize = 128 * 1024;
    static constexpr u32 kMaxSize = 64 * kBlockSize;

    u32 size() const { return m_len; }
    std::span<u8> bytes() { return {m_data.get(), m_len}; }

    /// Room for the next read: enough for any datagram or TLS record, unless the limit is near.
    std::span<u8> freeSpace();
    /// Takes in `count` bytes that were read into freeSpace().
    void commit(u32 count) { m_len += count; }
    /// Removes up to `count` bytes from the front.
    void consume(u32 count);
    void clear() { m_len = 0; }

private:
    std::unique_ptr<u8[]> m_data;
    u32 m_capacity = 0;
    u32 m_len = 0;
};

}  // namespace VXMediaTrans
