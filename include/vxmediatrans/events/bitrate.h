#pragma once

#include <vxmediatrans/trans_message.h>
#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The bitrate that the host's video encoder should keep to. It comes on every change and is
/// repeated at most every two seconds, but only when the host lets the module control the bitrate.
struct DynamicBitrateEvent : Record<1025> {
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_bitrateKbps = 0;
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
