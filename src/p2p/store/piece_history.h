#pragma once

#include <map>

#include "foundation/map_lookup.h"
#include "foundation/object_pool.h"
#include "foundation/stats/seq_flag_window.h"

namespace VXMediaTrans {

/// How often a slice or packet has come, counting the copy at hand.
enum class Arrival : u8 { kFirst, kSecond, kLater };

/// The newest 6000 slices or packets of one stream, kept to be passed on to peers, and the marks
/// that make sure that each is played and passed on once. `Derived` reaches the stream's window of
/// `SeqFlag` bits, in which the stream's receiving side marks arrivals. Transport thread only.
template <typename Derived, typename Seq, typename Piece>
class PieceHistory {
public:
    /// Tells a new piece from a repeated one, and remembers the repetition.
    Arrival markForwarded(Seq seq) {
        if ((self().getFlags(seq) & SeqFlag::kReceived) == 0) {
            return Arrival::kFirst;
        }
        return self().setFlag(seq, SeqFlag::kForwarded) ? Arrival::kSecond : Arrival::kLater;
    }

    /// True the first time only.
    bool markRequested(Seq seq) {
        const bool isFirst = (self().getFlags(seq) & SeqFlag::kPeerRequested) == 0;
        self().setFlag(seq, SeqFlag::kPeerRequested);
        return isFirst;
    }

    /// The piece in its place; null, with the piece left to the caller, when the history is full of
    /// newer ones.
    Piece* add(Seq seq, PoolPtr<Piece>& piece) {
        if (m_pieces.size() >= kMaxPieces) {
            if (seq <= m_pieces.begin()->first) {
                return nullptr;
            }
            m_pieces.erase(m_pieces.begin());
        }
        return m_pieces.insert_or_assign(m_pieces.end(), seq, std::move(piece))->second.get();
    }

    Piece* getPiece(Seq seq) const {
        const auto* piece = findValue(m_pieces, seq);
        return piece != nullptr ? piece->get() : nullptr;
    }

protected:
    static constexpr std::size_t kMaxPieces = 6000;

    std::map<Seq, PoolPtr<Piece>> m_pieces;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace VXMediaTrans
