#include "cdn/flv/flv_tag_reader.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxUnreadBytes = 81'920'000;
constexpr std::string_view kSignature = "FLV";
constexpr std::size_t kDataOffsetPosition = 5;
/// Up to the end of the data offset, which the header is not read without.
constexpr std::size_t kFileHeaderLeast = kDataOffsetPosition + 4;
constexpr std::size_t kStreamIdSize = 3;

}  // namespace

void FlvTagReader::give(std::string_view bytes, bool borrowed) {
    keepUnread();
    m_kept.erase(0, std::exchange(m_keptOffset, 0));
    if (m_kept.size() > kMaxUnreadBytes) {
        logMessage(kLogInfo,
                   "%s !!! bug, data buffer over load, size %u, auto reset and set align flag",
                   LogTag::kFlv, static_cast<u32>(m_kept.size()));
        m_kept.clear();
        m_needAlign = true;
        return;
    }
    const std::size_t kept = borrowed ? keptShare(bytes) : bytes.size();
    m_kept.append(bytes.substr(0, kept));
    if (borrowed) {
        m_borrowed = true;
        m_block = bytes.substr(kept);
    }
}

std::size_t FlvTagReader::keptShare(std::string_view block) const {
    if (m_kept.empty()) {
        return 0;
    }
    if (m_needAlign) {
        return block.size();  // what is kept is to be searched, not read as tags
    }
    // The length of the item may lie partly in the block.
    std::array<char, FlvTag::kHeaderSize> joined{};
    std::string_view head = m_kept;
    if (head.size() < joined.size()) {
        const std::size_t fromKept = m_kept.copy(joined.data(), joined.size());
        head = {joined.data(),
                fromKept + block.copy(joined.data() + fromKept, joined.size() - fromKept)};
    }
    const std::size_t length = itemLength(head);
    // The whole block is kept after bytes that hold a whole item already (the item that straddles
    // lies further on), or that with the block are too few to tell the length, or that begin a
    // file header shorter than the bytes that give its length, which could not be read from them.
    if (length <= m_kept.size() || length < kFileHeaderLeast) {
        return block.size();
    }
    return std::min(length - m_kept.size(), block.size());
}

void FlvTagReader::keepUnread() {
    if (std::exchange(m_borrowed, false)) {
        m_kept.erase(0, std::exchange(m_keptOffset, 0));
        m_kept.append(m_block.substr(m_blockOffset));
        m_block = {};
        m_blockOffset = 0;
    }
}

void FlvTagReader::joinBorrowed() {
    if (m_borrowed && m_keptOffset < m_kept.size()) {
        m_kept.append(m_block.substr(m_blockOffset));
        m_blockOffset = m_block.size();
    }
}

std::string_view FlvTagReader::unread() const {
    if (m_keptOffset < m_kept.size()) {
        return {m_kept.data() + m_keptOffset, m_kept.size() - m_keptOffset};
    }
    return {m_block.data() + m_blockOffset, m_block.size() - m_blockOffset};
}

void FlvTagReader::consume(std::size_t count) {
    if (m_keptOffset < m_kept.size()) {
        m_keptOffset += count;
    } else {
        m_blockOffset += count;
    }
}

bool FlvTagReader::alignStream() {
    if (!m_needAlign) {
        return false;
    }
    joinBorrowed();
    const std::size_t start = unread().find(kSignature);
    if (start == std::string_view::npos) {
        consume(unread().size());
        return false;
    }
    consume(start);
    m_needAlign = false;
    logMessage(kLogInfo, "%s align flvstream successed, fndOffset:%d", LogTag::kFlv,
               static_cast<int>(start));
    return true;
}

std::size_t FlvTagReader::itemLength(std::string_view head) const {
    ByteReader reader(head);
    std::size_t length = FlvTag::kTrailerSize;
    if (m_headerSkipped) {
        reader.skip(1);
        length += FlvTag::kHeaderSize + reader.readBe<u32, 3>();
    } else {
        reader.skip(kDataOffsetPosition);
        length += reader.readBe<u32>();
    }
    return reader.ok() ? length : 0;
}

bool FlvTagReader::skipFlvHeader() {
    const std::size_t length = itemLength(unread());
    if (length != 0 && length <= unread().size()) {
        consume(length);
        m_headerSkipped = true;
    }
    return m_headerSkipped;
}

std::optional<FlvTag> FlvTagReader::nextTag() {
    if (!m_headerSkipped && !skipFlvHeader()) {
        return std::nullopt;
    }
    const std::string_view bytes = unread();
    ByteReader reader(bytes);
    FlvTag tag;
    tag.m_type = reader.readU8();
    const u32 dataSize = reader.readBe<u32, 3>();
    tag.m_stamp = reader.readBe<u32, 3>();
    tag.m_stamp |= u32{reader.readU8()} << 24;
    reader.skip(kStreamIdSize);
    tag.m_data = reader.readText(dataSize);
    reader.skip(FlvTag::kTrailerSize);
    if (!reader.ok()) {
        return std::nullopt;
    }
    tag.m_whole = bytes.substr(0, reader.position());
    consume(reader.position());
    return tag;
}

}  // namespace VXMediaTrans
