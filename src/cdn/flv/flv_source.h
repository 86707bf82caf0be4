#pragma once

#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Where an FLV pull comes from, as the reports name it. The defaults stand for an unknown stream.
struct FlvSource {
    u32 m_lineId = 255;
    u32 m_codeRate = 0xFFFFFFFF;
    u32 m_cdnIp = 0xFFFFFFFF;
    std::string m_streamName;
    std::string m_host;
    std::string m_streamUrl;  ///< After redirects, without user information and query.
};

}  // namespace VXMediaTrans
