/*
 * Keeps frames in a map sorted by plain numeric id and hands them out by id, by range, or as the
 * first that meets a condition. The public methods take the lock and choose map positions; the two
 * private `extract` overloads then do the removal and rely on that lock being held. An extracted
 * frame carries its payload to the caller, while `clearAll`, which the destructor also runs,
 * releases through the host whatever is left.
 */
#include "video/downlink/frames/frame_list.h"

#include <algorithm>

#include "foundation/host.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxStampExcessMs = 1000;

// Gives 0 instead of a huge unsigned difference when `to` lies behind: from 100 to 90 is 0, not
// 4294967286.
u32 distanceAhead(u32 from, u32 to) {
    return seqNewer(to, from) ? to - from : 0;
}

}  // namespace

bool FrameList::insert(const AVFrame& frame) {
    const std::lock_guard lock(m_lock);
    // `try_emplace` leaves an existing entry alone, so a duplicate cannot overwrite a frame whose
    // payload the list still owns.
    return m_frames.try_emplace(frame.m_idx, frame).second;
}

bool FrameList::contains(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    return m_frames.contains(frameId);
}

u32 FrameList::size() const {
    const std::lock_guard lock(m_lock);
    return static_cast<u32>(m_frames.size());
}

std::optional<AVFrame> FrameList::peekFirst() const {
    const std::lock_guard lock(m_lock);
    if (m_frames.empty()) {
        return std::nullopt;
    }
    AVFrame copy = m_frames.begin()->second;
    copy.detach();
    return copy;
}

std::optional<AVFrame> FrameList::take(u32 frameId) {
    const std::lock_guard lock(m_lock);
    return extract(m_frames.find(frameId));
}

std::optional<AVFrame> FrameList::popFront() {
    const std::lock_guard lock(m_lock);
    return extract(m_frames.begin());
}

std::optional<AVFrame> FrameList::popFirstKeyFrame() {
    const std::lock_guard lock(m_lock);
    return extract(std::ranges::find_if(
        m_frames, [](const auto& entry) { return host::mediaEngine().isKeyFrame(entry.second); }));
}

std::optional<AVFrame> FrameList::popFirstDecodable(u32 newestKeyId, u32 now) {
    const std::lock_guard lock(m_lock);
    IHostMediaEngine& engine = host::mediaEngine();
    for (auto entry = m_frames.begin(); entry != m_frames.end(); ++entry) {
        const AVFrame& frame = entry->second;
        // Ends the search even if later frames are ready. With `newestKeyId` 40 and `now` 1000, a
        // resume frame 42 on key 40, ready at 990, is taken past a delta frame 41 ready at 980,
        // which stays listed; were 41 ready only at 1010, nothing would be taken.
        if (seqNewer(frame.m_readyStamp, now)) {
            break;
        }
        if (engine.isKeyFrame(frame) ||
            (engine.isResumeFrame(frame) && frame.m_refFrameId == newestKeyId)) {
            return extract(entry);
        }
    }
    return std::nullopt;
}

std::vector<AVFrame> FrameList::takeUpTo(u32 frameId) {
    const std::lock_guard lock(m_lock);
    return extract(m_frames.begin(), m_frames.upper_bound(frameId));
}

std::vector<AVFrame> FrameList::takeRange(u32 after, u32 before) {
    // With both bounds 5 and frame 5 listed, the start would lie past the end, and the erasing
    // loop would run off the map.
    if (after >= before) {
        return {};
    }
    const std::lock_guard lock(m_lock);
    return extract(m_frames.upper_bound(after), m_frames.lower_bound(before));
}

std::vector<AVFrame> FrameList::takePendingBefore(u32 stamp) {
    const std::lock_guard lock(m_lock);
    auto end = m_frames.begin();
    while (end != m_frames.end() && seqNewer(stamp, end->second.m_pendingStamp)) {
        ++end;
    }
    return extract(m_frames.begin(), end);
}

std::optional<AVFrame> FrameList::trimToLimit(u32 limit) {
    const std::lock_guard lock(m_lock);
    return m_frames.size() > limit ? extract(m_frames.begin()) : std::nullopt;
}

u32 FrameList::bufferedDuration(u32 frameIntervalMs) const {
    const std::lock_guard lock(m_lock);
    if (m_frames.empty()) {
        return 0;
    }
    const AVFrame& first = m_frames.begin()->second;
    const AVFrame& last = m_frames.rbegin()->second;
    const u32 byStamps = distanceAhead(first.m_capStamp, last.m_capStamp);
    const u32 byIds = frameIntervalMs * distanceAhead(first.m_idx, last.m_idx);
    // Ids 10 to 20 at 40 ms span 400 ms. A stamp span of 1300 is within the 1000 ms excess and is
    // returned; 1500 is not, so 400 is. Equal or backward stamps also fall back to the ids.
    return byStamps == 0 || byIds + kMaxStampExcessMs < byStamps ? byIds : byStamps;
}

void FrameList::clearAll() {
    const std::lock_guard lock(m_lock);
    for (auto& [frameId, frame] : m_frames) {
        host::mediaEngine().releaseFrame(frame);
    }
    m_frames.clear();
}

std::optional<AVFrame> FrameList::extract(Frames::iterator position) {
    if (position == m_frames.end()) {
        return std::nullopt;
    }
    return std::move(m_frames.extract(position).mapped());
}

std::vector<AVFrame> FrameList::extract(Frames::iterator first, Frames::iterator end) {
    std::vector<AVFrame> frames;
    // `erase` returns the next entry and leaves `end` valid, so the walk can remove as it goes.
    for (auto entry = first; entry != end; entry = m_frames.erase(entry)) {
        frames.push_back(std::move(entry->second));
    }
    return frames;
}

}  // namespace VXMediaTrans
