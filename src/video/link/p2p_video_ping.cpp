/*
 * Sends the user's round trip and jitter to the proxy for each stream being published, and
 * evaluates the pings that arrive from other publishers. An outgoing ping packs both figures into
 * its first hop. An incoming one is unpacked, completed with the local round trip and summed, and
 * the result goes to the receiver and the play statistics of the stream that it names.
 */
#include "video/link/p2p_video_ping.h"

#include <algorithm>

#include "core/link_manager.h"
#include "foundation/log.h"
#include "protocol/messages/link_statics.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kPingTicks = 3;
constexpr u32 kSendLogEvery = 10;
constexpr u32 kRecvLogEvery = 50;
/// The publisher's hop holds its round trip in the lower half and its jitter in the upper.
constexpr u32 kHalfBits = 16;
// Both figures are capped to this, so that a large round trip cannot spill into the jitter's half.
constexpr u32 kHalfMax = 0xffff;

VideoLinkManager& links() {
    return *LinkManager::instance()->getVideoLinkManager();
}

}  // namespace

void P2pVideoPing::onTimer(u32 tick) {
    const PublishManager& publishers = videoApp().getPublishManager();
    if (tick % kPingTicks != 0 || !publishers.hasPublishing()) {
        return;
    }
    // Raised once a round, before sending, so the pings of all groups in a round share a number
    // and the first is 1. Rounds without publishing do not count.
    ++m_sequence;
    const u32 rttMs = std::min(links().getLinkRtt(), kHalfMax);
    for (const StreamGroupId& groupId : streamBooks().getPresenterStreamGroupIds()) {
        if (VideoPublisher* publisher = publishers.getPublisher(groupId)) {
            sendPing(rttMs, std::min(publisher->calcUplinkTransportJitter(), kHalfMax), groupId);
            publisher->setPingRtt(rttMs);
        }
    }
}

void P2pVideoPing::sendPing(u32 rttMs, u32 jitterMs, const StreamGroupId& groupId) const {
    PP2pVideoPing ping;
    ping.m_streamGroupId = groupId;
    ping.m_uid = userInfo().getUid();
    ping.m_seq = m_sequence;
    ping.m_type = PP2pVideoPing::kTypeRtt;
    // A round trip of 80 and a jitter of 5 give 5 * 65536 + 80 = 327760.
    ping.m_hops.push_back({.m_value = rttMs | jitterMs << kHalfBits});
    links().send(ping);
    if (m_sequence % kSendLogEvery == 1) {
        logMessage(kLogInfo,
                   "%u debug-info send old p2pVideoPing to VideoProxy, rtt %u, rttDelta %u "
                   "streamGroupId %s",
                   m_app.getAppIdInfo().getAppId(), rttMs, jitterMs, groupId.toString().c_str());
    }
}

void P2pVideoPing::onP2pVideoPing(const PP2pVideoPing& ping) const {
    if (ping.m_type != PP2pVideoPing::kTypeRtt || ping.m_hops.empty()) {
        logMessage(kLogInfo, "recv invalid type p2pping: %u %u", ping.m_type,
                   static_cast<u32>(ping.m_hops.size()));
        return;
    }
    const u32 myRtt = links().getLinkRtt();
    std::vector<PingHop> hops = ping.m_hops;
    hops.back().m_value = myRtt;
    const u32 uplinkTransportDelay = hops.front().m_value >> kHalfBits;
    const u32 senderRtt = hops.front().m_value & kHalfMax;
    // The jitter has to go before the hops are added up. With 80 from the publisher, 30 from a
    // station and 60 here the sum is 170; a jitter of 5 left in would add 327680.
    hops.front().m_value = senderRtt;
    u32 rttSum = 0;
    for (const PingHop& hop : hops) {
        rttSum += hop.m_value;
    }
    // Done before the stream is looked up, so the local round trip counts even when the ping's
    // stream is not found.
    m_app.getVideoStatics().getLinkWindowStatics().updateRtt(myRtt);

    const u64 streamId =
        streamBooks().getStreamIdBySgid(ping.m_streamGroupId, StreamRole::kAudience);
    StreamManager* stream = m_app.getSubscribeManager().getStreamManager(streamId);
    if (stream == nullptr) {
        logMessage(kLogInfo, "handleP2pVideoPing3 cannot find pStreamManager, streamId %llu",
                   streamId);
        return;
    }
    stream->getVideoReceiver().onP2pVideoPing(senderRtt, myRtt);
    // The key joins the uid and the sequence, so equal sequences from different publishers do not
    // collide.
    stream->getPlayStatics().addP2pRtt(ping.m_uid << 32 | ping.m_seq, rttSum);
    if (ping.m_seq % kRecvLogEvery == 1) {
        logMessage(kLogInfo,
                   "%u recv p2pVideoPing, uid %lld senderRtt %u receiverRtt %u rttSum %u "
                   "uplinkTransportDelay %u",
                   m_app.getAppIdInfo().getAppId(), ping.m_uid, senderRtt, myRtt, rttSum,
                   uplinkTransportDelay);
    }
}

}  // namespace VXMediaTrans
