#pragma once

#include <atomic>
#include <optional>

#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/playout/decoded_frame_list.h"
#include "video/downlink/playout/key_frame_tracker.h"
#include "video/downlink/playout/video_decode_discard.h"
#include "video/downlink/playout/video_frame_rate_calc.h"
#include "video/downlink/playout/video_render_watch.h"

namespace VXMediaTrans {

class FirstVideoStatics;
class VideoJitterBuffer;
class VideoPlayout;
class VideoPlayStatics;

/// The frame holder of a watched video stream. It hands the decoder only frames that can be
/// decoded, thins them out when decoding falls behind, and keeps the pictures until they are due.
///
/// Decoding starts at a key frame. After a gap it goes on when the missing frames are marked as
/// ones that nothing depends on, and otherwise waits for the next key or resume frame.
///
/// The transport thread adds, the decode thread takes and runs `onTimer`, and the media-task thread
/// renders. The lock of `FrameHolder` guards the members that do not lock themselves.
class VideoStreamHolder final : public FrameHolder {
public:
    struct ListStatus {
        u32 m_durationMs = 0;
        u32 m_frameCount = 0;
        u32 m_frameIntervalMs = 0;
    };

    explicit VideoStreamHolder(VideoPlayout& playout);
    ~VideoStreamHolder() override;

    void reset() override;
    /// The periodic reports; called in every cycle of the decode thread.
    void onTimer(u32 now);

    /// Extra low latency: makes the frame pending at once. Takes over its payload in any case.
    bool addFrameUnbuffered(AVFrame& frame, u32 now);
    Fetch getFrameToDecode(AVFrame& out, u32 now) override;
    /// Takes over the picture's payload in any case; false for a repeated decode index.
    bool addDecodedFrame(AVFrame& picture, u32 now);
    /// The next picture, if it is due. Its payload passes to the caller.
    std::optional<AVFrame> getFrameToRender(u32 now);

    void onFrameDecoded(AVFrame& frame, u32 now) override;
    void onFramePlaying(AVFrame& frame, u32 now) override;
    void onFramePlayed(u32 now);
    void clearDecodedFrames() override;
    /// The decoder refused a frame.
    void onDecodeFailed();
    /// A frame interval passed with nothing to decode.
    void addDecodeFailure();
    void addDecodeUse(u32 ms);

    /// The id of the frame that will be decoded `aheadMs` after `at`; 0 when that is unknown.
    u32 estimateDecodeFrameId(u32 aheadMs, u32 at) const;
    ListStatus getRawStatus() const { return getStatus(m_rawFrames); }
    ListStatus getPendingStatus() const { return getStatus(m_pendingFrames); }
    u32 getPendingDuration() const { return getPendingStatus().m_durationMs; }
    /// Pictures from this presentation stamp on play by the normal delta; 0 until it is known.
    u32 getFirstKeyPts() const { return m_firstKeyPts; }
    u32 getHardDecodeInterval() const override;
    /// How long, in ms, a frame that is not whole or cannot be decoded yet may still play: what
    /// the parser assembles and what waits to be decoded is given up after that.
    u32 getPlayableMs() const;
    double getFrameRate() const override { return m_frameRate.getFrameRate(); }

    VideoJitterBuffer& getVideoJitterBuffer() const;
    VideoFrameRateCalc& getFrameRateCalc() { return m_frameRate; }
    const VideoFrameRateCalc& getFrameRateCalc() const { return m_frameRate; }
    const VideoDecodeDiscard& getDecodeDiscard() const { return m_discard; }
    VideoRenderWatch& getRenderWatch() { return m_renderWatch; }

private:
    /// The frames of one period of the loss report. Frames of the fast start are not counted.
    struct FrameCounts {
        u32 m_accepted = 0;
        u32 m_lost = 0;
        u32 m_discarded = 0;
        u32 m_failed = 0;
    };

    /// Everything that `reset` returns to its initial value.
    struct Progress {
        u32 m_newestKeyId = 0;
        u32 m_newestTrackedId = 0;  ///< Frames up to it have been counted as seen or as lost.
        u32 m_lastDecodeStamp = 0;
        u32 m_lastReadyLogStamp = 0;

        u32 m_floorPeriodStart = 0;
        u32 m_lossPeriodStart = 0;
        u32 m_statusPeriodStart = 0;
        FrameCounts m_counts;
        u32 m_lossReportCount = 0;
        u32 m_maxDecodedQueue = 0;
    };

    /// When a period of at least `lengthMs` has ended, starts the next and gives the elapsed ms.
    /// The first call only starts a period.
    static std::optional<u32> endPeriod(u32& periodStart, u32 lengthMs, u32 now);

    u32 getRawLimit() const override;
    void onOutdatedFrame() override;
    void onRawFramePushed(const AVFrame& frame, u32 now) override;
    void onRawFrameDropped(AVFrame& frame) override;
    void onPendingFramePushed(const AVFrame& frame, u32 now) override;
    void onPendingChanged() override;
    void onFrameReady(const AVFrame& frame, Outcome outcome, u32 now) override;
    void clearAllFrames() override;
    void updateJitterFloor(u32 now);
    ListStatus getStatus(const FrameList& list) const;

    std::optional<AVFrame> getVideoFrameToDecode(u32 now);
    std::optional<AVFrame> getFrameAfterGap(const AVFrame& first, u32 now);
    std::optional<AVFrame> continueAt(u32 frameId);
    void updateNoRaslFlag(const AVFrame& frame);
    bool checkDiscard(AVFrame& frame, u32 now);
    void discardFrame(AVFrame& frame, u32 now);
    void acceptFrame(const AVFrame& frame, u32 now);
    void updateDecodePosition(const AVFrame& frame, u32 now);
    void checkCaptureStamp(const AVFrame& frame);
    void trackFrameLoss(u32 frameId, u32 now);

    void notifyFrameLoss(u32 now);
    void notifyNewReport(u32 discardedCount) const;
    void logDecodeStatus(u32 now);

    VideoPlayStatics& playStatics() const;
    FirstVideoStatics& firstVideoStatics() const;

    VideoPlayout& m_playout;
    VideoFrameRateCalc m_frameRate;
    VideoDecodeDiscard m_discard;
    KeyFrameTracker m_keyFrames;
    DecodedFrameList m_decodedFrames;
    VideoRenderWatch m_renderWatch;

    Progress m_progress;
    std::atomic<u32> m_firstKeyPts = 0;
    u32 m_newestAcceptedId = 0;
    u32 m_lastCaptureStamp = 0;
    bool m_skipRaslFrames = false;
};

}  // namespace VXMediaTrans
