#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

#include "foundation/flv.h"

namespace VXMediaTrans {

/// One tag of an FLV stream. The views borrow from the reader, or from the block it borrows, until
/// it is next given bytes.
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

private:
    void give(std::string_view bytes, bool borrowed);
    /// Copies the unread bytes of a borrowed block.
    void keepUnread();
    /// The kept bytes, or the borrowed block while nothing was kept.
    std::string_view given() const { return m_borrowed ? m_block : std::string_view(m_kept); }
    std::string_view unread() const { return given().substr(m_offset); }
    bool skipFlvHeader();

    std::string m_kept;        ///< Bytes given earlier that are not read yet.
    std::string_view m_block;  ///< The borrowed block, while `m_borrowed`.
    std::size_t m_offset = 0;  ///< Of the first unread byte of `given()`.
    bool m_borrowed = false;
    bool m_headerSkipped = false;
    bool m_needAlign = false;
};

}  // namespace VXMediaTrans
