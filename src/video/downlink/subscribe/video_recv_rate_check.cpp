/*
 * Measures how many packets of a video stream arrive against how many its sequence range implies,
 * and tells the host when the share is low. Each packet drives onPacket, which waits until both
 * enough time and enough packets have gathered, then calls check and starts afresh. The counts
 * live in the streams, so clearing them is part of every completed round.
 */
#include "video/downlink/subscribe/video_recv_rate_check.h"

#include <vxmediatrans/events/watch.h>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/subscribe/multi_code_rate.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/video_seq.h"
#include "video/link/video_link.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kCheckIntervalMs = 2000;
constexpr u32 kMinExpectedPackets = 200;
constexpr u32 kLowRatePercent = 80;

}  // namespace

void VideoRecvRateCheck::onPacket(u32 now) {
    // Zero means not started, so the first packet after a reset only opens the interval.
    if (m_lastCheckTime == 0) {
        m_lastCheckTime = now;
    }
    if (now - m_lastCheckTime < kCheckIntervalMs) {
        return;
    }
    MinMaxStat judged;
    m_owner.forEachStream([&](StreamManager& stream) { judged = stream.getRecvSeqStat(); });
    // Both ends of the range count: 199 steps mean 200 packets.
    const u32 expected = judged.getRange() / kVideoSeqStep + 1;
    // The time is not moved on here, so a slow stream keeps gathering and is tested again at the
    // next packet.
    if (expected < kMinExpectedPackets) {
        return;
    }
    check(judged.getCount(), expected);
    m_lastCheckTime = now;
    m_owner.forEachStream([](StreamManager& stream) { stream.getRecvSeqStat().clear(); });
}

void VideoRecvRateCheck::check(u32 received, u32 expected) const {
    // Exactly 80 percent is still reported: 200 of 250 is, 201 is not. The products are taken in
    // 64 bits so they cannot overflow.
    if (u64{received} * 100 > u64{expected} * kLowRatePercent || !hasLowerCodeRate()) {
        return;
    }
    const VideoLink* link = downlink::links().getFirstVideoLink();
    RecvRateLowEvent event;
    event.m_appId = m_owner.getVideoAppManager().getAppIdInfo().getAppId();
    event.m_receivedCount = received;
    event.m_expectedCount = expected;
    event.m_rttMs = link != nullptr ? link->getRtt() : 0;
    host::deliver(event);
}

bool VideoRecvRateCheck::hasLowerCodeRate() const {
    const VideoAppManager& app = m_owner.getVideoAppManager();
    const MultiCodeRate::Table& offered = app.getMultiCodeRate().getCodeRates();
    // The dereference of upper_bound below has no test for the end and relies on a second entry.
    if (offered.size() < 2) {
        return false;
    }
    // Level 0 is the original, which is the highest.
    const u32 level = app.getAppIdInfo().getCodeRateLevel();
    if (level == 0 || level == AppIdInfo::kNoCodeRateLevel) {
        return true;
    }
    // Compares with the smallest level above 0: with levels 0, 1 and 2 on offer, 2 can go lower
    // and 1 cannot.
    return offered.upper_bound(0)->first < level;
}

}  // namespace VXMediaTrans
