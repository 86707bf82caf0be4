#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "video/downlink/frames/frame_list.h"

namespace VXMediaTrans {

class JitterBuffer;
struct FrameBufferInfo;

/// Keeps the frames of one audio or video stream between assembly and decoding.
///
/// A frame waits in the *raw* list while the jitter buffer times it. When the buffer releases a
/// frame, it and all raw frames before it move to the *pending* list, from which the decoder is
/// fed.
///
/// The transport thread adds frames; the decode and media-task threads pull. The recursive lock
/// serialises adding, pulling and resetting, and comes before the buffer's and the lists' locks.
/// What a jitter buffer may call under its own lock (`clearOutdatePending` and the getters) does
/// not take it. `deleteRawFrames` hands each frame to `onRawFrameDropped`, which may take it, so a
/// buffer calls that after unlocking, unless the holder's lock is already held.
class FrameHolder {
public:
    enum class Fetch {
        kNone,     ///< No frame is to be decoded now.
        kSkipped,  ///< One frame was thrown away; ask again.
        kFrame,    ///< The caller now owns a frame to decode.
    };

    FrameHolder(const FrameHolder&) = delete;
    FrameHolder& operator=(const FrameHolder&) = delete;
    virtual ~FrameHolder();

    /// Drops every frame and starts the jitter buffer afresh.
    virtual void reset();

    /// Takes over the frame's payload. On false it stays with the caller.
    [[nodiscard]] bool addFrame(AVFrame& frame);
    /// Moves the frames that are due to the pending list.
    void pullFrames(u32 now);
    virtual Fetch getFrameToDecode(AVFrame& out, u32 now) = 0;

    /// Drops the pending and raw frames up to and including `lastDecoded`.
    void clearOutdatePending(u32 lastDecoded);
    /// Drops raw frames that the jitter buffer has cut out.
    void deleteRawFrames(std::span<const u32> frameIds);
    /// Drops the leading pending frames that have waited more than `maxWaitMs` to be decoded.
    void dropStalePending(u32 maxWaitMs, u32 now);

    // What becomes of a frame after decoding, as told by the decoding side.
    virtual void onFrameDecoded(AVFrame& /*frame*/, u32 /*now*/) {}
    virtual void onFramePlaying(AVFrame& /*frame*/, u32 /*now*/) {}
    virtual void clearDecodedFrames() {}

    /// The head start, in ms, that a hardware decoder needs for its first picture.
    virtual u32 getHardDecodeInterval() const { return 0; }
    /// The measured frames per second.
    virtual double getFrameRate() const { return 0; }

    JitterBuffer& getJitterBuffer() const { return *m_jitterBuffer; }
    u32 getAppId() const { return m_appId; }
    u64 getUid() const { return m_uid; }
    u64 getStreamId() const { return m_streamId; }
    u32 getRawFrameCount() const { return m_rawFrames.size(); }
    u32 getPendingFrameCount() const { return m_pendingFrames.size(); }

    // How far decoding has come; 0 before the first frame.
    u32 getLastDecodedFrameId() const { return m_lastDecodedFrameId; }
    u32 getLastDecodedEndSeq() const { return m_lastDecodedEndSeq; }
    u64 getLastDecodedEndSliceSeq() const { return m_lastDecodedEndSliceSeq; }

protected:
    using Lock = std::lock_guard<std::recursive_mutex>;

    /// How a frame leaves the pending list.
    enum class Outcome { kIgnored, kDiscarded, kDecoded };

    /// The subclass's constructor goes on to set `m_jitterBuffer`.
    FrameHolder(const char* logTag, u64 streamId, u64 uid, u32 appId);

    /// Sees each frame first, and may correct its stamps.
    virtual void onFrameArrive(AVFrame& /*frame*/) {}
    virtual bool isFrameBlocked(u32 /*frameId*/) const { return false; }
    virtual void onBlockedFrame() {}
    /// A frame came after a later one had been decoded.
    virtual void onOutdatedFrame() {}
    virtual u32 getRawLimit() const = 0;
    virtual void onRawFramePushed(const AVFrame& /*frame*/, u32 /*now*/) {}
    /// Takes over a raw frame that overflowed or was cut, and must release it.
    virtual void onRawFrameDropped(AVFrame& frame) = 0;
    /// Whether the frame is to pass the jitter buffer by.
    virtual bool isBehindRelease(u32 frameId, u8 ssrc) const;
    virtual void onPendingFramePushed(const AVFrame& /*frame*/, u32 /*now*/) {}
    virtual void onPendingChanged() {}
    virtual void onFrameReady(const AVFrame& /*frame*/, Outcome /*outcome*/, u32 /*now*/) {}
    virtual void clearAllFrames();

    /// Takes over the payload in any case: a duplicate is released here, and gives false.
    bool pushPendingFrame(AVFrame& frame, u32 pendingStamp, u32 readyStamp);

    // These only ever move forward.
    void setLastDecodedFrameId(u32 frameId);
    void setLastDecodedEndSeq(u32 seq);
    void setLastDecodedEndSliceSeq(u64 sliceSeq);

    const char* const m_tag;
    const u32 m_appId;
    const u64 m_uid;
    const u64 m_streamId;

    mutable std::recursive_mutex m_lock;
    FrameList m_rawFrames;
    FrameList m_pendingFrames;
    std::unique_ptr<JitterBuffer> m_jitterBuffer;
    u32 m_newestReleasedId = 0;
    u8 m_releasedSsrc = 0;

private:
    bool pushRaw(const AVFrame& frame);
    void releaseLateFrame(const AVFrame& frame);
    void onReleased(const FrameBufferInfo& info, u32 now);

    // Written under the lock, read without it.
    std::atomic<u32> m_lastDecodedFrameId = 0;
    std::atomic<u32> m_lastDecodedEndSeq = 0;
    std::atomic<u64> m_lastDecodedEndSliceSeq = 0;
};

}  // namespace VXMediaTrans
