#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

#include "foundation/flv.h"

namespace VXMediaTrans {

/// One tag of an FLV stream. The views borrow from the reader until it is next given bytes.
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
    /// Adds bytes. Beyond about 80 MB of unread ones, all are dropped and it looks for a new start.
    void append(std::string_view bytes);

    /// Whether to skip all that comes before the next "FLV".
    void setNeedAlign(bool needAlign) { m_needAlign = needAlign; }
    /// Does that skipping, if it is wanted. True when it has just found the start.
    bool alignStream();

    /// The next tag, once it is there with its trailer.
    std::optional<FlvTag> nextTag();

private:
    std::string_view unread() const { return std::string_view(m_input).substr(m_offset); }
    bool skipFlvHeader();

    std::string m_input;
    std::size_t m_offset = 0;
    bool m_headerSkipped = false;
    bool m_needAlign = false;
};

}  // namespace VXMediaTrans
