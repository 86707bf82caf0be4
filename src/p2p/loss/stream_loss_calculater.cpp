#include "p2p/loss/stream_loss_calculater.h"

#include <string>
#include <utility>

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/stats/seq_flag_window.h"
#include "p2p/p2p_context.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSeqStep = 2;
constexpr u32 kMaxGap = 2000;
constexpr u32 kMaxListedSeqs = 20;

}  // namespace

void StreamLossCalculater::onRecvSeq(u32 seq) {
    if (seq <= m_maxSeq) {
        ++m_counts.m_recvLate;
    }
}

void StreamLossCalculater::updateMaxSeq(u32 seq) {
    if (seq <= m_maxSeq) {
        return;
    }
    m_maxSeq = seq;
    if (m_examinedSeq == 0) {
        m_examinedSeq = seq;
    }
}

bool StreamLossCalculater::isGapPlausible() const {
    if (seqNewer(m_examinedSeq, m_maxSeq)) {
        logMessage(kLogInfo, "%s !!!bug in func StreamLossCalculater::statistics, %u %u",
                   LogTag::kP2p, m_examinedSeq, m_maxSeq);
        return false;
    }
    if (m_maxSeq - m_examinedSeq > kMaxGap) {
        logMessage(kLogInfo,
                   "%s !!!bug in func StreamLossCalculater::statistics gap is too large %u %u",
                   LogTag::kP2p, m_examinedSeq, m_maxSeq);
        return false;
    }
    return true;
}

void StreamLossCalculater::statistics(PerSubStream<SubStreamRateWindow>& rateWindows) {
    const u32 gap = isGapPlausible() ? m_maxSeq - m_examinedSeq : 0;
    const u32 examinedSeq = std::exchange(m_examinedSeq, m_maxSeq);

    PerSubStream<u32> due{};
    PerSubStream<u32> lost{};
    std::string notInServerText;
    for (u32 offset = kSeqStep; offset <= gap; offset += kSeqStep) {
        const u32 seq = examinedSeq + offset;
        const u32 index = p2p::user().getVideoSubStreamIndex(seq);
        const u16 flags = m_window.getFlags(seq);
        const bool cameUnasked =
            (flags & (SeqFlag::kReceived | SeqFlag::kDownlinkResend)) == SeqFlag::kReceived;
        if (cameUnasked || (flags & SeqFlag::kServerHas) != 0) {
            ++due[index];
            ++m_counts.m_due;
            lost[index] += !cameUnasked;
            m_counts.m_lost += !cameUnasked;
        } else if (m_counts.m_notInServer++ < kMaxListedSeqs) {
            notInServerText += std::to_string(seq) + ' ';
        }
    }
    if (!notInServerText.empty()) {
        logMessage(kLogInfo, "%s seq not in server %ssize %u", LogTag::kP2p,
                   notInServerText.c_str(), m_counts.m_notInServer);
    }
    for (u32 index = 0; index < kMaxSubStreams; ++index) {
        rateWindows[index].add(lost[index], due[index]);
    }
}

StreamLossCalculater::Counts StreamLossCalculater::takeCounts() {
    return std::exchange(m_counts, {});
}

void StreamLossCalculater::reset() {
    m_counts = {};
    m_maxSeq = 0;
    m_examinedSeq = 0;
}

}  // namespace VXMediaTrans
