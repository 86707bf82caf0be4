/*
 * Keeps unread bytes at the front of one array, so appending may reallocate it and consuming moves
 * the remainder down.
 */
#include "net/conn/block_buf.h"

#include <algorithm>

namespace VXMediaTrans {

std::span<u8> BlockBuf::freeSpace() {
    // With 131072 allocated and 70000 used, 61072 is under 65536, so another block is added.
    if (m_capacity - m_len < kBlockSize / 2 && m_capacity < kMaxSize) {
        auto grown = std::make_unique_for_overwrite<u8[]>(m_capacity + kBlockSize);
        std::ranges::copy(bytes(), grown.get());
        m_data = std::move(grown);
        m_capacity += kBlockSize;
    }
    return {m_data.get() + m_len, m_capacity - m_len};
}

void BlockBuf::consume(u32 count) {
    if (count == 0) {
        return;
    }
    const std::span<u8> rest = bytes().subspan(std::min(count, m_len));
    std::ranges::copy(rest, m_data.get());
    m_len = static_cast<u32>(rest.size());
}

}  // namespace VXMediaTrans
