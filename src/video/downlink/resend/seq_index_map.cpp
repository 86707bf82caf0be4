/*
 * Guesses the frame of a missing packet from the nearest known sequences on both sides, then turns
 * that frame into a deadline through its estimated stamp and the decode delta.
 */
#include "video/downlink/resend/seq_index_map.h"

#include <iterator>

#include "foundation/sequence.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/resend/tracking_limit.h"
#include "video/downlink/video_seq.h"

namespace VXMediaTrans {

void SeqIndexMap::add(u32 seq, u32 frameId) {
    const std::lock_guard lock(m_lock);
    // A repeated sequence keeps its first frame. The hint at the end makes arrivals in order
    // cheap.
    m_frameBySeq.try_emplace(m_frameBySeq.end(), seq, frameId);
    dropSmallestBeyondLimit(m_frameBySeq);
}

std::optional<u32> SeqIndexMap::lookupFrame(u32 seq) const {
    const std::lock_guard lock(m_lock);
    const auto next = m_frameBySeq.lower_bound(seq);
    const bool hasNext = next != m_frameBySeq.end();
    if (hasNext && next->first == seq) {
        return next->second;
    }
    const bool touchesNext = hasNext && next->first - seq <= kVideoSeqStep;
    // With no known packet before it, a guess needs the next one within a step: right before frame
    // 10 it is taken for 9.
    if (next == m_frameBySeq.begin()) {
        return touchesNext ? std::optional(next->second - 1) : std::nullopt;
    }

    const auto [previousSeq, previousFrame] = *std::prev(next);
    if (hasNext && next->second - previousFrame < 2) {
        return previousFrame;
    }
    // The neighbours are two or more frames apart here. Between 7 and 10, a packet right before 10
    // gives 9, one right after 7 gives 7, and others give nothing. Between 7 and 9 the doubtful
    // ones give 7.
    if (touchesNext) {
        return next->second - 1;
    }
    if (seq - previousSeq == kVideoSeqStep || (hasNext && next->second - previousFrame == 2)) {
        return previousFrame;
    }
    return std::nullopt;
}

std::optional<u32> SeqIndexMap::getRemainToDeadline(u32 seq, const VideoStreamHolder& holder,
                                                    u32 now) const {
    const std::optional<u32> frameId = lookupFrame(seq);
    if (!frameId) {
        return std::nullopt;
    }
    const u32 capStamp = holder.getFrameRateCalc().estimateCapStamp(*frameId);
    const u32 delta = holder.getJitterBuffer().getEffectiveDecodeDelta();
    // With a stamp of 1000 and a delta of 300, 100 ms are left at 1200, and nothing is given at
    // 1400.
    if (capStamp == VideoFrameRateCalc::kUnknownStamp || delta == 0 ||
        seqNewer(now - capStamp, delta)) {
        return std::nullopt;
    }
    return capStamp + delta - now;
}

void SeqIndexMap::eraseUpTo(u32 seq) {
    const std::lock_guard lock(m_lock);
    m_frameBySeq.erase(m_frameBySeq.begin(), m_frameBySeq.upper_bound(seq));
}

void SeqIndexMap::clear() {
    const std::lock_guard lock(m_lock);
    m_frameBySeq.clear();
}

}  // namespace VXMediaTrans
