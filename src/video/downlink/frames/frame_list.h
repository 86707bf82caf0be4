#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// Frames in the order of their ids. The list owns their payloads, and each take or pop passes
/// one on to the caller. Any thread may call; the list locks itself and calls only the host.
class FrameList {
public:
    ~FrameList() { clearAll(); }

    /// False when the id is already there; the payload then stays with the caller.
    bool insert(const AVFrame& frame);
    bool contains(u32 frameId) const;
    u32 size() const;

    /// Describes the first frame, without its payload.
    std::optional<AVFrame> peekFirst() const;
    std::optional<AVFrame> take(u32 frameId);
    std::optional<AVFrame> popFront();
    std::optional<AVFrame> popFirstKeyFrame();
    /// Among the leading frames that are ready at `now`: the first key frame, or resume frame that
    /// rests on `newestKeyId`.
    std::optional<AVFrame> popFirstDecodable(u32 newestKeyId, u32 now);
    /// Includes `frameId`.
    std::vector<AVFrame> takeUpTo(u32 frameId);
    /// Excludes both bounds.
    std::vector<AVFrame> takeRange(u32 after, u32 before);
    /// Takes the leading frames that became pending before `stamp`.
    std::vector<AVFrame> takePendingBefore(u32 stamp);
    /// Takes the first frame when there are more than `limit`.
    std::optional<AVFrame> trimToLimit(u32 limit);

    /// The capture span in ms, or the span of the ids where the stamps are implausible.
    u32 bufferedDuration(u32 frameIntervalMs) const;
    void clearAll();

private:
    using Frames = std::map<u32, AVFrame>;

    std::optional<AVFrame> extract(Frames::iterator position);
    std::vector<AVFrame> extract(Frames::iterator first, Frames::iterator end);

    mutable std::mutex m_lock;
    Frames m_frames;
};

}  // namespace VXMediaTrans
