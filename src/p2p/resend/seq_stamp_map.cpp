/*
 * Keeps a bounded, ordered map from slice sequence to frame id and infers the frame of an absent
 * slice from its nearest known neighbours. getRemainInterval() turns that frame into a due time
 * with the holder's estimates. The lock covers the map alone and is released before the holder is
 * asked.
 */
#include "p2p/resend/seq_stamp_map.h"

#include "foundation/sequence.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_stream_holder.h"

namespace VXMediaTrans {
namespace {

/// The distance between two video slices that have one other slice between them.
constexpr u64 kNear = 2;

}  // namespace

void SeqStampMap::add(u64 seq, u32 frameId) {
    const std::lock_guard lock(m_lock);
    m_frameIds.try_emplace(seq, frameId);
    // The lowest sequence goes, which is the new one itself if it is older than the rest.
    if (m_frameIds.size() > kMaxEntries) {
        m_frameIds.erase(m_frameIds.begin());
    }
}

std::optional<u32> SeqStampMap::lookupFrameIndex(u64 seq) const {
    const auto valueIf = [](bool known, u32 frameId) {
        return known ? std::optional(frameId) : std::nullopt;
    };
    const std::lock_guard lock(m_lock);
    if (m_frameIds.empty()) {
        return std::nullopt;
    }
    const auto next = m_frameIds.lower_bound(seq);
    if (next == m_frameIds.end()) {
        const auto [lastSeq, lastFrameId] = *m_frameIds.rbegin();
        return valueIf(seq - lastSeq == kNear, lastFrameId);
    }
    const auto [nextSeq, nextFrameId] = *next;
    if (nextSeq == seq) {
        return nextFrameId;
    }
    // Below the known range the preceding frame is assumed: if the first entry is 100 in frame 7,
    // 98 and 99 give 6, and 97 gives nothing.
    if (next == m_frameIds.begin()) {
        return valueIf(nextSeq - seq <= kNear, nextFrameId - 1);
    }
    const auto [prevSeq, prevFrameId] = *std::prev(next);
    // Between 10 in frame 5 and 14 in frame 8, 12 gives 7, while 11 and 13 give nothing. Were 14
    // in frame 6, all three would give 5.
    const u32 framesApart = nextFrameId - prevFrameId;
    if (framesApart >= 2 && nextSeq - seq == kNear) {
        return nextFrameId - 1;
    }
    return valueIf(framesApart <= 2 || seq - prevSeq == kNear, prevFrameId);
}

std::optional<u32> SeqStampMap::getRemainInterval(u64 seq, u32 now) const {
    const std::optional<u32> frameId = m_holder != nullptr ? lookupFrameIndex(seq) : std::nullopt;
    if (!frameId) {
        return std::nullopt;
    }
    const u32 capStamp = m_holder->getFrameRateCalc().estimateCapStamp(*frameId);
    const u32 decodeDelta = m_holder->getJitterBuffer().getEffectiveDecodeDelta();
    const u32 dueTime = capStamp + decodeDelta;
    // A past due time must be caught before the unsigned subtraction, which would wrap to a huge
    // wait.
    if (capStamp == VideoFrameRateCalc::kUnknownStamp || decodeDelta == 0 ||
        seqNewer(now, dueTime)) {
        return std::nullopt;
    }
    return dueTime - now;
}

}  // namespace VXMediaTrans
