#pragma once

#include <memory>
#include <span>

#include <vxmediatrans/types.h>

#include "net/sock_addr.h"

namespace VXMediaTrans {

/// One packet, or one read of unframed data, on its way to or from a connection.
class NetBuffer {
public:
    std::span<u8> bytes() { return {m_data.get(), m_len}; }
    std::span<const u8> bytes() const { return {m_data.get(), m_len}; }
    u32 capacity() const { return m_capacity; }

    u32 m_offset = 0;  ///< Bytes already written to a TCP socket.
    u32 m_time = 0;    ///< Module clock at reception.
    /// The source of a received datagram, or the destination of one to send; address 0 stands
    /// for the connection's own remote address.
    SockAddr m_peer;

private:
    friend class NetBufferPool;

    NetBuffer(u32 capacity, bool pooled);

    std::unique_ptr<u8[]> m_data;
    u32 m_capacity;
    u32 m_len = 0;
    bool m_pooled;
    NetBuffer* m_nextFree = nullptr;
};

struct NetBufferReturn {
    void operator()(NetBuffer* buffer) const;
};

/// Owns a buffer and gives it back to the pool.
using NetBufferPtr = std::unique_ptr<NetBuffer, NetBufferReturn>;

/// The process-wide stock of buffers in three sizes, so that ordinary packets never touch the
/// heap. It never runs dry: an exhausted size falls back to a larger one, then to the heap. Any
/// thread may use it, and a buffer may outlive destroy().
class NetBufferPool {
public:
    static constexpr u32 kBuffersPerSize = 600;

    static void create();
    static void destroy();

    /// A buffer holding a copy of the bytes, with offset, time and peer address 0.
    static NetBufferPtr alloc(std::span<const u8> bytes);

    /// Gives back all the buffers at once, under one taking of the lock, and empties them.
    static void freeAll(std::span<NetBufferPtr> buffers);

private:
    friend struct NetBufferReturn;
    struct FreeList;

    static std::span<FreeList> freeLists();
    static NetBuffer* takePooled(u32 len);
    static void free(NetBuffer* buffer);
};

}  // namespace VXMediaTrans
