#pragma once

#include <mutex>

#include "foundation/thread/timer_handler.h"
#include "stats/video/metrics.h"

namespace VXMediaTrans {

class VideoAppManager;

/// Follows the opening of one CDN or P2P stream up to its first picture: tells the host of each
/// stage, and reports the load time and whether the picture came within five and ten seconds.
/// Stamps are on the module's 64-bit clock.
///
/// The transport, decode and media-task threads set stamps, and may do so under locks of their
/// own: the lock here guards the stamps and is not held while anybody is called. Reports that need
/// the stream's description wait for the timer, which runs on the transport thread.
class VideoStageStatics {
public:
    /// Kinds of setDecodeFrameStamp.
    static constexpr u32 kKeyFrameReceived = 0;
    static constexpr u32 kKeyFrameAtDecoder = 1;

    VideoStageStatics(VideoAppManager& app, u64 streamId);

    /// Starts over for another attempt at the same stream.
    void clear();
    /// Sends what is outstanding and ends the timer, after which any thread may destroy the
    /// object. Transport thread only.
    void stop();

    void setFlvTime(u64 stamp, u32 lineIndex);
    void setCdnParseBeginTime(u64 stamp);
    void setCdnParseEndTime(u64 stamp);
    void setflvCdnIp(u32 ip);
    void setConnectedTime(u64 stamp);
    void setHeaderCompleteTime(u64 stamp);
    void setFlvHeader200(u64 stamp);
    void setFlvHeader302(u64 stamp);
    /// Any other `kind` than the two above only goes to the host, as the stage.
    void setDecodeFrameStamp(u32 kind, u64 stamp);
    void setFirstIFrameInJitterTime(u64 stamp);
    void setFirstFrameOutJitterTime(u64 stamp);
    /// Has the load time reported too.
    void setFirstFrameRenderTime(u64 stamp);

private:
    struct Stamps {
        u64 opened = 0;
        u32 lineIndex = 0;
        u64 keyFrameReceived = 0;
        u64 keyFrameAtDecoder = 0;
        u64 resolveBegin = 0;
        u64 resolveEnd = 0;
        u32 cdnIp = 0;
        u64 connected = 0;
        u64 headerComplete = 0;
        u64 httpOk = 0;
        u64 httpRedirect = 0;
        u64 keyFrameBuffered = 0;
        u64 frameLeftBuffer = 0;
        u64 rendered = 0;
        bool stagesDue = false;
        bool loadTimeDue = false;
    };

    Stamps snapshot() const;
    void reach(u64 Stamps::*field, u32 stage, u64 stamp);
    void notifyStage(u32 stage, u64 stamp) const;
    void logHeader(const char* status, u64 stamp) const;

    // On the transport thread
    void sendDueReports();
    void sendStageStatics(const Stamps& at) const;
    void reportVideoStageLoadTime(const Stamps& at) const;
    void checkLoadTime(const Stamps& at);
    void checkNoPicture();
    void reportNoPicture5s(u32 value, bool p2p, bool hasUiBegin);
    void reportNoPicture10s(u32 value, bool p2p, bool hasUiBegin);
    void sendNotify(const Metrics& values, bool hasUiBegin) const;
    u64 uiBegin() const;
    bool isP2P() const;

    VideoAppManager& m_app;
    const u64 m_streamId;
    mutable std::mutex m_lock;
    Stamps m_stamps;
    bool m_loadTimeReported = false;
    bool m_noPicture5sReported = false;
    bool m_noPicture10sReported = false;
    TimerBinding m_timer;
};

}  // namespace VXMediaTrans
