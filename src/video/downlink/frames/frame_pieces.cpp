/*
 * Appends payload bytes in order of arrival and sorts only the small records that say where each
 * piece lies.
 */
#include "video/downlink/frames/frame_pieces.h"

#include <algorithm>

namespace VXMediaTrans {

bool FramePieces::add(i32 position, std::string_view payload) {
    const auto next = std::ranges::lower_bound(m_pieces, position, {}, &Piece::m_position);
    if (next != m_pieces.end() && next->m_position == position) {
        return false;
    }
    // The offset is the buffer's size before the append, so the record must come first; unlike a
    // pointer, it survives the buffer's growth.
    m_pieces.insert(next, {position, m_bytes.size(), payload.size()});
    m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    return true;
}

std::vector<std::string_view> FramePieces::payloads() const {
    std::vector<std::string_view> payloads;
    payloads.reserve(m_pieces.size());
    for (const Piece& piece : m_pieces) {
        payloads.push_back({m_bytes.data() + piece.m_offset, piece.m_size});
    }
    return payloads;
}

void FramePieces::clear() {
    std::vector<Piece>().swap(m_pieces);
    std::vector<char>().swap(m_bytes);
}

}  // namespace VXMediaTrans
