/*
 * Passes packets to the links either at once or through a queue that each send cycle empties
 * within a byte budget. Both ways end in transmit, which separates first sends from resends,
 * numbers frames where asked and feeds the FEC sender. The budget comes from the measured
 * bandwidth, less a reserve for audio and capped by a narrow path's limit. When that limit ends
 * together with the flow-control mode, the next cycle flushes what is left in the queue.
 */
#include "video/uplink/send/video_flow_controller.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/text/string_builder.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxPacketsPerCycle = 30;
constexpr u32 kUnlimitedBandwidth = 500'000'000;
constexpr u32 kInfoTicks = 10;

}  // namespace

void VideoFlowController::send(OutgoingPacket packet, u32 now) {
    if (m_sender.getPublisher().getFlowCtrlMode()) {
        m_queue.addPacket(std::move(packet), now);
    } else {
        transmit(std::move(packet), now, VideoLinkManager::kAnyLink);
    }
}

void VideoFlowController::transmit(OutgoingPacket packet, u32 now, u32 linkId) {
    if (!packet.isResend()) {
        // Numbering waits until the packet really leaves, so a frame dropped in the queue uses up
        // no number. The number must be written before the packet goes to the FEC sender, because
        // parity is computed over the serialized packet.
        if (packet->m_frameId == uplink::kOpenFrameId) {
            packet->m_frameId = wireFrameId(packet->m_localFrameId);
            m_sender.getFecSender().addMediaPacket(*packet, now);
        }
        // Ownership goes away here, so the packet must not be touched afterwards.
        m_sender.sendStreamData(std::move(packet).release(), now, linkId);
        return;
    }
    m_sender.resendStreamData(*packet, now, linkId);
    if (packet.isTimerStopped()) {
        m_sender.getResendLimit().addRecord(packet->m_seq, packet->m_firstSendTime,
                                            packet->m_resendCount + 1, now, linkId);
    }
}

// Consecutive packets of one source frame share a number: source frames 7, 7, 9 become 1001, 1001,
// 1002 on a new controller. Only the last source frame is remembered, so going back to an earlier
// one would start a new number.
u32 VideoFlowController::wireFrameId(u32 sourceFrameId) {
    if (std::exchange(m_lastSourceFrameId, sourceFrameId) != sourceFrameId) {
        ++m_frameCounter;
    }
    return m_frameCounter;
}

void VideoFlowController::onSendCycle(u32 now) {
    VideoPublisher& publisher = m_sender.getPublisher();
    if (!publisher.getFlowCtrlMode()) {
        // What the limit of a narrow path held back goes once that limit lets go.
        if (std::exchange(m_isHeldForPath, false)) {
            drain(now);
        }
        return;
    }
    // Noted while the mode is on, because the cycle that finds it off has to know whether to flush
    // the queue.
    m_isHeldForPath = publisher.getUpFlowCtrlManager().getPathSendLimit().isEngaged();
    SendFlowMonitor& monitor = uplink::flowMonitor();
    u32 budget = getSendFlowLimit(now);
    u32 sent = 0;
    // Packets leave strictly in queue order: the first one that does not fit ends the cycle, even
    // if a smaller one waits behind it. The cost is taken before the pop, which removes the packet
    // it is read from.
    for (; sent < kMaxPacketsPerCycle && !m_queue.empty(); ++sent) {
        const u32 cost = m_queue.frontSize() + kPacketOverheadBytes;
        if (cost > budget || !monitor.canSend(cost, now)) {
            break;
        }
        const u32 linkId = uplink::links().getBestLinkId();
        transmit(m_queue.pop(now), now, linkId);
        monitor.addSendFlow(cost, now, /*isAudio=*/false, linkId);
        budget -= cost;
    }
    // What is left of the budget is handed back, along with whether anything was sent, for the
    // next cycle's limit.
    m_budget.endCycle(sent != 0, budget, now);
}

u32 VideoFlowController::getSendFlowLimit(u32 now) {
    const VideoPublisher& publisher = m_sender.getPublisher();
    const u32 bitrate = publisher.getBitrate();
    u32 bandwidth = uplink::flowMonitor().getSendBudget();
    if (bandwidth == 0) {
        // Without a measured budget, one and a half times the bitrate in bytes is used: 800000
        // bit/s gives 150000 bytes a second.
        bandwidth = bitrate == 0 ? kUnlimitedBandwidth : static_cast<u32>(bitrate * 1.5 / 8);
    }
    u32 audio = uplink::flowMonitor().getMaxAudioFlow();
    // When audio needs more than half the bandwidth, its reserve grows by half: with 10000 and
    // 6000 the reserve becomes 9000, leaving 1000 for video.
    if (bandwidth / 2 < audio) {
        audio += audio / 2;
    }
    if (const u32 pathBytes = publisher.getUpFlowCtrlManager().getPathSendLimit().bytesPerSecond();
        pathBytes != 0) {
        bandwidth = std::min(bandwidth, pathBytes);
    }
    // The inner minimum keeps the unsigned difference from wrapping when audio needs more than
    // there is. The configured minimum bitrate, in bytes, is applied last, so it holds even
    // against the path's limit.
    bandwidth =
        std::max(bandwidth - std::min(bandwidth, audio), host::settings().getMinBitrate() / 8);

    const u32 nextCost = m_queue.frontSize() + kPacketOverheadBytes;
    const u32 limit = m_budget.getSendFlowLimit(bandwidth, nextCost, now);
    if (limit == 0 && m_budget.isZeroLogDue(now)) {
        logMessage(kLogInfo,
                   "%s VideoFlowController getSendFlowLimit streamId:%llu, bitRate:%u, "
                   "minInerval:%u, interval:%u, bandWidth:%u, nAudioBW:%u, remainFlow:%u, "
                   "maxSendLimit:%u, sendFlowLimit:%u",
                   LogTag::kUpFlowCtrl, publisher.getStreamId(), bitrate, CycleBudget::kCycleMs,
                   m_budget.intervalMs(now), bandwidth, audio, m_budget.remainFlow(),
                   CycleBudget::cap(bandwidth, nextCost), limit);
    }
    return limit;
}

// Ignores the budget and the cap on packets per cycle, and books nothing with the flow monitor.
void VideoFlowController::drain(u32 now) {
    while (!m_queue.empty()) {
        transmit(m_queue.pop(now), now, VideoLinkManager::kAnyLink);
    }
}

void VideoFlowController::onTimer(u32 tick) {
    if (tick % kInfoTicks != 0) {
        return;
    }
    const auto text = StringStreamPool::acquire();
    m_queue.appendInfo(text->appendString("flowQueueInfo ("));
    uplink::flowMonitor().toString(text->appendString(") monitorInfo ("));
    logMessage(kLogInfo, "%s %u VideoFlowController %s)", LogTag::kUpFlowCtrl,
               m_sender.getPublisher().getAppId(), text->c_str());
}

void VideoFlowController::resetQueue() {
    m_queue.reset();
    m_budget.reset();
}

// The frame counter moves on rather than starting over, so numbers given out before the reset are
// not used again: after 1042 the next frame gets 2043.
void VideoFlowController::reset() {
    resetQueue();
    m_lastSourceFrameId = 0;
    m_frameCounter += kFrameIdStride;
}

}  // namespace VXMediaTrans
