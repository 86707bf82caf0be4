/*
 * Sorts each arrival by where it falls against the lowest and highest sequence so far, and tells
 * the caller whether a search for gaps below it makes sense. A step beyond either bound of up to
 * m_maxGapLimit moves that bound, while a larger one sets m_jumpSeq, after which older arrivals
 * are ignored. The bounds then serve the queries about whether a packet is still needed or still
 * covered by receive reports.
 */
#include "video/downlink/receiver/video_recv_seq_range.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "stats/video/video_statics.h"
#include "video/downlink/stream_manager.h"
#include "video/downlink/video_seq.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRecentJumpMs = 20000;

}  // namespace

bool VideoRecvSeqRange::update(u32 seq, u32 maxPushed, u32 now) {
    if (!m_started) {
        m_firstSeq = seq;
        m_minSeq = seq;
        m_maxSeq = seq;
        // Set after the bounds, because the queries test it before they read them: a thread that
        // sees it true finds the bounds filled in.
        m_started = true;
        logMessage(kLogInfo, "%s %u %llu init recv seq %u", LogTag::kVideoRecv, m_stream.getAppId(),
                   m_stream.getSpeakerUid(), seq);
        return false;
    }
    if (m_jumpSeq != 0 && seqNewer(m_jumpSeq, seq)) {
        return false;
    }
    // A repeat of the minimum itself also goes this way, with a difference of 0, and is accepted.
    if (!seqNewer(seq, m_minSeq)) {
        return onBelowMinimum(seq);
    }
    // What lies below such a packet is decoded or given up already, so a gap there is no longer
    // worth a request.
    if (maxPushed != 0 && !seqNewer(seq, maxPushed)) {
        return false;
    }
    return !seqNewer(seq, m_maxSeq) || onNewMaximum(seq, now);
}

bool VideoRecvSeqRange::onBelowMinimum(u32 seq) {
    const u32 minSeq = m_minSeq;
    // The difference is unsigned and so holds across a wrap of the numbering. With the default
    // limit of 400 and a minimum of 1000, sequence 700 lowers the minimum, while 500 counts as a
    // jump.
    if (minSeq - seq <= m_maxGapLimit) {
        logMessage(kLogInfo, "%s %u %llu update minRecvSeq from %u to %u", LogTag::kVideoRecv,
                   m_stream.getAppId(), m_stream.getSpeakerUid(), minSeq, seq);
        m_minSeq = seq;
        return true;
    }
    if (const u32 count = m_tooSmallLog.count(); m_tooSmallLog.pass()) {
        logMessage(kLogInfo,
                   "%s %u %llu recv too small seq %u, minRecvSeq %u maxRecvSeq %u maxGapLimit %u "
                   "count %u",
                   LogTag::kVideoRecv, m_stream.getAppId(), m_stream.getSpeakerUid(), seq, minSeq,
                   getMaxSeq(), m_maxGapLimit, count);
    }
    m_jumpSeq = seq;
    return false;
}

bool VideoRecvSeqRange::onNewMaximum(u32 seq, u32 now) {
    const u32 oldMax = m_maxSeq.exchange(seq);
    // Neighbours differ by kVideoSeqStep, which gives 0 here; a difference of three steps gives 2
    // missing packets.
    const u32 missing = (seq - oldMax - 1) / kVideoSeqStep;
    // The cells count gaps by their size plus one, so that no gap at all has a cell of its own.
    const auto cell = std::ranges::lower_bound(kGapBounds, missing + 1) - kGapBounds.begin();
    // Two missing packets look up 3 and land in cell 2; three or four look up 4 or 5 and share
    // cell 3. The last bound is the greatest u32, so a cell is always found.
    ++m_gapCounts[static_cast<std::size_t>(cell)];
    m_stream.getVideoAppManager().getVideoStatics().getVideoRecvStatics().updateMaxSeqGap(missing);
    // The limit is compared with the distance in sequence numbers, not with the number of missing
    // packets. A jump has been counted in the gap statistics by now as well.
    if (seq - oldMax <= m_maxGapLimit) {
        return true;
    }
    logMessage(kLogInfo, "%s %u %llu recv too large seq, maxRecvSeq %u seq %u maxGapLimit %u",
               LogTag::kVideoRecv, m_stream.getAppId(), m_stream.getSpeakerUid(), oldMax, seq,
               m_maxGapLimit);
    m_jumpSeq = seq;
    // Raising the minimum makes isNeeded turn down whatever came before the jump.
    m_minSeq = seq;
    m_jumpTime = now;
    return false;
}

void VideoRecvSeqRange::extendDownTo(u32 seq) {
    if (seqNewer(m_minSeq, seq)) {
        m_minSeq = seq;
    }
}

void VideoRecvSeqRange::reset() {
    // m_firstSeq keeps its old value, but getFirstSeq hides it while this is false, and the next
    // arrival overwrites it.
    m_started = false;
    m_minSeq = 0;
    m_maxSeq = 0;
    m_stride = 0;
    m_jumpSeq = 0;
    m_jumpTime = 0;
    m_tooSmallLog.reset();
    m_gapCounts = {};
}

bool VideoRecvSeqRange::isNeeded(u32 seq, u32 maxPushed) const {
    if (m_started && seqNewer(m_minSeq, seq)) {
        return false;
    }
    return maxPushed == 0 || seqNewer(seq, maxPushed);
}

bool VideoRecvSeqRange::isBeyondStatusHorizon(u32 seq) const {
    // With a stride of 2, the 32 bits reach back 64 packets from the maximum. A stride of 0 means
    // that it is not known yet, and then no sequence counts as beyond reach.
    const u32 reach = kStatusBits * kVideoSeqStep * m_stride;
    return m_started && reach != 0 && seqNewer(m_maxSeq - reach, seq);
}

std::optional<u32> VideoRecvSeqRange::getFirstSeq() const {
    return m_started ? std::optional(m_firstSeq) : std::nullopt;
}

void VideoRecvSeqRange::setMaxGapLimit(u32 limit) {
    m_maxGapLimit = std::min(limit, kMaxVideoSeqWalk);
}

bool VideoRecvSeqRange::jumpedRecently(u32 now) const {
    // A jump time ahead of `now` counts as recent; the unsigned difference alone would wrap to a
    // huge value and read as long past.
    return m_jumpTime != 0 && (seqNewer(m_jumpTime, now) || now - m_jumpTime < kRecentJumpMs);
}

void VideoRecvSeqRange::appendGapDistribution(StringBuilder& text) {
    text.appendFormat("maxGapLimit %u seqGapDist", m_maxGapLimit);
    for (std::size_t cell = 0; cell < kGapBounds.size(); ++cell) {
        // The cast prints the open-ended last bound as -1.
        text.appendFormat(" %d:%u", static_cast<i32>(kGapBounds[cell]),
                          std::exchange(m_gapCounts[cell], 0));
    }
}

}  // namespace VXMediaTrans
