/*
 * Keeps the list of missing packets that the resend strategies work from, along with the counts
 * for the periodic log line. A gap adds one record per missing sequence, at the back of the list.
 * A record leaves when its packet arrives, when playback has passed it, or when the list grows too
 * long. Normal and fast-access packets have their own newest sequence but share the one list.
 */
#include "audio/downlink/resend/audio_dl_resend_base.h"

#include <algorithm>
#include <utility>

#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kMaxPending = 2200;
constexpr u32 kLogPeriodTicks = 2;

}  // namespace

void AudioDLResendBase::reset() {
    const std::lock_guard lock(m_mutex);
    m_lastSeq = 0;
    m_lastFastSeq = 0;
    m_playedSeq = 0;
    m_pending.clear();
}

void AudioDLResendBase::setPlayedSeq(u32 seq) {
    if (seq != 0) {
        m_playedSeq = seq;
    }
}

void AudioDLResendBase::calcDownlinkResendStat(u32 tick) {
    if (tick % kLogPeriodTicks != 0) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    const Counts counts = std::exchange(m_counts, {});
    // Sequences advance in steps of 2, so a move from 1000 to 1100 since the last log line means
    // 50 packets.
    const u32 seqCount = (m_lastSeq - std::exchange(m_lastLoggedSeq, m_lastSeq)) / kSeqStep;
    logMessage(kLogInfo,
               "%s %llu calcDownlinkResendStat validResendCnt %u inValidResendCnt %u, resendSeqCnt "
               "%u recvPkgCnt %u recvSeqCnt %u recvSeqGapCnt %u, RTO %u",
               LogTag::kADLRS, m_receiver.getUid(), counts.m_validResends, counts.m_invalidResends,
               counts.m_requested, counts.m_packets, seqCount, counts.m_missing,
               audioRecv::rttEstimator().getRto());
}

void AudioDLResendBase::onRecvSeq(u32 seq) {
    const auto found =
        std::ranges::find_if(m_pending, [seq](const auto& record) { return record->m_seq == seq; });
    if (found != m_pending.end()) {
        // Only a packet that was really due for a request counts as a valid NAK; one that was
        // merely late, and came before its first request, counts just as a valid resend below.
        if ((*found)->m_sent) {
            ++m_receiver.getQualityStatics().packetCounts().m_validNaks;
        }
        ++m_counts.m_validResends;
        m_pending.erase(found);
    } else if (seqNotOlder(m_lastSeq, seq)) {
        ++m_counts.m_invalidResends;
    }
}

void AudioDLResendBase::onGap(u32 last, u32 seq, bool nakKind, u32 now, bool fast) {
    // Runs over what lies strictly between the two: for 100 and 106 the offsets are 2 and 4, for
    // 100 and 102 there are none.
    for (u32 offset = kSeqStep; offset < seq - last; offset += kSeqStep) {
        ++m_counts.m_missing;
        ++m_receiver.getQualityStatics().packetCounts().m_lost;
        onPacketLoss(last + offset, nakKind, now, fast);
    }
}

void AudioDLResendBase::onPacketLoss(u32 seq, bool nakKind, u32 now, bool fast) {
    SeqFlagWindow& flags = m_receiver.getSeqFlags();
    // The flag outlives the record, so a sequence that was given up, or that both kinds of packet
    // show as missing, does not get a second record.
    if (flags.hasFlags(seq, SeqFlag::kResendRequested)) {
        return;
    }
    flags.markSeq(seq, SeqFlag::kResendRequested);

    ResendRecord& record = *m_pending.emplace_back(ObjectPool<ResendRecord>::acquire());
    record.m_seq = seq;
    record.m_firstTime = now;
    record.m_lastTime = now;
    // The first request waits only for the RTT's variance term, which leaves a reordered packet a
    // moment to arrive; the strategy may set another interval afterwards.
    record.m_interval = audioRecv::rttEstimator().getRttVarTerm();
    record.m_nakKind = nakKind;
    record.m_fastAccess = fast;
    if (m_pending.size() > kMaxPending) {
        logMessage(kLogWarning, "%s %llu too many packets to resend, drop seq %u", LogTag::kADLRS,
                   m_receiver.getUid(), m_pending.front()->m_seq);
        m_pending.pop_front();
    }
}

void AudioDLResendBase::dropPlayedRecords() {
    if (const u32 played = m_playedSeq; played != 0) {
        m_pending.remove_if(
            [played](const auto& record) { return seqNotOlder(played, record->m_seq); });
    }
}

}  // namespace VXMediaTrans
