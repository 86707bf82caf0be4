#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

#include "foundation/flv.h"

namespace VXMediaTrans {

/// One tag of an FLV stream. The views borrow from the reader, or from the block it borrows: they
/// hold until the reader is next given bytes or aligns the stream, and until the borrowed block
/// ends.
struct FlvTag {
    static constexpr u8 kAudio = flv::kAudioTag;
    static constexpr u8 kVideo = flv::kVideoTag;
    static constexpr u8 kScript = flv::kScriptTag;

    static constexpr std::size_t kHeaderSize = flv::kTagHeaderSize;
    static constexpr std::size_t kTrailerSize = flv::kTagTrailerSize;

    /// Header and data, as the log counts it.
    u32 size() const { return static_cast<u32>(kHeaderSize + m_data.size()); }

    u8 m_type = 0;
    u32 m_stamp = 0;
    std::string_view m_data;
    std::string_view m_whole;  ///< With the header and the trailer.
};

/// Cuts the bytes of an FLV stream into tags, in time linear in their number however they arrive.
///
/// The bytes not read yet are kept, then those of the borrowed block. A block given while the kept
/// bytes hold the start of a tag (or of the file header) first completes it: only the missing bytes
/// are copied, and the tags that follow are read where they lie in the block. So a caller that
/// reads each block to its end copies only the bytes of items that straddle two blocks, each once.
/// A block is copied whole where the kept bytes are to be searched for "FLV", still hold a whole
/// tag, or begin a file header shorter than the bytes that give its length.
class FlvTagReader {
public:
    /// While it lives, the reader reads the tags of a borrowed block where they lie. When it ends,
    /// the reader copies what is left unread: the start of a tag whose rest has not come yet.
    class BorrowedBlock {
    public:
        explicit BorrowedBlock(FlvTagReader& reader) : m_reader(reader) {}
        ~BorrowedBlock() { m_reader.keepUnread(); }

        BorrowedBlock(const BorrowedBlock&) = delete;
        BorrowedBlock& operator=(const BorrowedBlock&) = delete;

    private:
        FlvTagReader& m_reader;
    };

    /// Adds a copy of the bytes. Beyond about 80 MB of unread ones, all are dropped and it looks
    /// for a new start.
    void append(std::string_view bytes) { give(bytes, false); }
    /// Adds the bytes as `append` does, but copies only those left unread when the result ends.
    [[nodiscard]] BorrowedBlock borrow(std::string_view bytes) {
        give(bytes, true);
        return BorrowedBlock(*this);
    }

    /// Whether to skip all that comes before the next "FLV".
    void setNeedAlign(bool needAlign) { m_needAlign = needAlign; }
    /// Does that skipping, if it is wanted. True when it has just found the start.
    bool alignStream();

    /// The next tag, once it is there with its trailer.
    std::optional<FlvTag> nextTag();
    /// The bytes given and not read: the start of an item whose rest has not come.
    std::size_t heldBytes() const { return unread().size(); }

private:
    void give(std::string_view bytes, bool borrowed);
    /// How many bytes from the head of a borrowed block go to the kept ones: the rest of the item
    /// they start, or the whole block where they do not start one or it cannot be told.
    std::size_t keptShare(std::string_view block) const;
    /// Copies the unread bytes of a borrowed block.
    void keepUnread();
    /// Puts the unread bytes of a borrowed block after the kept ones, so that they read as one.
    void joinBorrowed();
    /// The bytes to read next: the kept ones until they are read, then the borrowed block. Neither
    /// ends inside an item that the other goes on with, but for the start of one at the very end.
    std::string_view unread() const;
    void consume(std::size_t count);
    /// The length of the item that the bytes begin with: the file header with the first trailer
    /// until it is skipped, then a tag with its trailer, as `nextTag` reads it. Zero while too few
    /// bytes tell it, since no item is empty.
    std::size_t itemLength(std::string_view head) const;
    bool skipFlvHeader();

    std::string m_kept;            ///< Bytes given earlier that were not read before the last give.
    std::size_t m_keptOffset = 0;  ///< Of the first unread byte of `m_kept`.
    std::string_view m_block;      ///< The borrowed block, while `m_borrowed`.
    std::size_t m_blockOffset = 0;  ///< Of the first unread byte of `m_block`.
    bool m_borrowed = false;
    bool m_headerSkipped = false;
    bool m_needAlign = false;
};

}  // namespace VXMediaTrans
