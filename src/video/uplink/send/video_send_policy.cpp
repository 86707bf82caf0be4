/*
 * Paces what one stream sends. New packets and resends wait in two lists, parity in the sender's
 * FEC part, and each cycle hands some of them on. The policies here differ in the order and in
 * which kinds the pace covers; runPacedStep() turns the smoother's interval and packet count into
 * a number of passes. The upload list owns its packets, while the resend list borrows them from
 * the sender's map, so an entry has to go before the map frees its packet.
 */
#include "video/uplink/send/video_send_policy.h"

#include <cmath>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/send/flow_queue_send_policy.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {

template <typename Pass>
void VideoSendPolicy::runPacedStep(u32 now, Pass pass) {
    const SmoothUplink::Pacing pacing = m_smoother.getPacing();
    // A step time of zero means idle, so the first packet after a pause leaves without waiting. At
    // most one step runs in a call, however late the call is.
    if (m_stepTime != 0 && stampSpan(m_stepTime, now) < m_stepTimeFraction + pacing.m_intervalMs) {
        return;
    }
    double passes = 0;
    // The whole part is the number of passes and the fraction carries over: at 2.5 packets a step,
    // the passes alternate between 2 and 3. Whole passes that find nothing to send are not saved
    // up.
    m_credit = std::modf(m_credit + pacing.m_packets, &passes);
    u32 done = 0;
    while (done < passes && pass()) {
        ++done;
    }
    // With nothing sent the pace starts afresh, so idle time does not build up into a later burst.
    if (done == 0) {
        m_stepTime = 0;
        m_stepTimeFraction = m_credit = 0;
    } else if (m_stepTime == 0) {
        m_stepTime = now;
    } else {
        // The step advances by the interval and not to now, so a late cycle does not lower the
        // average rate. The fraction makes up for whole-millisecond stamps: with 6.4 ms the step
        // time moves by 6, 6 and then 7.
        double wholeMs = 0;
        m_stepTimeFraction = std::modf(m_stepTimeFraction + pacing.m_intervalMs, &wholeMs);
        m_stepTime += static_cast<u32>(wholeMs);
    }
    const std::size_t queued =
        m_sender.getFecSender().getQueuedCount() + m_videoUploadList.size() + m_resendList.size();
    m_smoother.onQueued(static_cast<u32>(queued), now);
}

namespace {

constexpr u32 kInfoTicks = 6;
constexpr u32 kEncodeInfoTicks = 10;
constexpr u32 kBytesPerKilobit = 125;

/// One pace for all: parity first, then resends, then new packets.
class SendPolicyType1 final : public VideoSendPolicy {
public:
    explicit SendPolicyType1(VideoSender& sender) : VideoSendPolicy(sender) {}

    Type getPolicyType() const override { return Type::kNormal; }
    void onSendCycle(u32 now) override {
        // The first call that sends ends the pass, so new packets wait while there is parity or a
        // resend to send.
        runPacedStep(now, [&] { return sendFec(now) || sendResend(now) || sendNormal(now); });
    }
};

/// New packets, parity and resends each get the whole pace.
class SendPolicyType2 final : public VideoSendPolicy {
public:
    explicit SendPolicyType2(VideoSender& sender) : VideoSendPolicy(sender) {}

    Type getPolicyType() const override { return Type::kSeparateResend; }
    void onSendCycle(u32 now) override {
        runPacedStep(now, [&] {
            // The results are kept first so that all three kinds are tried in each pass; chaining
            // the calls with || would skip those after the first that sends.
            const bool sentNormal = sendNormal(now);
            const bool sentFec = sendFec(now);
            return sendResend(now) || sentNormal || sentFec;
        });
    }
};

/// New packets leave at their due times; the pace is for parity and resends.
class SendPolicyType3 final : public VideoSendPolicy {
public:
    explicit SendPolicyType3(VideoSender& sender) : VideoSendPolicy(sender) {}

    Type getPolicyType() const override { return Type::kPaced; }
    void onSendCycle(u32 now) override {
        // sendNormal() takes the front off, so each turn tests the next packet. The cap bounds a
        // single cycle; the rest stays queued.
        for (u32 sent = 0; sent < kMaxDuePackets && isFrontDue(now); ++sent) {
            sendNormal(now);
        }
        runPacedStep(now, [&] { return sendFec(now) || sendResend(now); });
    }

private:
    static constexpr u32 kMaxDuePackets = 150;

    bool isFrontDue(u32 now) const {
        if (m_videoUploadList.empty()) {
            return false;
        }
        // A due time of 0 means at once. Only the front is tested, so a packet that is not due
        // holds back those behind it.
        const u32 dueTime = m_videoUploadList.front()->m_dueTime;
        return dueTime == 0 || !seqNewer(dueTime, now);
    }
};

}  // namespace

std::unique_ptr<VideoSendPolicy> VideoSendPolicy::create(Type type, VideoSender& sender) {
    logMessage(kLogInfo, "%s create send policy type %u", LogTag::kVideoUpload,
               static_cast<u32>(type));
    switch (type) {
        case Type::kSeparateResend:
            return std::make_unique<SendPolicyType2>(sender);
        case Type::kPaced:
            return std::make_unique<SendPolicyType3>(sender);
        case Type::kFlowQueue:
            return std::make_unique<FlowQueueSendPolicy>(sender);
        case Type::kNormal:
            break;
    }
    return std::make_unique<SendPolicyType1>(sender);
}

VideoSendPolicy::VideoSendPolicy(VideoSender& sender)
    : m_sender(sender), m_smoother(sender.getPublisher()) {}

void VideoSendPolicy::addUploadPackets(std::vector<PoolPtr<PStreamData3>> packets, u32 now) {
    for (PoolPtr<PStreamData3>& packet : packets) {
        // sendPacket() subtracts this to report how long the packet waited.
        packet->m_queuedTime = now;
        // Parity covers the frame id, so a packet without one joins a group when it gets one.
        if (packet->m_frameId != uplink::kOpenFrameId) {
            m_sender.getFecSender().addMediaPacket(*packet, now);
        }
        m_bytesThisSecond += m_videoUploadList.emplace_back(std::move(packet)).size();
    }
    // Over the limit the oldest packets go, unsent.
    while (m_videoUploadList.size() > uplink::kMaxHeldPackets) {
        m_videoUploadList.pop_front();
        ++m_delQueCnt;
    }
}

bool VideoSendPolicy::sendFront(PacketList& list, u32 now) {
    if (list.empty()) {
        return false;
    }
    m_sender.getPublisher().getRecvStatics().incSendQueuedPackets();
    m_sender.getFlowController().send(takeFront(list), now);
    return true;
}

bool VideoSendPolicy::sendFec(u32 now) {
    return m_sender.getFecSender().trySendFec(now);
}

void VideoSendPolicy::removeResend(u32 seq) {
    // Removes all entries with this number, so that a packet queued twice leaves none behind that
    // refers to a freed packet.
    std::erase_if(m_resendList,
                  [seq](const OutgoingPacket& packet) { return packet->m_seq == seq; });
}

void VideoSendPolicy::removeRange(u32 firstSeq, u32 lastSeq) {
    const auto isInRange = [=](const OutgoingPacket& packet) {
        return isSeqInRange(packet->m_seq, firstSeq, lastSeq);
    };
    std::erase_if(m_videoUploadList, isInRange);
    std::erase_if(m_resendList, isInRange);
}

VideoSendPolicy::Lists VideoSendPolicy::takeLists() {
    return {std::exchange(m_videoUploadList, {}), std::exchange(m_resendList, {})};
}

void VideoSendPolicy::putLists(Lists lists) {
    // Replaces what the policy held, so it is meant for a new, empty one. Going past
    // addUploadPackets() keeps the queued times and does not feed the packets to parity or the
    // byte count again.
    m_videoUploadList = std::move(lists.m_upload);
    m_resendList = std::move(lists.m_resend);
}

void VideoSendPolicy::reset() {
    m_videoUploadList.clear();
    m_resendList.clear();
    m_byteSamples.clear();
    m_stepTimeFraction = m_credit = 0;
    m_stepTime = m_delQueCnt = m_bytesThisSecond = 0;
}

void VideoSendPolicy::onTimer(u32 tick, u32 /*now*/) {
    if (tick % kInfoTicks == 0) {
        const SmoothUplink::Pacing pacing = m_smoother.getPacing();
        logMessage(kLogInfo,
                   "%s %u VideoSender policy %u upListSize %zu reListSize %zu delQueCnt %u "
                   "sendInterval %u sendNumConcurrently %u",
                   LogTag::kVideoUpload, m_sender.getPublisher().getAppId(),
                   static_cast<u32>(getPolicyType()), m_videoUploadList.size(), m_resendList.size(),
                   std::exchange(m_delQueCnt, 0), static_cast<u32>(pacing.m_intervalMs),
                   static_cast<u32>(pacing.m_packets));
    }
    showEncodeInfo(tick);
}

void VideoSendPolicy::showEncodeInfo(u32 tick) {
    m_byteSamples.push_back(std::exchange(m_bytesThisSecond, 0));
    if (tick % kEncodeInfoTicks != 0) {
        return;
    }
    const auto text = StringStreamPool::acquire();
    for (const u32 bytes : m_byteSamples) {
        // 250000 bytes print as 2000, since 125 bytes make 1000 bits.
        text->appendFormat("%u-", bytes / kBytesPerKilobit);
    }
    logMessage(kLogInfo, "showEncodeInfo: %s", text->c_str());
    m_byteSamples.clear();
}

}  // namespace VXMediaTrans
