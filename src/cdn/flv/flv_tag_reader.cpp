#include "cdn/flv/flv_tag_reader.h"

#include <utility>

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxUnreadBytes = 81'920'000;
constexpr std::string_view kSignature = "FLV";
constexpr std::size_t kDataOffsetPosition = 5;
constexpr std::size_t kStreamIdSize = 3;

}  // namespace

void FlvTagReader::give(std::string_view bytes, bool borrowed) {
    keepUnread();
    m_kept.erase(0, std::exchange(m_offset, 0));
    if (m_kept.size() > kMaxUnreadBytes) {
        logMessage(kLogInfo,
                   "%s !!! bug, data buffer over load, size %u, auto reset and set align flag",
                   LogTag::kFlv, static_cast<u32>(m_kept.size()));
        m_kept.clear();
        m_needAlign = true;
        return;
    }
    // A block that follows kept bytes joins them, so that a tag never spans two places.
    m_borrowed = borrowed && m_kept.empty();
    if (m_borrowed) {
        m_block = bytes;
    } else {
        m_kept += bytes;
    }
}

void FlvTagReader::keepUnread() {
    if (std::exchange(m_borrowed, false)) {
        m_kept.assign(m_block.substr(m_offset));
        m_block = {};
        m_offset = 0;
    }
}

bool FlvTagReader::alignStream() {
    if (!m_needAlign) {
        return false;
    }
    const std::size_t start = unread().find(kSignature);
    if (start == std::string_view::npos) {
        m_offset = given().size();
        return false;
    }
    m_offset += start;
    m_needAlign = false;
    logMessage(kLogInfo, "%s align flvstream successed, fndOffset:%d", LogTag::kFlv,
               static_cast<int>(start));
    return true;
}

bool FlvTagReader::skipFlvHeader() {
    ByteReader reader(unread());
    reader.skip(kDataOffsetPosition);
    const std::size_t length = std::size_t{reader.readBe<u32>()} + FlvTag::kTrailerSize;
    if (reader.ok() && length <= unread().size()) {
        m_offset += length;
        m_headerSkipped = true;
    }
    return m_headerSkipped;
}

std::optional<FlvTag> FlvTagReader::nextTag() {
    if (!m_headerSkipped && !skipFlvHeader()) {
        return std::nullopt;
    }
    ByteReader reader(unread());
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
    tag.m_whole = unread().substr(0, reader.position());
    m_offset += reader.position();
    return tag;
}

}  // namespace VXMediaTrans
