#pragma once

#include <map>

#include "foundation/counters.h"

namespace VXMediaTrans {

/// The counters of one FLV pull. The transport thread writes them; `fill` may run on any thread.
class FlvRecvStatics {
public:
    /// Notes that the connection is alive at `now`.
    void touch(u32 now);
    /// When it last was; 0 for never.
    u32 lastData() const { return m_lastDataStamp; }
    /// The pull has ended: the no-data check rests until the next connect or body piece.
    void forgetLastData() { m_lastDataStamp = 0; }

    void setProxyCodeRate(u32 codeRate);
    void addVideoFrame(u32 length, u32 now);
    void addAudioFrame();

    u32 videoFramesSinceCheck() const { return m_videoFramesSinceCheck; }
    u32 audioFramesSinceCheck() const { return m_audioFramesSinceCheck; }
    void clearFrameCounts();

    /// For a new connection. The bitrate, the total bytes and the audio frames go on.
    void reset();

    /// Adds the amounts since the last call to the two maps of a quality report.
    void fill(std::map<u32, u32>& values, std::map<u32, u32>& dimensions);

    TakeCounter<> m_connectFailures;
    TakeCounter<> m_reconnectLimitHits;
    TakeCounter<> m_alignCount;
    TakeCounter<> m_videoStampFixes;
    TakeCounter<> m_audioStampFixes;
    TakeCounter<> m_bodyBytes;
    TakeCounter<> m_totalBytes;  ///< With the response headers.

private:
    void updateBitrate(u32 length, u32 now);

    std::atomic<u32> m_proxyCodeRate = 0;
    TakeCounter<> m_audioFrames;

    u32 m_lastDataStamp = 0;
    u32 m_videoFramesSinceCheck = 0;
    u32 m_audioFramesSinceCheck = 0;
    u64 m_bitrateBytes = 0;
    u32 m_bitrateWindowStart = 0;
};

}  // namespace VXMediaTrans
