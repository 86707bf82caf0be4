#pragma once

#include <optional>

#include <vxmediatrans/av_frame.h>

#include "stats/report/distribution_logger.h"

namespace VXMediaTrans {

class JitterBuffer;

/// Writes the diagnostic lines of one jitter buffer. Every operation takes that buffer's lock.
class JitterTraceLogger {
public:
    explicit JitterTraceLogger(const JitterBuffer& buffer);

    /// Logs the first frame, and the first one after a long silence.
    void logRecvRaw(const AVFrame& frame);
    void logEraseRaw(const AVFrame& frame) const;
    void onJitter(u32 jitterMs, bool accepted);
    void traceInFrame(u32 frameId, bool isFast, u32 now);
    /// Closes the trace of the fast or of the normal frames until the next `reset`.
    void traceEnd(bool isFast, u32 now);
    void logFrameOut(u32 frameId, bool isFast, u32 recvStamp, u32 now);
    void reset();

private:
    /// The terms of the play-out delay.
    struct Delay {
        u32 m_decodeDelta = 0;
        u32 m_beforeHand = 0;
        u32 m_externalJitter = 0;

        u32 total() const { return m_decodeDelta + m_externalJitter - m_beforeHand; }
    };

    /// Transit differences since the last trace line; 0 stands for none.
    struct JitterRange {
        u32 m_smallestAccepted = 0;
        u32 m_largestAccepted = 0;
        u32 m_largestSeen = 0;
    };

    void logFrame(const char* action, const AVFrame& frame) const;
    void printTraceLine(const char* type, const char* value, bool isFast, u32 now);
    void traceDecodeDeltaChange();
    void logDelayChange(const Delay& last, const Delay& current) const;

    const JitterBuffer& m_buffer;
    DistributionLogger m_fastFrames;
    DistributionLogger m_normalFrames;
    JitterRange m_jitterRange;
    Delay m_lastDelay;
    std::optional<u32> m_lastRecvStamp;
    u32 m_loggedFramesOut = 0;
};

}  // namespace VXMediaTrans
