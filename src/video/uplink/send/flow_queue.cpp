/*
 * Packets wait in one map per frame class, keyed by sequence number, and the next to leave is the
 * lowest number at the front of the three maps. Keeping the classes apart lets a drop find its
 * victim at the tail of a map without a search through the other classes. Each added packet is
 * followed by a length check that may drop frames, and each drop is reported to the sender. The
 * length limit follows the packet rate or, for the flow controller, the send limit of a narrow
 * path.
 */
#include "video/uplink/send/flow_queue.h"

#include <algorithm>
#include <ranges>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kDropSize = 100;
constexpr u32 kAcceptSize = 50;
constexpr u32 kLowRateAcceptSize = 20;
constexpr u32 kFecSize = 30;
constexpr u32 kMaxDropsPerPacket = 10;
constexpr double kControllerRateFactor = 1.3;
/// How long the flow controller's queue holds packets behind a narrow path, and the size of a
/// packet by which that becomes a count.
constexpr u32 kPathHoldMs = 1000;
constexpr u32 kPathPacketBytes = 1200;

}  // namespace

FlowQueue::FrameClass FlowQueue::classify(const PStreamData3& packet) {
    IHostMediaEngine& engine = host::mediaEngine();
    const u32 frameType = engine.getFrameType(packet.m_netFrameType, 0);
    if (uplink::isKeyFrameType(frameType)) {
        return kI;
    }
    // Whatever is neither a key frame nor a P frame counts as B, and so is the first to be
    // dropped.
    return frameType == engine.getPFrameType() ? kP : kB;
}

void FlowQueue::addPacket(OutgoingPacket packet, u32 now) {
    const u32 seq = packet->m_seq;
    PacketMap& packets = m_packets[classify(*packet)];
    // Read before the packet is moved from: the entry below is built, and the packet emptied, even
    // when the number is already queued.
    const bool isTimerStopped = packet.isTimerStopped();
    const auto [queued, isNew] = packets.try_emplace(seq, Entry{std::move(packet), now});
    if (isNew) {
        ++m_inCount;
        m_sender.getPublisher().getRecvStatics().incFlowQueuePackets();
    } else {
        logMessage(kLogInfo, "%s %u bug FlowQueue::addStreamDataToPacketQueue packetSeq %u",
                   LogTag::kUpFlowCtrl, m_sender.getPublisher().getAppId(), seq);
        // The queued packet and its queue time stay, and the new copy is discarded. Only the news
        // that its timer has stopped must be carried over.
        if (isTimerStopped) {
            queued->second.m_packet.onTimerStopped();
        }
    }
    // This may drop the very packet that was just added.
    checkQueueAndDrop(now);
}

u32 FlowQueue::frontClass() const {
    // kClassCount stands for none found and must be tested first, since it is no valid index. With
    // fronts I 12, P 10 and B 11 the result is kP.
    u32 front = kClassCount;
    for (u32 each = 0; each < kClassCount; ++each) {
        if (!m_packets[each].empty() &&
            (front == kClassCount ||
             m_packets[each].begin()->first < m_packets[front].begin()->first)) {
            front = each;
        }
    }
    return front;
}

OutgoingPacket FlowQueue::pop(u32 now) {
    PacketMap& packets = m_packets[frontClass()];
    // Extracting the node takes the entry out of the map before its packet is moved, so no emptied
    // packet is left behind in the queue.
    Entry entry = std::move(packets.extract(packets.begin()).mapped());
    ++m_outCount;
    const u32 delay = stampSpan(entry.m_queuedInTime, now);
    m_delays.add(delay);
    m_sender.getPublisher().getRecvStatics().addFlowQueueDelay(delay);
    return std::move(entry.m_packet);
}

u32 FlowQueue::frontSize() const {
    const u32 front = frontClass();
    return front == kClassCount ? 0 : m_packets[front].begin()->second.m_packet.size();
}

u32 FlowQueue::queueSize() const {
    return static_cast<u32>(m_packets[kI].size() + m_packets[kP].size() + m_packets[kB].size());
}

void FlowQueue::remove(u32 seq) {
    // The number alone does not tell the class, so all three maps are tried; erasing a number that
    // is not there does nothing.
    for (PacketMap& packets : m_packets) {
        packets.erase(seq);
    }
}

void FlowQueue::setMaxIFrameId(u32 frameId) {
    advanceTo(m_maxIFrameId, frameId);
}

void FlowQueue::reset() {
    logMessage(kLogInfo, "%s %u FlowQueue::reset", LogTag::kUpFlowCtrl,
               m_sender.getPublisher().getAppId());
    // While m_maxIFrameId is 0, no P frame counts as belonging to an earlier group, so a drop
    // takes the newest P frame and waits for a key frame.
    m_maxIFrameId = m_inCount = m_outCount = m_deleteCount = 0;
    m_delays.clear();
    for (PacketMap& packets : m_packets) {
        packets.clear();
    }
}

void FlowQueue::getUploadAndResendList(PacketList& upload, PacketList& resend) {
    logMessage(kLogInfo, "%s %u getUploadAndResendList I %zu P %zu B %zu", LogTag::kUpFlowCtrl,
               m_sender.getPublisher().getAppId(), m_packets[kI].size(), m_packets[kP].size(),
               m_packets[kB].size());
    PacketMap all;
    for (PacketMap& packets : m_packets) {
        all.merge(packets);
    }
    // Walking from the highest number down while pushing to the front leaves each list ascending:
    // 7, 6, 5 are pushed and 5, 6, 7 stand ahead of what the list held.
    for (auto& [seq, entry] : std::views::reverse(all)) {
        (entry.m_packet.isResend() ? resend : upload).push_front(std::move(entry.m_packet));
    }
}

u32 FlowQueue::threshold(u32 holdMs, u32 defaultSize) const {
    const double factor = m_owner == Owner::kFlowController ? kControllerRateFactor : 1;
    // The result is a count of packets: those sent in holdMs at the base rate, but at least
    // defaultSize. With a base of 100 and 3000 ms the flow controller gets 390 and the send policy
    // 300.
    const auto rate = static_cast<u64>(m_sender.getBaseSendNum() * factor);
    return std::max(defaultSize, static_cast<u32>(rate * holdMs / 1000));
}

u32 FlowQueue::pathSendLimit() const {
    return m_owner == Owner::kFlowController
               ? m_sender.getPublisher().getUpFlowCtrlManager().getPathSendLimit().bytesPerSecond()
               : 0;
}

bool FlowQueue::canAcceptMore(bool isLowRate) const {
    const u32 holdMs = m_sender.getPublisher().getProxyConfig().fqNoIncreaseThreshold(isLowRate);
    return queueSize() < threshold(holdMs, isLowRate ? kLowRateAcceptSize : kAcceptSize);
}

bool FlowQueue::canSendFec() const {
    return queueSize() <
           threshold(m_sender.getPublisher().getProxyConfig().fqDisableFecThreshold(false),
                     kFecSize);
}

void FlowQueue::checkQueueAndDrop(u32 now) {
    // No limit below is under kDropSize, so a shorter queue needs no further look.
    if (queueSize() < kDropSize) {
        return;
    }
    u32 holdMs = m_sender.getPublisher().getProxyConfig().fqDropPacketThreshold(false);
    u32 limit = threshold(holdMs, kDropSize);
    // Behind a narrow path the queue holds what that path sends in a second, not what the
    // encoder makes in three: a longer queue only delays the pictures that do get through.
    if (const u32 pathBytes = pathSendLimit(); pathBytes != 0) {
        holdMs = std::min(holdMs, kPathHoldMs);
        // A path of 150000 bytes per second gives 125 packets for one second; one of 60000 gives
        // 50, which is raised to 100.
        limit = std::max(kDropSize,
                         static_cast<u32>(u64{pathBytes} * holdMs / 1000 / kPathPacketBytes));
    }
    // Each pass drops a whole frame. At most ten go per added packet, and what is still too much
    // is left to the next call. As the limit is at least 100, the queue is not empty when a frame
    // is picked.
    for (u32 drops = 0; drops < kMaxDropsPerPacket && queueSize() >= limit; ++drops) {
        if (m_owner == Owner::kFlowController) {
            logMessage(kLogInfo,
                       "%s [debug] try to deleteFCQ, lowRateMode %d, maxHoldInterval %u, "
                       "defaultMaxSize %u, curQueueSize %u thresholdSize %u",
                       LogTag::kUpFlowCtrl, 0, holdMs, kDropSize, queueSize(), limit);
        }
        dropOneFrame(now);
    }
}

void FlowQueue::dropOneFrame(u32 now) {
    IHostMediaEngine& engine = host::mediaEngine();
    if (PacketMap& bFrames = m_packets[kB]; !bFrames.empty()) {
        dropFrame(bFrames, bFrames.rbegin()->first, engine.getBFrameType(), false, now);
    } else if (PacketMap& pFrames = m_packets[kP]; !pFrames.empty()) {
        // The tail of an earlier group of pictures can go without holding up the current one.
        const auto earlier =
            std::find_if(pFrames.rbegin(), pFrames.rend(), [this](const auto& item) {
                return item.second.m_packet->m_lastKeyFrameId < m_maxIFrameId;
            });
        // If the newest key frame is 40 and the queued P packets refer to 20, 20 and 40, the
        // second is chosen and nobody has to wait. If all refer to 40, the last is chosen and the
        // sender is told to wait for the next key frame.
        const bool isCurrent = earlier == pFrames.rend();
        dropFrame(pFrames, (isCurrent ? pFrames.rbegin() : earlier)->first, engine.getPFrameType(),
                  isCurrent, now);
    } else {
        dropFrame(m_packets[kI], m_packets[kI].rbegin()->first, engine.getIFrameType(), true, now);
    }
}

void FlowQueue::dropFrame(PacketMap& packets, u32 seq, u32 frameType, bool waitsForIFrame,
                          u32 now) {
    const PStreamData3& packet = *packets.at(seq).m_packet;
    // Filled in before the erase, which destroys the packet that is read here.
    const DroppedFrame frame{
        .m_frameId = packet.m_localFrameId,
        .m_frameType = frameType,
        .m_firstSeq = packet.m_frameFirstSeq,
        .m_lastSeq = uplink::lastSeqOf(packet.m_frameFirstSeq, packet.m_packetCount),
        .m_maxIFrameId = m_maxIFrameId,
        .m_waitsForIFrame = waitsForIFrame,
    };
    const std::size_t before = packets.size();
    // The frame's first sequence number is the higher one only where the numbers wrap.
    packets.erase(packets.lower_bound(std::min(frame.m_firstSeq, seq)), packets.upper_bound(seq));
    // Only packets that were still queued count. If 100 and 101 of a frame 100 to 104 have left,
    // this adds 3, while the report to the sender covers the whole frame.
    m_deleteCount += static_cast<u32>(before - packets.size());
    m_sender.onDeleFrameByFlowCtrl(frame, now);
}

void FlowQueue::appendInfo(StringBuilder& text) {
    text.appendFormat(
        "curQueSize %u inCnt %u outCnt %u delCnt %u minDelay %u avgDelay %u maxDelay %u",
        queueSize(), m_inCount, m_outCount, m_deleteCount, m_delays.getMin(), m_delays.getAverage(),
        m_delays.getMax());
    m_inCount = m_outCount = m_deleteCount = 0;
    m_delays.clear();
}

}  // namespace VXMediaTrans
