/*
 * Stores bytes in one heap block whose unused tail takes the next ones. Growth goes through
 * makeRoom(), which does all that can fail before the buffer's size or contents change.
 */
#include "protocol/wire/pack_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace VXMediaTrans {

bool PackBuffer::append(const void* bytes, size_t count) {
    if (count == 0) {
        return true;
    }
    if (!makeRoom(count)) {
        return false;
    }
    std::memcpy(m_data.get() + m_size, bytes, count);
    m_size += static_cast<u32>(count);
    return true;
}

bool PackBuffer::reserve(size_t size) {
    if (size > m_size) {
        if (!makeRoom(size - m_size)) {
            return false;
        }
        // Memory kept from earlier use can still hold old bytes past m_size, so the gap is cleared
        // even when nothing is allocated.
        std::memset(m_data.get() + m_size, 0, size - m_size);
    }
    m_size = static_cast<u32>(size);
    return true;
}

bool PackBuffer::replace(size_t pos, const void* bytes, size_t count) {
    if (pos >= m_size || count == 0) {
        return append(bytes, count);
    }
    const size_t overwritten = std::min(count, m_size - pos);
    // The tail goes first because only append() can fail; the old bytes are then still intact.
    // With size 10, pos 8 and count 5, 2 bytes are overwritten and 3 appended.
    if (!append(static_cast<const char*>(bytes) + overwritten, count - overwritten)) {
        return false;
    }
    std::memcpy(m_data.get() + pos, bytes, overwritten);
    return true;
}

bool PackBuffer::makeRoom(size_t extraBytes) {
    // m_size never exceeds m_capacity or kMaxBytes, so neither subtraction wraps, while adding a
    // huge extraBytes to m_size could.
    if (extraBytes <= m_capacity - m_size) {
        return true;
    }
    if (extraBytes > kMaxBytes - m_size) {
        return false;
    }
    // Rounds up to whole blocks: 4000 bytes held and 200 more need 4200, which gives 8192.
    const size_t capacity = (m_size + extraBytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) {
        return false;
    }
    if (m_size != 0) {
        std::memcpy(grown.get(), m_data.get(), m_size);
    }
    m_data = std::move(grown);
    m_capacity = static_cast<u32>(capacity);
    return true;
}

}  // namespace VXMediaTrans
