#pragma once

#include <atomic>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

class VideoStreamHolder;

/// Follows how long the decoder takes, and says which frames to throw away when it falls behind:
/// B frames first, at random, and others only when that is not enough.
///
/// The decode thread decides and measures; the atomics are what other threads touch.
class VideoDecodeDiscard {
public:
    VideoDecodeDiscard(const VideoStreamHolder& holder, u32 bitRate, u32 frameRate);

    /// The decode time stays, as the best guess for a restarted stream.
    void reset();
    /// Tells the host now and then when the answer is yes.
    bool shouldDiscard(const AVFrame& frame);

    void addDecodeTime(u32 ms);
    /// The smoothed time for one frame in ms; 0 while unknown.
    double getDecodeUse() const { return m_decodeUseMs; }
    void setDecodedInfo(u32 decodeOut1, u32 decodeOut2);

    /// The head start in ms that a software decoder should get.
    u32 getJitterFloor() const;
    /// The ms left of a frame interval after decoding; the largest u32 without a frame rate.
    u32 getIdleTime() const;

private:
    bool isPendingTooLong(const AVFrame& frame) const;
    bool isDecodeTooSlow(const AVFrame& frame) const;
    bool isLowLatencyBacklog() const;
    double getHighestFrameRate() const;
    void reportDiscard();

    const VideoStreamHolder& m_holder;
    const u32 m_bitRate;
    const u32 m_frameRate;
    std::atomic<double> m_decodeUseMs;
    u32 m_decodesSinceLog = 0;
    std::atomic<u32> m_lastReportStamp = 0;
    std::atomic<u32> m_decodeOut1 = 0;
    std::atomic<u32> m_decodeOut2 = 0;
};

}  // namespace VXMediaTrans
