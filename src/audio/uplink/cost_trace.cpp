/*
 * Follows each outgoing audio packet by its sequence number through three calls: prepared, sent
 * and acknowledged. The first opens an entry in a shared map, the second adds the send time, and
 * the third takes the entry out and turns its stamps into costs. The last two pass over a number
 * that has no entry.
 */
#include "audio/uplink/cost_trace.h"

#include "audio/audio_context.h"
#include "audio/uplink/audio_multi_frame_packet.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"

namespace VXMediaTrans {

void CostTrace::onPrepared(const AudioMultiFramePacket& packet) {
    // A full map is emptied rather than trimmed, so packets still waiting at that moment go
    // unmeasured.
    if (m_entries.size() >= kMaxEntries) {
        m_entries.clear();
        logMessage(kLogInfo, "audio ack err for seq, empty queue");
    }
    m_entries[packet.m_seq] = {packet.m_captureStamp, packet.m_encodeStamp, packet.m_frameIndex,
                               packet.m_postTime};
}

void CostTrace::onSent(u32 seq, u32 now) {
    if (CostTraceEntry* entry = findValue(m_entries, seq)) {
        entry->m_sendTime = now;
    }
}

void CostTrace::onAcked(u32 seq, u32 now) {
    constexpr u32 kLogPeriodSeqs = 1000;
    // Taking the entry out means that a repeated acknowledgement finds nothing and is not reported
    // twice.
    const auto node = m_entries.extract(seq);
    if (!node) {
        return;
    }
    const CostTraceEntry& entry = node.mapped();
    if (entry.m_captureStamp < entry.m_encodeStamp) {
        m_lastEncodeCost = entry.m_encodeStamp - entry.m_postTime;
    }
    const u32 sendCost = entry.m_sendTime - entry.m_postTime;
    // The log takes a sample, such as 3000 but not 3001, while the report below goes out for both.
    if (seq % kLogPeriodSeqs == 0) {
        const u32 total = now - entry.m_captureStamp;
        logMessage(
            kLogInfo,
            "cost-trace audio seq:%d idx:%u dts:%u, encoded:%u, sendTime:%u,stampc:%u, ack:%u "
            "cost:{%u-%u-%u-%u} total:%u",
            seq, entry.m_frameIndex, entry.m_captureStamp, entry.m_encodeStamp, entry.m_sendTime,
            entry.m_captureStamp, now, m_lastEncodeCost, sendCost, now - entry.m_sendTime, total,
            total);
    }
    audio::report(m_streamId, ReportKey::kSendAudioDelay, sendCost);
}

}  // namespace VXMediaTrans
