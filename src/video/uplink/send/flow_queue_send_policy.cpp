/*
 * Each cycle turns the bandwidth into a budget of bytes and spends it in a fixed order: the
 * waiting queue, resends, new packets, and last parity. Packets from the lists go out directly
 * only while nothing waits ahead of them; otherwise they join the queue, which may drop frames.
 * The budget, the time and whether anything was sent travel through the steps in one Cycle, and
 * its end decides what the next cycle inherits.
 */
#include "video/uplink/send/flow_queue_send_policy.h"

#include "foundation/log.h"
#include "foundation/text/string_builder.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxPacketsPerStep = 150;
constexpr double kBitrateMargin = 1.15;
constexpr u32 kInfoTicks = 10;

u64 kbpsOf(u64 bytes) {
    // The counters cover ten ticks, taken as one second each, so 1250000 bytes are 1000 kbps. This
    // holds only because onTimer clears them after each report.
    return bytes * 8 / (u64{kInfoTicks} * 1000);
}

}  // namespace

bool FlowQueueSendPolicy::Cycle::allows(u32 bytes) const {
    return bytes <= m_budget && uplink::flowMonitor().canSend(bytes, m_now);
}

void FlowQueueSendPolicy::onSendCycle(u32 now) {
    Cycle cycle{now, getSendFlowLimit(now)};
    sendStreamFromFlowQueue(cycle);
    addQueue(m_resendList, cycle);
    addQueue(m_videoUploadList, cycle);
    sendParity(cycle);
    // A cycle that sent nothing leaves the start time alone, apart from the very first, so the
    // next one earns over a longer interval. That is how enough builds up for a packet larger than
    // one cycle's share.
    m_budget.endCycle(cycle.m_hasSent, cycle.m_budget, now);
}

u32 FlowQueueSendPolicy::getSendFlowLimit(u32 now) {
    const VideoPublisher& publisher = m_sender.getPublisher();
    u32 bandwidth = uplink::flowMonitor().getSendBudget();
    if (bandwidth == 0) {
        // From bits to bytes per second, with 15% on top: a bitrate of 800000 gives about 115000.
        bandwidth = static_cast<u32>(publisher.getBitrate() * kBitrateMargin / 8);
    }
    bandwidth = std::max(bandwidth, host::settings().getMinBitrate() / 8);

    // At 115000 bytes per second a 10 ms cycle earns 1150 bytes, and no more than 5750 can pile up
    // unless the front packet is larger.
    const u32 limit = m_budget.getSendFlowLimit(bandwidth, m_queue.frontSize(), now);
    if (limit == 0 && m_budget.isZeroLogDue(now)) {
        logMessage(
            kLogInfo,
            "%s VideoFlowController getSendFlowLimit streamId:%llu, bitRate:%u, minInerval:%u, "
            "interval:%u, bandWidth:%u, remainFlow:%u, maxSendLimit:%u, sendFlowLimit:%u",
            LogTag::kUpFlowCtrl, publisher.getStreamId(), publisher.getBitrate(),
            CycleBudget::kCycleMs, m_budget.intervalMs(now), bandwidth, m_budget.remainFlow(),
            CycleBudget::cap(bandwidth, m_queue.frontSize()), limit);
    }
    return limit;
}

void FlowQueueSendPolicy::sendStreamFromFlowQueue(Cycle& cycle) {
    for (u32 sent = 0;
         sent < kMaxPacketsPerStep && !m_queue.empty() && cycle.allows(m_queue.frontSize());
         ++sent) {
        sendStream(m_queue.pop(cycle.m_now), cycle);
    }
}

void FlowQueueSendPolicy::addQueue(PacketList& list, Cycle& cycle) {
    bool isDirect = m_queue.empty();
    // Queueing a packet may drop frames, which takes their packets out of `list` too.
    for (u32 taken = 0; taken < kMaxPacketsPerStep && !list.empty(); ++taken) {
        OutgoingPacket packet = takeFront(list);
        // Once a packet does not fit, all later ones queue too, so that none overtakes it. With
        // 1500 bytes left and packets of 1200, 1200 and 300, the first is sent and the others
        // wait, although the last would still fit.
        isDirect = isDirect && cycle.allows(packet.size());
        if (isDirect) {
            sendStream(std::move(packet), cycle);
        } else {
            m_queue.addPacket(std::move(packet), cycle.m_now);
        }
    }
}

void FlowQueueSendPolicy::sendStream(OutgoingPacket packet, Cycle& cycle) {
    // Size and kind are read here because the packet is moved away by transmit.
    const u32 size = packet.size();
    Flow& flow = packet.isResend() ? m_resend : m_normal;
    ++flow.m_packets;
    flow.m_bytes += size;
    m_sender.getPublisher().getRecvStatics().incSendQueuedPackets();
    m_sender.getFlowController().transmit(std::move(packet), cycle.m_now,
                                          VideoLinkManager::kAnyLink);
    uplink::flowMonitor().addSendFlow(size, cycle.m_now, /*isAudio=*/false,
                                      VideoLinkManager::kAnyLink);
    // This cannot wrap below zero, since callers send only what Cycle::allows has accepted.
    cycle.m_budget -= size;
    cycle.m_hasSent = true;
}

void FlowQueueSendPolicy::sendParity(Cycle& cycle) {
    VideoRSFECSender& fec = m_sender.getFecSender();
    // Told anew each cycle, after the lists have been taken in, so that the queue length is
    // current. The argument is true while the queue is short enough for parity.
    fec.onDisableFecbyFlowCtrl(m_queue.canSendFec());
    for (u32 sent = 0; sent < kMaxPacketsPerStep && fec.trySendFec(cycle.m_now, cycle.m_budget);
         ++sent) {
        // Parity alone also counts as sending, so the next cycle's interval starts from here.
        cycle.m_hasSent = true;
    }
}

void FlowQueueSendPolicy::removeResend(u32 seq) {
    VideoSendPolicy::removeResend(seq);
    // The packet may have moved from the resend list to the queue in an earlier cycle, so both
    // places are cleared.
    m_queue.remove(seq);
}

void FlowQueueSendPolicy::reset() {
    m_budget.reset();
    m_normal = m_resend = {};
    m_queue.reset();
    VideoSendPolicy::reset();
}

VideoSendPolicy::Lists FlowQueueSendPolicy::takeLists() {
    Lists lists = VideoSendPolicy::takeLists();
    // Queued packets were taken from these lists earlier, so they go back in front of what is
    // still there.
    m_queue.getUploadAndResendList(lists.m_upload, lists.m_resend);
    return lists;
}

void FlowQueueSendPolicy::onTimer(u32 tick, u32 now) {
    if (tick % kInfoTicks != 0) {
        return;
    }
    const auto text = StringStreamPool::acquire();
    text->appendFormat("sendCount %u (%u %u) sendFlow %llu (%llu %llu) kbps now %u flowQueueInfo (",
                       m_normal.m_packets + m_resend.m_packets, m_normal.m_packets,
                       m_resend.m_packets, kbpsOf(m_normal.m_bytes + m_resend.m_bytes),
                       kbpsOf(m_normal.m_bytes), kbpsOf(m_resend.m_bytes), now);
    m_queue.appendInfo(*text);
    uplink::flowMonitor().toString(text->appendString(") monitorInfo ("));
    logMessage(kLogInfo, "%s %u VideoSendPolicy policyType %u %s)", LogTag::kUpFlowCtrl,
               m_sender.getPublisher().getAppId(), static_cast<u32>(getPolicyType()),
               text->c_str());
    m_normal = m_resend = {};
}

}  // namespace VXMediaTrans
