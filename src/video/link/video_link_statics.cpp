/*
 * Compares the UDP packets that one side sent with those that the other received, and turns the
 * difference into loss. The timer sends notices with the client's counts, and the proxy's messages
 * come in through the onRecv methods. Reported pairs pass through plausible before they reach the
 * publishers, the watched streams or the host. Downlink pairs from both message kinds meet in
 * onDownlinkStatics, which also drops small samples. The send and receive windows belong to the
 * link manager, so the timer has to reset the send windows after using them.
 */
#include "video/link/video_link_statics.h"

#include <algorithm>
#include <optional>

#include <vxmediatrans/events/video_link.h>

#include "core/link_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "net/link/link_statics.h"
#include "protocol/messages/link_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/link_context.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kLinkStatics;
// Applies to each direction separately, through its own last notice time.
constexpr u32 kNoticeIntervalMs = 5000;
/// The packets that make a notice worth sending.
constexpr u32 kUplinkNoticePackets = 200;
constexpr u32 kDownlinkNoticePackets = 150;
/// A downlink count below this is taken only when the last one is older than the time.
constexpr u32 kSolidDownlinkPackets = 81;
constexpr u32 kStaleDownlinkMs = 3000;
constexpr u32 kPerMille = 1000;
// The scale of the loss rate passed on: 10000 is all packets, 100 is one percent.
constexpr u32 kLossScale = 10000;

VideoLinkManager& links() {
    return *LinkManager::instance()->getVideoLinkManager();
}

// Zero means that no notice has been sent yet. The unsigned difference stays right when the tick
// count wraps: from 4294967040 to 4864 it is 5120 ms, so the notice is due.
bool isNoticeDue(u32 lastTime, u32 now) {
    return lastTime == 0 || now - lastTime >= kNoticeIntervalMs;
}

// For the log lines only: 190 received of 200 sent gives 950.
u32 receivedPerMille(PacketCounts counts) {
    return mulDiv(counts.received, kPerMille, counts.sent);
}

/// Caps the counts. Nothing when 99 % or more seem lost: the two sides counted different things.
std::optional<PacketCounts> plausible(PacketCounts counts) {
    // More received than sent would make the loss negative, so the cap has to come before any use
    // of the difference.
    counts.received = std::min(counts.received, counts.sent);
    // Widened, because received * 100 no longer fits 32 bits above about 42.9 million packets. Of
    // 200 sent, 2 received are refused and 3 pass. Zero sent is refused as well, since 0 <= 0, so
    // callers can divide by the sent count of a result.
    if (u64{counts.received} * 100 <= counts.sent) {
        return std::nullopt;
    }
    return counts;
}

// Gives 0 when the stream has no publisher, so the notice still goes out.
u32 uplinkTransportJitter(u64 streamId) {
    const VideoPublisher* publisher = videoApp().getPublishManager().getPublisher(streamId);
    return publisher == nullptr ? 0 : publisher->calcUplinkTransportJitter();
}

// Groups without a publisher, or with one that is not publishing, are passed over. What each
// publisher makes of the counts goes to the host.
void tellPublishers(const std::set<StreamGroupId>& groupIds, PacketCounts counts) {
    for (const StreamGroupId& groupId : groupIds) {
        VideoPublisher* publisher = videoApp().getPublishManager().getPublisher(groupId);
        if (publisher != nullptr && publisher->isPublishing()) {
            host::deliver(publisher->onUplinkCounts(counts.sent, counts.received));
        }
    }
}

}  // namespace

// The notice number is left alone, so the numbering of PNotifyUplinkSendCount4 runs on across a
// reset. Zero times make the next notices due at once.
void VideoLinkStatics::reset() {
    m_lastDownlinkNoticeTime = 0;
    m_lastUplinkNoticeTime = 0;
    m_lastDownlinkPairTime = 0;
    m_uplink = {};
    m_downlink = {};
    m_downlinkLoss.reset();
}

void VideoLinkStatics::onTimer(u32 now) {
    if (!links().isAnyChannelReady(Channel::kUdp)) {
        return;
    }
    // Depends only on window B holding something, not on the notice interval or on publishing. The
    // window is cleared after the notice, so the next one needs new packets.
    if (links().getUdpSendWindowB() != 0) {
        notifyUplinkSendCount4();
        links().resetUdpSendWindowB();
    }

    const bool isPublishing = m_app.getPublishManager().hasPublishing();
    if (isPublishing && isNoticeDue(m_lastUplinkNoticeTime, now)) {
        checkUplinkNotice(now);
    }

    const bool isWatching = m_app.getSubscribeManager().hasSubscribeResponded();
    // The downlink notice needs a subscribe that was answered, enough packets in the receive
    // window and the interval to have passed.
    if (isWatching && links().getUdpRecvWindowA() >= kDownlinkNoticePackets &&
        isNoticeDue(m_lastDownlinkNoticeTime, now)) {
        m_lastDownlinkNoticeTime = now;
        notifyStartDownlinkStatics3();
    }
}

// With FEC on, the notice carries sent and received counts from the link window; with FEC off, it
// carries the client's own send count. With fewer than 200 packets the last notice time stays as
// it is, so the next timer call tries again.
void VideoLinkStatics::checkUplinkNotice(u32 now) {
    if (m_app.getVideoConfig().getProxyConfig().fecMode() != VideoProxyConfig::FecMode::kOff) {
        const PacketCounts recent =
            m_app.getVideoStatics().getLinkWindowStatics().sumRecentCycles(kUplinkNoticePackets);
        if (recent.sent >= kUplinkNoticePackets) {
            m_lastUplinkNoticeTime = now;
            notifyOldUplink(recent);
        }
    } else if (const u32 cycleSent = links().getUdpSendWindowA();
               cycleSent >= kUplinkNoticePackets) {
        m_lastUplinkNoticeTime = now;
        notifyUplinkSendCount3(cycleSent);
        // Cleared only once the notices for all groups are out, so the next cycle counts from
        // zero.
        links().resetUdpSendWindowA();
    }
}

// Sends one notice per group, because each carries the jitter of its own stream. The send count is
// the running total; the packets of this cycle are only logged.
void VideoLinkStatics::notifyUplinkSendCount3(u32 cycleSent) const {
    for (const StreamGroupId& groupId : presenterGroupIds()) {
        const u64 streamId = streamBooks().getStreamIdBySgid(groupId, StreamRole::kPresenter);
        PNotifyUplinkSendCount3 notice;
        notice.m_streamGroupIds = {groupId};
        notice.m_uid = userInfo().getUid();
        notice.m_sendCount = links().getUdpSendTotal();
        notice.m_reserve = uplinkTransportJitter(streamId);
        links().send(notice);
        logMessage(kLogInfo,
                   "%s %u %llu notify uplink : PNotifyUplinkSendCount3 reserve %u sendCount %u, "
                   "cycleSent %u",
                   kTag, appId(), streamId, notice.m_reserve, notice.m_sendCount, cycleSent);
    }
}

// One notice covers all published groups. Its number starts at 0 and rises by one each time.
void VideoLinkStatics::notifyUplinkSendCount4() {
    PNotifyUplinkSendCount4 notice;
    notice.m_streamGroupIds = presenterGroupIds();
    notice.m_uid = userInfo().getUid();
    notice.m_sendCount = links().getUdpSendTotal();
    notice.m_counter = m_noticeNumber++;
    links().send(notice);
    logMessage(kLogInfo, "%s ======> notify uplink : sent %u, PNotifyUplinkSendCount4.", kTag,
               notice.m_sendCount);
}

// Uses the same message type that onRecvUplinkLossStatics3 takes in. The counts are those of the
// whole link, so they are the same for every group and only the interval differs.
void VideoLinkStatics::notifyOldUplink(PacketCounts counts) const {
    for (const StreamGroupId& groupId : presenterGroupIds()) {
        const u64 streamId = streamBooks().getStreamIdBySgid(groupId, StreamRole::kPresenter);
        PRecvUplinkLossStatics3 notice;
        notice.m_streamGroupIds = {groupId};
        notice.m_uid = userInfo().getUid();
        notice.m_sent = counts.sent;
        notice.m_recv = counts.received;
        notice.m_uplinkTransferInterval = uplinkTransportJitter(streamId);
        links().send(notice);
        logMessage(kLogInfo,
                   "%s %u streamId %llu notify old uplink : cyclcSent %u, cyclcRecv %u, "
                   "uplinkTransferInterval %u",
                   kTag, appId(), streamId, counts.sent, counts.received,
                   notice.m_uplinkTransferInterval);
    }
}

void VideoLinkStatics::notifyStartDownlinkStatics3() {
    PNotifyStartDownlinkStatics3 notice;
    notice.m_streamGroupIds = presenterGroupIds();
    notice.m_uid = userInfo().getUid();
    links().send(notice);
    // Thins out the log line only; the notice itself has already been sent.
    if (m_downlinkNoticeLog.pass()) {
        logMessage(kLogInfo, "%s ===== PNotifyStartDownlinkStatics3 uid: %llu.", kTag,
                   notice.m_uid);
    }
}

// A refused pair leaves m_uplink at its earlier value. There is no check of the uid here, unlike
// in onRecvUplinkLossStatics3.
void VideoLinkStatics::onRecvUplinkStatics(const PRecvUplinkStatics& message) {
    const std::optional<PacketCounts> counts = plausible({message.m_sent, message.m_recv});
    if (!counts) {
        return;
    }
    m_uplink = *counts;
    logMessage(kLogInfo, "%s %u recv my old uplink statics, %u-%u rate %u", kTag, appId(),
               counts->sent, counts->received, receivedPerMille(*counts));
    tellPublishers(message.m_streamGroupIds, *counts);
    m_app.getSubscribeManager().onUplinkStatics(*counts, host::tickCount());
}

// Serves two cases. A message with the user's own uid feeds the link window and the publishers.
// Whatever the uid, the pair is stored and goes to the receiver of a watched stream, if the first
// group belongs to one.
void VideoLinkStatics::onRecvUplinkLossStatics3(const PRecvUplinkLossStatics3& message) {
    const std::optional<PacketCounts> counts = plausible({message.m_sent, message.m_recv});
    if (!counts) {
        return;
    }
    m_uplink = *counts;
    if (m_uplinkLossLog.pass()) {
        logMessage(kLogInfo, "%s %u recv old uplink statics, %llu %u-%u rate %u", kTag, appId(),
                   message.m_uid, counts->sent, counts->received, receivedPerMille(*counts));
    }
    if (message.m_uid == userInfo().getUid()) {
        m_app.getVideoStatics().getLinkWindowStatics().addSend(counts->sent, counts->lost(),
                                                               host::tickCount());
        tellPublishers(message.m_streamGroupIds, *counts);
    }
    // Needed before begin() is dereferenced below.
    if (message.m_streamGroupIds.empty()) {
        return;
    }
    if (const StreamManager* stream =
            m_app.getSubscribeManager().findStream(*message.m_streamGroupIds.begin())) {
        stream->getVideoReceiver().onSpeakerStatics(counts->sent, counts->received,
                                                    message.m_uplinkTransferInterval);
    }
}

// The link works out the pair from the proxy's count. This variant sends no answer.
void VideoLinkStatics::onRecvDownlinkSent3(const PRecvDownlinkSent3& message) {
    if (const VideoLink* link = links().getFirstVideoLink()) {
        const auto [sent, received] =
            link->getLinkStatics(Channel::kUdp).takeDownlinkRecvCount(message.m_sentCount);
        onDownlinkStatics({sent, received});
    }
}

// The proxy's count is a running total, so the packets of this round are the difference from the
// total kept in the link's owner value. With 1000 kept, 1200 reported and 190 received, the pair
// is 200 and 190. If the total has not risen, sent is set to received, which means no loss.
void VideoLinkStatics::onRecvDownlinkSent(const PRecvDownlinkSent& message) {
    const VideoLink* link = links().getFirstVideoLink();
    if (link == nullptr || !link->isChannelReady(Channel::kUdp)) {
        return;
    }
    LinkStatics& udp = link->getLinkStatics(Channel::kUdp);
    const u32 previousCount = udp.getOwnerValue();
    m_downlink.received = udp.getRecvCount();
    m_downlink.sent = message.m_sentCount > previousCount ? message.m_sentCount - previousCount
                                                          : m_downlink.received;
    // The new total is the base of the next difference, so it is stored only after the old one was
    // read. The received count is likewise read before it is cleared.
    udp.setOwnerValue(message.m_sentCount);
    udp.clearRecvTotal();

    // The answer carries the pair as counted, before onDownlinkStatics caps or drops it.
    PDownlinkLossRetOldBroad answer;
    answer.m_uid = userInfo().getUid();
    answer.m_streamGroupIds = presenterGroupIds();
    answer.m_sent = m_downlink.sent;
    answer.m_recv = m_downlink.received;
    answer.m_stamp = host::tickCount();
    links().send(answer);
    logMessage(kLogInfo, "%s ===== sendDownlinkLossRetOldBroad sent %u, recv %u", kTag,
               answer.m_sent, answer.m_recv);
    onDownlinkStatics(m_downlink);
}

void VideoLinkStatics::onDownlinkStatics(PacketCounts reported) {
    logMessage(kLogInfo, "%s %u recv my downlink statics, %u-%u rate %u", kTag, appId(),
               reported.sent, reported.received, receivedPerMille(reported));
    const std::optional<PacketCounts> counts = plausible(reported);
    const u32 now = host::tickCount();
    // A sample of 60 packets is dropped when the last accepted pair is 2 seconds old, and taken
    // when it is 4 seconds old. From 81 packets on, the age does not matter.
    const bool hasFreshPair =
        m_lastDownlinkPairTime != 0 && now - m_lastDownlinkPairTime <= kStaleDownlinkMs;
    if (!counts || (counts->sent < kSolidDownlinkPackets && hasFreshPair)) {
        return;
    }
    // Only accepted pairs move this time, so a run of small samples can't block itself for longer
    // than the stale limit.
    m_lastDownlinkPairTime = now;
    m_app.getSubscribeManager().onDownlinkStatics(*counts, now);

    // Sent can't be zero here, as plausible has refused that. With 200 sent and 10 lost the rate
    // is 500, which is 5 percent.
    const u32 lossRate = mulDiv(counts->lost(), kLossScale, counts->sent);
    m_downlinkLoss.add(lossRate);
    m_app.getVideoStatics().getLinkErrorStatics().onDownlinkLossRate(lossRate);

    LinkStaticsRecord event;
    event.m_appId = appId();
    event.m_uid = userInfo().getUid();
    event.m_lossRate = lossRate;
    host::deliver(event);
}

std::set<StreamGroupId> VideoLinkStatics::presenterGroupIds() const {
    return m_app.getAppIdInfo().getStreamGroupIdBooks().getPresenterStreamGroupIds();
}

u32 VideoLinkStatics::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

}  // namespace VXMediaTrans
