#include "video/downlink/frames/frame_pieces.h"

#include <algorithm>

namespace VXMediaTrans {
namespace {

/// Otherwise every pooled record would in time hold on to the memory of a key frame.
constexpr std::size_t kMaxKeptBytes = 64 * 1024;

}  // namespace

bool FramePieces::add(i32 position, std::string_view payload) {
    const auto next = std::ranges::lower_bound(m_pieces, position, {}, &Piece::m_position);
    if (next != m_pieces.end() && next->m_position == position) {
        return false;
    }
    m_pieces.insert(next, {position, m_bytes.size(), payload.size()});
    m_bytes.append(payload);
    return true;
}

std::vector<std::string_view> FramePieces::payloads() const {
    std::vector<std::string_view> payloads;
    payloads.reserve(m_pieces.size());
    for (const Piece& piece : m_pieces) {
        payloads.push_back(std::string_view(m_bytes).substr(piece.m_offset, piece.m_size));
    }
    return payloads;
}

void FramePieces::clear() {
    m_pieces.clear();
    m_bytes.clear();
    if (m_bytes.capacity() > kMaxKeptBytes) {
        m_bytes.shrink_to_fit();
    }
}

}  // namespace VXMediaTrans
