/*
 * Takes a stream's packets from queueing to acknowledgement. addUploadPackets() gives a frame to
 * the send policy, whose cycle hands packets to the flow controller; sendStreamData() puts them on
 * a link and moves them into m_videoResendMap, which owns them until an ack, a drop, the size
 * limit or a reset takes them out. Resends come back through queueResend() and only borrow the
 * packet. So a packet must leave the policy and the flow controller before its map entry goes,
 * which release() sees to for single packets and reset() for all.
 */
#include "video/uplink/send/video_sender.h"

#include <bit>

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "net/net_module.h"
#include "stats/video/video_link_window_statics.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

using uplink::kSeqStep;

constexpr u32 kSeqsPerLog = 5000;
constexpr u32 kResendBudgetSeconds = 20;
constexpr u32 kNetStateWifi = 0;

/// Calls `visit` with the number of each set bit.
template <typename Visit>
void forEachBit(u64 mask, Visit visit) {
    // Each turn clears the lowest set bit, so 0b1010 visits 1 and then 3, and an empty mask visits
    // nothing.
    for (; mask != 0; mask &= mask - 1) {
        visit(static_cast<u32>(std::countr_zero(mask)));
    }
}

}  // namespace

// The policy is created before the members declared after it, such as the flow controller. Its
// constructor may keep the reference to the sender but must not reach into those.
VideoSender::VideoSender(VideoPublisher& publisher)
    : m_publisher(publisher),
      m_policy(VideoSendPolicy::create(publisher.getProxyConfig().sendPolicyType(), *this)) {}

void VideoSender::addUploadPackets(std::vector<PoolPtr<PStreamData3>> packets, u32 now) {
    const PStreamData3& first = *packets.front();
    const bool isKeyFrame =
        uplink::isKeyFrameType(host::mediaEngine().getFrameType(first.m_netFrameType, 0));
    if (isKeyFrame) {
        m_policy->onIFrame(first.m_localFrameId);
        m_flowController.setMaxIFrameId(first.m_localFrameId);
    }
    // Both ends of the frame are read before the packets are moved away; afterwards the queue
    // limit may already have dropped the first one.
    m_frameStamps.onFrame(first.m_localFrameId, isKeyFrame, first.m_seq, packets.back()->m_seq);
    m_policy->addUploadPackets(std::move(packets), now);
}

void VideoSender::onSendCycle(u32 now) {
    const NetSendBatch batch;  // what the cycle sends leaves together
    // The resend limit goes first, so that what it hands to queueResend() can leave in this same
    // cycle.
    m_resendLimit.onSendCycle(now);
    m_policy->onSendCycle(now);
    m_flowController.onSendCycle(now);
}

void VideoSender::sendStreamData(PoolPtr<PStreamData3> packet, u32 now, u32 linkId) {
    const u32 seq = packet->m_seq;
    if (seq % kSeqsPerLog == 0) {
        logMessage(kLogInfo,
                   "%s sendStreamData, streamId %llu seqNum %u, frameId %u, stampc %u, "
                   "capTimeStamp %u, now %u, detal %u",
                   LogTag::kVULRS, m_publisher.getStreamId(), seq, packet->m_frameId,
                   packet->m_stamp, packet->m_captureStamp, now, now - packet->m_captureStamp);
    }
    m_lastSentSeq = seq;
    // Set once, on the first send, and before sendPacket(), which reports a delay from it. m_stamp
    // changes with each resend.
    packet->m_sendTime = now;
    m_publisher.getUploadStatics().onPacketSent(*packet, now);
    m_traceText.clear();
    if (m_distribution.logOut(m_traceText, seq, now)) {
        printTraceLog(now);
    }
    sendPacket(*packet, now, linkId);
    m_lossRate.onSend(seq, now);
    reportSentBytes(static_cast<u32>(packet->m_payload.size()), linkId);
    addPacketToResendMap(std::move(packet), now, linkId);
}

void VideoSender::resendStreamData(PStreamData3& packet, u32 now, u32 linkId) {
    // Read before sendPacket() overwrites the stamp of the previous send.
    const u32 sinceLastSend = now - packet.m_stamp;
    packet.m_flags |= PStreamData3::kFlagResend;
    sendPacket(packet, now, linkId);
    m_publisher.getUploadStatics().onResendSent(packet, sinceLastSend);
}

// A packet that no link takes is resent like a lost one.
void VideoSender::sendPacket(PStreamData3& packet, u32 now, u32 linkId) {
    packet.m_stamp = now;
    packet.m_ext = uplink::flowMonitor().nextSendId(now);
    if (packet.m_isNetworkRecover) {
        packet.m_flags |= PStreamData3::kFlagNetworkRecover;
    }
    // Zero bytes means that no link took the packet: it then counts in no flow figure, but its
    // delays are still reported below.
    if (const u32 bytes = uplink::links().send(packet, linkId); bytes != 0) {
        PublishFlowInfo& flow = m_publisher.getPublishFlowInfo();
        if (packet.isRetransmission()) {
            flow.addResend(bytes);
        } else {
            flow.addNormal(bytes);
        }
        m_publisher.getUpFlowCtrlManager().onPacketSent(packet.isRetransmission());
    }
    uplink::reports().addReportData(m_publisher.getStreamId(), ReportKey::kSendVideoDelay,
                                    stampSpan(packet.m_frameInputStamp, packet.m_sendTime));
    // queueResend() sets the queued time anew, so for a resend this is only the wait since then.
    m_publisher.getRecvStatics().addSendDelay(now - packet.m_queuedTime);
}

void VideoSender::reportSentBytes(u32 bytes, u32 linkId) const {
    bool isWifi = VXUserInfo::instance()->getNetState() == kNetStateWifi;
    if (host::settings().isMultiLinkEnabled()) {
        isWifi = linkId == uplink::links().getAdapterLinkId(/*isCellular=*/false);
        if (!isWifi && linkId != uplink::links().getAdapterLinkId(/*isCellular=*/true)) {
            return;
        }
    }
    uplink::reports().addReportData(
        m_publisher.getStreamId(),
        isWifi ? ReportKey::kVideoPacketRateWifi : ReportKey::kVideoPacketRate4g, bytes);
}

void VideoSender::addPacketToResendMap(PoolPtr<PStreamData3> packet, u32 now, u32 linkId) {
    if (now == 0) {
        logMessage(kLogInfo, "%s addPacketToResendMap, error timer, now=0", LogTag::kVULRS);
        now = 1;
    }
    const u32 seq = packet->m_seq;
    packet->m_firstSendTime = now;
    m_videoResendMap.emplace_hint(m_videoResendMap.end(), seq, std::move(packet));
    // The lowest number goes, which can be the packet just added if it is lower than the rest. It
    // then gets no resend record, since nothing is left to resend.
    if (m_videoResendMap.size() > uplink::kMaxHeldPackets) {
        ++m_delReQueCnt;
        release(m_videoResendMap.begin());
        if (!isInSendMap(seq)) {
            return;
        }
    }
    m_resendLimit.addRecord(seq, now, 0, now, linkId);
}

VideoSender::SentPackets::iterator VideoSender::release(SentPackets::iterator sent) {
    // The queues let go first, because erasing frees the packet they borrow. The resend limit is
    // not told, so whoever works from its records has to ask isInSendMap() before queueResend(),
    // whose at() throws for a number that is gone.
    m_policy->removeResend(sent->first);
    m_flowController.remove(sent->first);
    return m_videoResendMap.erase(sent);
}

void VideoSender::queueResend(u32 seq, u32 resendCount, bool isTimerStopped, u32 now) {
    PStreamData3& packet = *m_videoResendMap.at(seq);
    packet.m_resendCount = resendCount;
    packet.m_queuedTime = now;
    m_policy->queueResend({packet, isTimerStopped});
}

bool VideoSender::hasUnacked(u32 firstSeq, u32 lastSeq) const {
    // One lookup is enough, as the lowest number from firstSeq on is the only candidate. With 98
    // and 104 in the map, 100 to 106 finds 104 and gives true, while 100 to 102 gives false.
    const auto oldest = m_videoResendMap.lower_bound(firstSeq);
    return oldest != m_videoResendMap.end() && seqNotOlder(lastSeq, oldest->first);
}

void VideoSender::onStreamDataAck(const PStreamDataAck3& ack, u32 now) {
    constexpr u32 kNearBits = 8;
    m_traceText.clear();
    if (m_distribution.logIn(m_traceText, ack.m_seqNum, now)) {
        printTraceLog(now);
    }
    m_publisher.getUploadStatics().onAckReceived(ack.m_seqNum, now);
    // Bit 0 stands for the packet one step before the acknowledged one, and m_status64 goes on
    // where the eight near bits end. For number 1000, its bit 2 means 1000 - 11 * kSeqStep.
    const auto onEarlierAcked = [&](u32 bit) {
        onPacketAcked(ack.m_seqNum - kSeqStep * (bit + 1), now);
    };
    onPacketAcked(ack.m_seqNum, now);
    forEachBit(ack.m_statusL, onEarlierAcked);
    forEachBit(ack.m_status64, [&](u32 bit) { onEarlierAcked(kNearBits + bit); });
}

void VideoSender::onPacketAcked(u32 seq, u32 now) {
    // Marked before the lookup, so that an ack also counts for a packet that the size limit has
    // pushed out of the map.
    m_lossRate.onAck(seq);
    const auto sent = m_videoResendMap.find(seq);
    // Several acks can name the same packet; the first one removes the entry, so the figures below
    // count it once.
    if (sent == m_videoResendMap.end()) {
        return;
    }
    const PStreamData3& packet = *sent->second;
    VideoUploadStatics& statics = m_publisher.getUploadStatics();
    statics.onPacketAcked(packet, now);
    if (packet.m_isLastOfFrame) {
        uplink::reports().addReportData(m_publisher.getStreamId(), ReportKey::kVideoUploadFrameRate,
                                        1);
    }
    uplink::reports().addReportData(m_publisher.getStreamId(), ReportKey::kVideoUploadCodeRate,
                                    packet.m_payload.size());
    // Counted as the limit counts what it lets through.
    m_publisher.getUpFlowCtrlManager().getPathSendLimit().onAcked(
        static_cast<u32>(packet.m_payload.size()) + VideoFlowController::kPacketOverheadBytes, now);

    // Copied out because release() frees the packet. The check for open packets comes after it, so
    // that this packet does not count as open itself and the last one acknowledged gives the
    // frame's delay since capture.
    const u32 firstSeq = packet.m_frameFirstSeq;
    const u32 lastSeq = uplink::lastSeqOf(firstSeq, packet.m_packetCount);
    const u32 sinceCapture = now - packet.m_captureStamp;
    release(sent);
    if (!hasUnacked(firstSeq, lastSeq)) {
        statics.onPublishDelay(sinceCapture);
    }
}

void VideoSender::onUplinkRtt(u32 sendTime, u32 rttMs, u32 linkId) {
    m_resendLimit.onRtt(sendTime, rttMs, linkId);
}

u32 VideoSender::lastUselessSeq(const DroppedFrame& frame) const {
    // A B frame is treated as one that no other frame depends on, so only its own packets go.
    if (frame.m_frameType == host::mediaEngine().getBFrameType()) {
        return frame.m_lastSeq;
    }
    if (frame.m_waitsForIFrame) {
        return std::max(frame.m_lastSeq, m_frameStamps.getMaxSeq());
    }
    // Later frames build on this one up to the next key frame: if that starts at 240, the range
    // ends at 240 - kSeqStep. A result of kSeqStep or less leaves only this frame and keeps the
    // subtraction from wrapping.
    const u32 nextKeySeq = m_frameStamps.getNextKeyFrameFirstSeq(frame.m_frameId);
    return nextKeySeq > kSeqStep ? nextKeySeq - kSeqStep : frame.m_lastSeq;
}

void VideoSender::onDeleFrameByFlowCtrl(const DroppedFrame& frame, u32 now) {
    m_publisher.onDeleFrameByFlowCtrl(frame);
    const u32 firstSeq = frame.m_firstSeq;
    const u32 lastSeq = lastUselessSeq(frame);
    logMessage(kLogInfo,
               "%s %u onDeleFrameByFlowCtrl frameSeq %u frameType %u bWaitNexstI %u curMaxISeq %u "
               "deltePackets[%u %u]",
               LogTag::kUpFlowCtrl, m_publisher.getAppId(), frame.m_frameId, frame.m_frameType,
               frame.m_waitsForIFrame, frame.m_maxIFrameId, firstSeq, lastSeq);
    if (lastSeq < firstSeq) {
        return;
    }
    m_policy->removeRange(firstSeq, lastSeq);
    auto sent = m_videoResendMap.lower_bound(firstSeq);
    while (sent != m_videoResendMap.end() && !seqNewer(sent->first, lastSeq)) {
        sent = release(sent);
    }
    m_lossRate.onDeleted(firstSeq, lastSeq, now);

    VideoRecvStatics& statics = m_publisher.getRecvStatics();
    statics.addFlowCtrlDrop(uplink::isKeyFrameType(frame.m_frameType));
    if (frame.m_waitsForIFrame) {
        statics.incWaitIFrameDrops();
    }
}

void VideoSender::onTimer(u32 tick, u32 now) {
    if (tick % kResendBudgetSeconds == 0) {
        updateActiveResendInfo();
    }
    m_fecSender.onTimer();
    const u64 streamId = m_publisher.getStreamId();
    uplink::reports().addReportData(
        streamId, ReportKey::kVideoPublishBandwidth,
        m_publisher.getUpFlowCtrlManager().getBitrateAdjuster().getBandwidth() / 8);
    if (m_publisher.getPublishSwitch94() || m_publisher.getFlowCtrlMode()) {
        // This also ends the measuring period, since it empties the slots; a second call in the
        // same tick would find nothing to count.
        m_lossRate.calcUpLossRate(uplink::links().getAverageSrtt(), now);
        uplink::reports().addReportData(streamId, ReportKey::kVideoPublishLossRate,
                                        m_lossRate.getLossRate());
    }
    m_resendLimit.rollTotal();
    m_policy->onTimer(tick, now);
    m_flowController.onTimer(tick);
}

void VideoSender::dropResendsBeforeLatestKeyFrame(u32 now) {
    const u32 keySeq = m_frameStamps.getLatestKeyFrameFirstSeq();
    // There is nothing to give up without a key frame, or when the lowest entry is not older than
    // it. With a key frame at 300 and 240, 244 and 300 in the map, the first two go.
    if (keySeq == 0 || m_videoResendMap.empty() ||
        !seqNewer(keySeq, m_videoResendMap.begin()->first)) {
        return;
    }
    const u32 firstSeq = m_videoResendMap.begin()->first;
    u32 lastSeq = firstSeq;
    std::size_t dropped = 0;
    for (auto sent = m_videoResendMap.begin();
         sent != m_videoResendMap.end() && seqNewer(keySeq, sent->first); ++dropped) {
        lastSeq = sent->first;
        // Only what is given up counts as lost, not what was acknowledged between.
        m_lossRate.onDeleted(lastSeq, lastSeq, now);
        sent = release(sent);
    }
    logMessage(kLogInfo,
               "%s %u the link to the proxy was lost: %zu packets [%u %u] before key frame seq %u "
               "are not resent, as the viewers play on from it",
               LogTag::kVULRS, m_publisher.getAppId(), dropped, firstSeq, lastSeq, keySeq);
}

u32 VideoSender::getResendTimesLimit() const {
    // At 150 packets a second the limit is 3000.
    return kResendBudgetSeconds * getBaseSendNum();
}

void VideoSender::updateActiveResendInfo() {
    logMessage(kLogInfo, "%s %u update active resend info, video resend times limit %u",
               LogTag::kVULRS, m_publisher.getAppId(), getResendTimesLimit());
    m_resendLimit.setTotalLimit(getResendTimesLimit());
}

void VideoSender::resetSmoother(bool keepsLead) {
    updateActiveResendInfo();
    m_policy->getSmoother().reset(keepsLead);
}

void VideoSender::changeSendPolicy() {
    // Emptied first, because the assignment below destroys the old policy with whatever it still
    // holds. Until then its type can still be logged.
    VideoSendPolicy::Lists lists = m_policy->takeLists();
    const VideoSendPolicy::Type type = m_publisher.getProxyConfig().sendPolicyType();
    logMessage(
        kLogInfo, "%s %u sendPolcyType changed from %u to %u uploadSize %zu resendListSize %zu",
        LogTag::kVideoUpload, m_publisher.getAppId(), static_cast<u32>(m_policy->getPolicyType()),
        static_cast<u32>(type), lists.m_upload.size(), lists.m_resend.size());
    m_policy = VideoSendPolicy::create(type, *this);
    m_policy->putLists(std::move(lists));
    // The old policy may have held parity back, and only that type would allow it again.
    m_fecSender.onDisableFecbyFlowCtrl(/*isEnabled=*/true);
    resetSmoother(/*keepsLead=*/true);
}

void VideoSender::reset() {
    // The flow controller and the policy drop their borrowed packets before the map frees them.
    m_flowController.reset();
    m_policy->reset();
    m_videoResendMap.clear();
    m_fecSender.reset();
    m_resendLimit.reset();
    m_frameStamps.clear();
    m_lossRate.reset();
    m_distribution.reset();
    updateActiveResendInfo();
    m_delReQueCnt = m_lastSentSeq = 0;
}

u32 VideoSender::calcUplinkTransportJitter() const {
    const u32 packets = getResendTimesLimit();
    const u32 rto = uplink::links().getAverageRto2();
    // At least one resend is assumed, so the result is never below one rto: 120 ms and 3 resends
    // give 360, no resends give 120.
    const u32 resends = std::max(m_publisher.getLinkWindowStatics().getResendTimes(packets), 1U);
    logMessage(
        kLogInfo,
        "%s %u calculate uplink transport jitter, videoNum %u rto %u resendTimes %u total %u",
        LogTag::kVideoRSJitter, m_publisher.getAppId(), packets, rto, resends, rto * resends);
    return rto * resends;
}

u32 VideoSender::calcUplinkResendJitter() const {
    const u32 packets = getResendTimesLimit();
    const u32 rto = uplink::links().getAverageRto2();
    const u32 resends =
        std::max(m_publisher.getLinkWindowStatics().getUplinkResendTimes(packets), 1U);
    logMessage(kLogInfo, "%s [TJitter] calculate uplink resend jitter %u %u %u %u",
               LogTag::kVideoRSJitter, packets, rto, resends, rto * resends);
    return rto * resends;
}

void VideoSender::printTraceLog(u32 now) {
    // The second literal needs its own delimiter, because its text contains a closing bracket
    // followed by a quote, which would end a plain raw string.
    logMessage(kLogInfo,
               R"({"VideoUploadTraceLog": {"Prefix": "%s", "AppID": %u, "Type": "VideoSender",)"
               R"-("DelReQueCnt": %u, "Desc": "(in->ack out->send)", "Value": %s, "Now": %u}})-",
               LogTag::kVideoUpload, m_publisher.getAppId(), std::exchange(m_delReQueCnt, 0),
               m_traceText.c_str(), now);
}

}  // namespace VXMediaTrans
