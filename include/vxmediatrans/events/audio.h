#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>
#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Audio play went back from pull to push mode: the module hands out the audio again.
struct AudioPlayModeEvent : Record<1040> {};

/// The user has been speaking for a while. The host forwards the packet to its signal service.
struct SpeakingNotifyEvent : Record<1003> {
    u32 m_uri = 0;
    u64 m_uid = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    std::string m_packet;  ///< A whole frame, header included.
};

}  // namespace VXMediaTrans
