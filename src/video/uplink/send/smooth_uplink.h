#pragma once

#include "foundation/stats/value_accumulator.h"

namespace VXMediaTrans {

class VideoPublisher;

/// Decides how many packets a second the paced policies may send: what the bitrate and frame rate
/// need, corrected every four seconds so that 10 to 600 ms of packets stay queued.
class SmoothUplink {
public:
    struct Pacing {
        double m_intervalMs;
        double m_packets;
    };

    explicit SmoothUplink(const VideoPublisher& publisher);

    u32 getBaseSendNum() const;
    Pacing getPacing() const;

    void updateSendNum();
    /// `keepsLead`: a send number above the target stays, and so does the window.
    void reset(bool keepsLead);
    void onQueued(u32 count, u32 now);

private:
    u32 getTargetSendNum() const;
    void restartWindow();
    void increase(u32 average);
    void decrease(u32 average);

    const VideoPublisher& m_publisher;
    u32 m_sendNum = 0;
    ValueAccumulator m_queueLengths;
    u32 m_expectedLength = 0;
    u32 m_windowStart = 0;
};

}  // namespace VXMediaTrans
