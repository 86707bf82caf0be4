/*
 * Writes length-prefixed strings and raw bytes into the shared PackBuffer, and turns each store
 * that fails into the sticky m_error.
 */
#include "protocol/wire/pack.h"

#include <limits>

namespace VXMediaTrans {

Pack::Pack(PackBuffer& buffer, size_t headroom) : m_buffer(buffer) {
    m_error = !m_buffer.reserve(m_buffer.size() + headroom);
    // Taken after the headroom exists, so data() and size() leave it out: 10 bytes of headroom in
    // an empty buffer give 10.
    m_start = m_buffer.size();
}

void Pack::pushString(std::string_view text) {
    static_assert(kMaxStringBytes == std::numeric_limits<u16>::max());
    if (text.size() > kMaxStringBytes) {
        m_error = true;
        // Cast to u16, a size of 65536 would become a count of 0 with all its bytes still behind
        // it.
        text = {};
    }
    pushUint16(static_cast<u16>(text.size()));
    append(text.data(), text.size());
}

void Pack::pushString32(std::string_view text) {
    pushUint32(static_cast<u32>(text.size()));
    append(text.data(), text.size());
}

void Pack::append(const void* bytes, size_t count) {
    if (!m_buffer.append(bytes, count)) {
        m_error = true;
    }
}

size_t Pack::replace(size_t pos, const void* bytes, size_t count) {
    if (!m_buffer.replace(pos, bytes, count)) {
        m_error = true;
    }
    // Advances even after a failure, so chained replacements keep their positions.
    return pos + count;
}

}  // namespace VXMediaTrans
