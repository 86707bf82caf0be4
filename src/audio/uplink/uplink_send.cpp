/*
 * Sends uplink audio on the best video link and enters its bytes in the send flow, and rolls the
 * periods of a flow counter. sendStreamPacket() stamps the caller's packet with a new id, then
 * goes through sendAccounted().
 */
#include "audio/uplink/uplink_send.h"

#include "audio/audio_context.h"
#include "foundation/sequence.h"
#include "foundation/stats/window_flow_counter.h"
#include "protocol/messages/stream_data.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/send_flow_monitor.h"

namespace VXMediaTrans::audio {

void rollFlowPeriod(WindowFlowCounter& counter, u32& periodStart, u32 now) {
    if (periodStart == 0) {
        periodStart = now;
    } else if (seqNotOlder(now, periodStart + kFlowPeriodMs)) {
        // One roll a call, however late it comes: 120 ms after the start, one period is closed,
        // not two.
        counter.roll();
        periodStart = now;
    }
}

u32 accountedSize(const PStreamData3& packet) {
    constexpr u32 kHeaderAllowance = 64;
    return static_cast<u32>(packet.m_payload.size()) + kHeaderAllowance;
}

u32 sendAccounted(u32 uri, const Marshallable& message, u32 size, u32 now) {
    // Asked once, so the bytes are entered for the same link that carries them.
    const u32 linkId = videoLinks().getBestLinkId();
    MediaManager::instance()->getSendFlowMonitor()->addSendFlow(size, now, /*isAudio=*/true,
                                                                linkId);
    videoLinks().sendPacket(uri, message, linkId);
    return linkId;
}

u32 sendStreamPacket(PStreamData3& packet, u32 now) {
    packet.m_ext = MediaManager::instance()->getSendFlowMonitor()->nextSendId(now);
    return sendAccounted(PStreamData3::kUri, packet, accountedSize(packet), now);
}

}  // namespace VXMediaTrans::audio
