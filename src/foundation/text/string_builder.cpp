/*
 * Appends text to a fixed block and keeps it terminated after each step. The length doubles as the
 * state: once it reaches the capacity, further appends do nothing until the text is cleared.
 */
#include "foundation/text/string_builder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace VXMediaTrans {

// `m_block` is declared before `m_capacity`, so it is already set when the capacity is chosen.
StringBuilder::StringBuilder(u32 capacity)
    : m_block(HostBuffer::allocate(capacity, HostBuffer::Use::kText)),
      m_capacity(m_block ? capacity : 0) {
    clear();
}

StringBuilder& StringBuilder::appendString(std::string_view piece) {
    if (m_length < m_capacity) {
        // With capacity 8 and length 5, "abcd" is cut to "ab", the zero goes to index 7, and
        // `advance` clamps the length to 8.
        const std::size_t copied = piece.copy(text() + m_length, m_capacity - m_length - 1);
        text()[m_length + copied] = '\0';
        advance(piece.size());
    }
    return *this;
}

StringBuilder& StringBuilder::appendFormat(const char* format, ...) {
    if (m_length < m_capacity) {
        va_list arguments;
        va_start(arguments, format);
        const int wanted =
            std::vsnprintf(text() + m_length, m_capacity - m_length, format, arguments);
        va_end(arguments);
        if (wanted > 0) {
            advance(static_cast<std::size_t>(wanted));
        } else {
            // Ends the text where it was, should a failed format have left characters behind.
            text()[m_length] = '\0';
        }
    }
    return *this;
}

void StringBuilder::clear() {
    m_length = 0;
    if (m_capacity != 0) {
        text()[0] = '\0';
    }
}

const char* StringBuilder::c_str() const {
    return m_capacity != 0 ? reinterpret_cast<const char*>(m_block.data()) : "";
}

void StringBuilder::advance(std::size_t wantedLength) {
    m_length += static_cast<u32>(std::min<std::size_t>(wantedLength, m_capacity - m_length));
}

}  // namespace VXMediaTrans
