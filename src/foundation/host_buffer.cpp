/*
 * Obtains blocks from the host's callback, fills them on request and hands them back through the
 * same callback.
 */
#include "foundation/host_buffer.h"

#include <algorithm>

#include "foundation/host.h"

namespace VXMediaTrans {

HostBuffer HostBuffer::allocate(u32 size, Use use) {
    return adopt(host::callback().allocMemory(size, static_cast<u32>(use), 0), size);
}

HostBuffer HostBuffer::copyOf(std::span<const u8> bytes) {
    HostBuffer buffer = allocate(static_cast<u32>(bytes.size()));
    // A refused allocation has size 0, so nothing is written to null.
    std::copy_n(bytes.data(), buffer.size(), buffer.data());
    return buffer;
}

void HostBuffer::reset() {
    if (m_data != nullptr) {
        host::callback().freeMemory(release());
    }
}

}  // namespace VXMediaTrans
