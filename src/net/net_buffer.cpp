#include "net/net_buffer.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <sanitizer/asan_interface.h>

namespace VXMediaTrans {

namespace {

// The pool's state has no destructor, so the IO thread of a process that exits without stopping
// the module still finds it intact.
std::mutex g_poolLock;
bool g_poolOpen = false;

}  // namespace

/// First-in first-out list of the idle buffers of one capacity.
struct NetBufferPool::FreeList {
    u32 capacity;
    NetBuffer* front = nullptr;
    NetBuffer* back = nullptr;

    void push(NetBuffer* buffer) {
        ASAN_POISON_MEMORY_REGION(buffer->m_data.get(), capacity);
        buffer->m_nextFree = nullptr;
        (front == nullptr ? front : back->m_nextFree) = buffer;
        back = buffer;
    }

    NetBuffer* pop() {
        NetBuffer* buffer = front;
        front = buffer->m_nextFree;
        ASAN_UNPOISON_MEMORY_REGION(buffer->m_data.get(), capacity);
        return buffer;
    }
};

NetBuffer::NetBuffer(u32 capacity, bool pooled)
    : m_data(std::make_unique_for_overwrite<u8[]>(capacity)),
      m_capacity(capacity),
      m_pooled(pooled) {}

void NetBufferReturn::operator()(NetBuffer* buffer) const {
    NetBufferPool::free(buffer);
}

std::span<NetBufferPool::FreeList> NetBufferPool::freeLists() {
    static constinit std::array<FreeList, 3> lists{{{256}, {512}, {1504}}};
    return lists;
}

void NetBufferPool::create() {
    const std::lock_guard lock(g_poolLock);
    g_poolOpen = true;
    for (FreeList& list : freeLists()) {
        for (u32 i = 0; i < kBuffersPerSize; ++i) {
            list.push(new NetBuffer(list.capacity, true));
        }
    }
}

void NetBufferPool::destroy() {
    const std::lock_guard lock(g_poolLock);
    g_poolOpen = false;
    for (FreeList& list : freeLists()) {
        while (list.front != nullptr) {
            delete list.pop();
        }
    }
}

NetBufferPtr NetBufferPool::alloc(std::span<const u8> bytes) {
    const auto len = static_cast<u32>(bytes.size());
    NetBufferPtr buffer(takePooled(len));
    if (!buffer) {
        buffer.reset(new NetBuffer(len + 1, false));
    }
    buffer->m_offset = 0;
    buffer->m_time = 0;
    buffer->m_peer = SockAddr();
    buffer->m_len = len;
    // A plain copy: the byte loop that ranges::copy becomes on span iterators costs five
    // instructions a byte, and every received block passes here.
    std::copy_n(bytes.data(), bytes.size(), buffer->m_data.get());
    return buffer;
}

NetBuffer* NetBufferPool::takePooled(u32 len) {
    const std::lock_guard lock(g_poolLock);
    for (FreeList& list : freeLists()) {
        if (len < list.capacity && list.front != nullptr) {
            return list.pop();
        }
    }
    return nullptr;
}

void NetBufferPool::freeAll(std::span<NetBufferPtr> buffers) {
    {
        const std::lock_guard lock(g_poolLock);
        for (NetBufferPtr& buffer : buffers) {
            if (buffer && buffer->m_pooled && g_poolOpen) {
                std::ranges::find(freeLists(), buffer->m_capacity, &FreeList::capacity)
                    ->push(buffer.release());
            }
        }
    }
    for (NetBufferPtr& buffer : buffers) {
        buffer.reset();  // those of their own, and all once the pool is gone
    }
}

void NetBufferPool::free(NetBuffer* buffer) {
    if (buffer->m_pooled) {
        const std::lock_guard lock(g_poolLock);
        if (g_poolOpen) {
            std::ranges::find(freeLists(), buffer->m_capacity, &FreeList::capacity)->push(buffer);
            return;
        }
    }
    delete buffer;
}

}  // namespace VXMediaTrans
