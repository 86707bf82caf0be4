#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <vxmediatrans/events/video_quality.h>

#include "foundation/counters.h"
#include "foundation/stats/value_accumulator.h"

namespace VXMediaTrans {

class ReportCallbacker;
class VideoPlayout;
struct PlayDelayRecord;

/// One moment on the local clock and on the clock of the stream's server; zeros until known.
ServerTimeSyncEvent readClockSync(const VideoPlayout& playout);

/// Splits the end-to-end delay of an interactive stream into its stages: for the host frame by
/// frame, and as averages and maxima in a heart report of its own.
///
/// Rendered frames come from the decode and media-task threads, the host's records from its own
/// thread, and the rest from the transport thread. One lock guards the maps and the samples.
class VideoPlayDelay {
public:
    using StageStamps = std::map<u8, u32>;

    explicit VideoPlayDelay(VideoPlayout& playout);
    ~VideoPlayDelay();

    void onTimer(u32 tick, u32 now);
    void onFrameRendered(const PlayDelayRecord& record);
    void onServerStageStamps(u32 frameId, const StageStamps& stamps);
    /// The host's completed record of one frame.
    void onTimeQuality(const StageStamps& stamps);

private:
    /// In the order of their report keys.
    enum Stage : u32 {
        kTotal,
        kSignal,
        kCapture,
        kEncode,
        kInSender,
        kUplink,
        kDownlink,
        kWholeLink,
        kInProxy,
        kInViewer,
        kRecvToDecode,
        kDecodeBuffer,
        kDecode,
        kRender,
        kStageCount,
    };
    using StageDelays = std::array<std::optional<u32>, kStageCount>;
    using StageSamples = std::array<ValueAccumulator, kStageCount>;

    struct RenderedFrame {
        u32 capStamp = 0;
        u32 recvStamp = 0;
        u32 decodeStamp = 0;
        u32 decodedStamp = 0;
        u32 drawStamp = 0;
    };

    static constexpr u32 kLogEveryNthFrame = 200;

    static StageDelays computeDelays(const StageStamps& stamps);
    void reportDelays();
    void checkVXStreamDelay();
    ServerTimeSyncEvent readServerMsClock() const;
    StreamDelayEvent::Frame join(u32 frameId, const StageStamps& serverStamps,
                                 const RenderedFrame& frame, u32 clockOffset);

    VideoPlayout& m_playout;
    const std::unique_ptr<ReportCallbacker> m_report;
    EveryNth m_joinLog{kLogEveryNthFrame, EveryNth::Start::kAtNthCall};
    std::mutex m_lock;
    std::map<u32, RenderedFrame> m_renderedFrames;
    std::map<u32, StageStamps> m_serverStamps;
    StageSamples m_afterInput;  ///< Frames that answer a user's input.
    StageSamples m_allFrames;
};

}  // namespace VXMediaTrans
