#pragma once

// Short ways from the video uplink to the objects around it, all of which outlive the publishers.

#include "core/link_manager.h"
#include "core/media_manager.h"
#include "foundation/host.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/send_flow_monitor.h"

namespace VXMediaTrans::uplink {

/// Packets use every second sequence number.
inline constexpr u32 kSeqStep = 2;
/// The frame id of a packet that gets its own only as it leaves.
inline constexpr u32 kOpenFrameId = 0;
/// The most packets that wait for their first send, and the most that wait for an acknowledgement.
inline constexpr std::size_t kMaxHeldPackets = 2200;

inline VideoLinkManager& links() {
    return *LinkManager::instance()->getVideoLinkManager();
}

inline SendFlowMonitor& flowMonitor() {
    return *MediaManager::instance()->getSendFlowMonitor();
}

inline ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

inline bool isUdpReady() {
    return links().isAnyChannelReady(Channel::kUdp);
}

inline bool isKeyFrameType(u32 frameType) {
    IHostMediaEngine& engine = host::mediaEngine();
    return frameType == engine.getIFrameType() || frameType == engine.getIdrFrameType();
}

constexpr u32 lastSeqOf(u32 firstSeq, u32 packets) {
    return firstSeq + kSeqStep * (packets - 1);
}

}  // namespace VXMediaTrans::uplink
