#pragma once

#include <map>
#include <mutex>
#include <optional>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// Decoded pictures that wait to be shown, in the decoder's order. The list owns their payloads.
/// The decode thread adds and the media-task thread takes; it locks itself and calls only the host.
class DecodedFrameList {
public:
    struct Head {
        u32 m_decodeIdx = 0;
        u32 m_pts = 0;
    };

    ~DecodedFrameList() { clear(); }

    bool contains(u32 decodeIdx) const;
    u32 size() const;
    /// Adds a picture whose index is new. A full list first drops its oldest one.
    void insert(const AVFrame& picture);
    /// Drops every second picture once a few are waiting.
    void thinOut();
    std::optional<Head> peekFirst() const;
    std::optional<AVFrame> take(u32 decodeIdx);
    /// Returns the number of pictures dropped.
    u32 clear();

private:
    using Pictures = std::map<u32, AVFrame>;

    Pictures::iterator drop(Pictures::iterator position);

    mutable std::mutex m_lock;
    Pictures m_pictures;
};

}  // namespace VXMediaTrans
