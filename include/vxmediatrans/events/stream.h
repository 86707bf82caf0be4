#pragma once

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The values that a publisher broadcasts with its stream, every few seconds.
struct VideoBroadcastEvent : Record<1010> {
    u64 m_uid = 0;       ///< The publisher.
    u64 m_streamId = 0;  ///< 0 for a stream that the host has not opened.
    std::map<u32, u32> m_intDatas;
    std::map<u32, std::string> m_strDatas;
};

/// The proxy's answer to the request to relay the published stream to RTMP servers.
struct RtmpStreamResultEvent : Record<1036> {
    u32 m_appId = 0;
    u32 m_status = 0xFFFFFFFF;
    std::map<std::string, u32> m_values;
};

}  // namespace VXMediaTrans
