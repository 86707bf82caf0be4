/*
 * Keeps two kinds of loss history behind one mutex. Reports of either direction go into a time
 * window with running totals, while uplink cycles go into a newest-first list that is summed back
 * over a wanted number of packets, for loss rates and scores. The mutex is not recursive, so
 * methods that build on a locking getter take no lock themselves, while sumCycles() and
 * ReportWindow rely on the caller holding it.
 */
#include "stats/video/video_link_window_statics.h"

#include <algorithm>

#include "foundation/media_rates.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "p2p/stream_rater.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kReportLifeMs = 10000;
/// With fewer packets a loss ratio is noise.
constexpr u32 kMinPacketsForLoss = 80;
constexpr u64 kHighLossPercent = 30;
constexpr u32 kMaxRttMs = 600000;
constexpr size_t kMaxCycles = 200;
constexpr size_t kMaxScores = 10;
constexpr u32 kPacketsPerScore = 200;

}  // namespace

// A report that claims more lost than sent packets counts as lossless, which also keeps m_total -
// m_lost in counts() from wrapping below zero. Reports expire only here, measured against the new
// stamp: adding 12000 removes a report from 1000, whose life ended at 11000.
void VideoLinkWindowStatics::ReportWindow::add(u32 total, u32 lost, u32 stamp) {
    const Report report{stamp, total, lost > total ? 0 : lost};
    m_reports.push_back(report);
    m_total += report.total;
    m_lost += report.lost;

    // The new report itself ends the loop at the latest.
    while (seqNewer(stamp, m_reports.front().stamp + kReportLifeMs)) {
        m_total -= m_reports.front().total;
        m_lost -= m_reports.front().lost;
        m_reports.pop_front();
    }
}

u32 VideoLinkWindowStatics::ReportWindow::resendTimes(u32 packets) const {
    return m_total < kMinPacketsForLoss ? 0 : calcResendTimes(packets, m_total, m_lost);
}

void VideoLinkWindowStatics::addSend(u32 total, u32 lost, u32 stamp) {
    std::lock_guard lock(m_lock);
    m_uplink.add(total, lost, stamp);
}

void VideoLinkWindowStatics::addRecv(u32 total, u32 lost, u32 stamp) {
    std::lock_guard lock(m_lock);
    m_downlink.add(total, lost, stamp);
}

void VideoLinkWindowStatics::onUplinkCycle(u32 sent, u32 received, u32 rttMs) {
    std::lock_guard lock(m_lock);
    m_cyclePairs.push_front({sent, received});
    if (m_cyclePairs.size() > kMaxCycles) {
        m_cyclePairs.pop_back();
    }

    // Counts on until a score is really made: without a round trip time or enough recorded packets
    // the early returns leave m_pendingSent standing, and the next cycle tries again. Three cycles
    // of 90 packets reach 270 at the third, which gives a score over all three and starts again
    // from zero.
    m_pendingSent += sent;
    if (m_pendingSent < kPacketsPerScore) {
        return;
    }
    const PacketCounts recent = sumCycles(kPacketsPerScore);
    if (rttMs == 0 || recent.sent == 0) {
        return;
    }
    m_scores.push_front(
        StreamRater::calcScore(rttMs + StreamRater::kDelayBiasMs, recent.sent, recent.received));
    if (m_scores.size() > kMaxScores) {
        m_scores.pop_back();
    }
    m_pendingSent = 0;
}

void VideoLinkWindowStatics::updateRtt(u32 rttMs) {
    if (rttMs > kMaxRttMs) {
        return;
    }
    std::lock_guard lock(m_lock);
    // Zero stands for no measurement yet, so the first sample is taken whole instead of being
    // smoothed with zero.
    m_smoothedRtt = m_smoothedRtt == 0 ? rttMs : smoothRtt(m_smoothedRtt, rttMs);
}

void VideoLinkWindowStatics::reset() {
    std::lock_guard lock(m_lock);
    m_uplink = {};
    m_downlink = {};
    m_cyclePairs.clear();
    m_scores.clear();
    m_smoothedRtt = 0;
    m_pendingSent = 0;
}

PacketCounts VideoLinkWindowStatics::getUplinkCounts() const {
    std::lock_guard lock(m_lock);
    return m_uplink.counts();
}

PacketCounts VideoLinkWindowStatics::getDownlinkCounts() const {
    std::lock_guard lock(m_lock);
    return m_downlink.counts();
}

u32 VideoLinkWindowStatics::getSmoothedRtt() const {
    std::lock_guard lock(m_lock);
    return m_smoothedRtt;
}

bool VideoLinkWindowStatics::isDownlinkLossHigh() const {
    const PacketCounts counts = getDownlinkCounts();
    // Cross-multiplied in 64 bits, which avoids both rounding and overflow: of 100 packets, 31
    // lost are high (3100 > 3000), 30 are not.
    return counts.sent >= kMinPacketsForLoss &&
           u64{counts.lost()} * 100 > counts.sent * kHighLossPercent;
}

u32 VideoLinkWindowStatics::getResendTimes(u32 packets) const {
    std::lock_guard lock(m_lock);
    return m_downlink.resendTimes(packets) + m_uplink.resendTimes(packets);
}

u32 VideoLinkWindowStatics::getUplinkResendTimes(u32 packets) const {
    std::lock_guard lock(m_lock);
    return m_uplink.resendTimes(packets);
}

PacketCounts VideoLinkWindowStatics::sumRecentCycles(u32 packets) const {
    std::lock_guard lock(m_lock);
    return sumCycles(packets);
}

double VideoLinkWindowStatics::getLossRate(u32 packets) const {
    const PacketCounts counts = sumRecentCycles(packets);
    return counts.sent == 0 ? 0.0 : static_cast<double>(counts.lost()) / counts.sent;
}

bool VideoLinkWindowStatics::hasScoreAtLeast(u32 count, u32 threshold) const {
    std::lock_guard lock(m_lock);
    // Keeps the end iterator inside the list when fewer scores exist; with none, or a count of 0,
    // the answer is false.
    const auto newest = static_cast<std::ptrdiff_t>(std::min<size_t>(count, m_scores.size()));
    return std::any_of(m_scores.begin(), m_scores.begin() + newest,
                       [threshold](u32 score) { return score >= threshold; });
}

// The caller must hold m_lock. Whole cycles are added, so the sum may pass `packets`.
PacketCounts VideoLinkWindowStatics::sumCycles(u32 packets) const {
    PacketCounts sum;
    for (const PacketCounts& cycle : m_cyclePairs) {
        sum.sent += cycle.sent;
        sum.received += cycle.received;
        if (sum.sent >= packets) {
            // Capped on the sum, not per cycle, so a surplus in one cycle offsets a gap in
            // another: 100 sent with 110 received and 100 with 90 make 200 of 200.
            return {sum.sent, std::min(sum.received, sum.sent)};
        }
    }
    return {};
}

}  // namespace VXMediaTrans
