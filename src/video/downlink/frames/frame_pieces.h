#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The payloads of the packets or slices of one frame, which may come in any order. Cleared, it
/// holds no memory: it lives in a pooled record, and the pool keeps hundreds of idle records, each
/// of which would otherwise go on holding the largest frame that it ever collected. Not locked.
class FramePieces {
public:
    /// False when that position is taken.
    bool add(i32 position, std::string_view payload);
    u32 count() const { return static_cast<u32>(m_pieces.size()); }
    bool empty() const { return m_pieces.empty(); }

    // Of a non-empty collection.
    i32 firstPosition() const { return m_pieces.front().m_position; }
    i32 lastPosition() const { return m_pieces.back().m_position; }

    /// By ascending position; valid until the next change.
    std::vector<std::string_view> payloads() const;
    /// Forgets the pieces and gives their memory back.
    void clear();

    /// The memory that it holds for the pieces, in bytes.
    std::size_t heldBytes() const {
        return m_bytes.capacity() + m_pieces.capacity() * sizeof(Piece);
    }

private:
    struct Piece {
        i32 m_position;
        std::size_t m_offset;
        std::size_t m_size;
    };

    std::vector<Piece> m_pieces;
    std::vector<char> m_bytes;  ///< In the order of arrival.
};

}  // namespace VXMediaTrans
