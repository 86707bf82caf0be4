/*
 * Implements the two bounded reads beneath Unpack's other methods; both consume from the front of
 * m_unread.
 */
#include "protocol/wire/unpack.h"

#include <cstring>

namespace VXMediaTrans {

std::string_view Unpack::fetch(size_t count) {
    if (count > m_unread.size()) {
        m_error = true;
    }
    // substr() cuts an excessive count down to what is left.
    const std::string_view taken = m_unread.substr(0, count);
    m_unread.remove_prefix(taken.size());
    return taken;
}

void Unpack::popRaw(void* out, size_t count) {
    if (count > m_unread.size()) {
        m_error = true;
        // Nothing is copied, so the zero that pop() prepared is what the caller gets.
        return;
    }
    std::memcpy(out, m_unread.data(), count);
    m_unread.remove_prefix(count);
}

}  // namespace VXMediaTrans
