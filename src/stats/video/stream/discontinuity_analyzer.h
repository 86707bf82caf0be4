#pragma once

#include <optional>
#include <set>

#include "stats/video/metrics.h"

namespace VXMediaTrans {

class VideoPlayout;

/// Names the stage that made a stream stutter, from the figures of its quality report, and tells
/// the host. Transport thread only.
class DiscontinuityAnalyzer {
public:
    enum Reason : u32 {
        kTooFewFrames = 1,
        kNetworkJitter = 2,
        kCaptureStampJump = 4,
        kSoftDecodeSlow = 5,
        kHardDecodeSlow = 6,
        kRenderSlow = 8,
        kFrameErrors = 9,
        kSliceTimeouts = 10,
        kSliceErrors = 11,
        kFrameLate = 12,
        kUnknown = 13,
    };

    /// One quality report.
    struct Period {
        const Metrics& primary;
        const std::set<u32>& badFrameIds;
        const std::set<u32>& lateFrameIds;
        u32 now = 0;
        u32 cdnRttMs = 0;
        u64 notifyValue = 0;  ///< This and the kind go back to the host with the verdict.
        u32 notifyKind = 0;
    };

    explicit DiscontinuityAnalyzer(VideoPlayout& playout) : m_playout(playout) {}

    /// What the host says of its decoder and its renderer: 1 running, 2 paused.
    void setDecodeStatus(u32 status) { m_decoder.set(status); }
    void setRenderStatus(u32 status) { m_renderer.set(status); }

    void AnalyzeDiscontinuityAndReport(const Period& period);

private:
    /// A stage that the host has paused is not slow, nor is it in the period in which it resumed.
    class HostStage {
    public:
        void set(u32 status);
        bool takeExcuse();

    private:
        u32 m_status = 0;
        bool m_backToNormal = false;
    };

    std::optional<Reason> blameCdn(const Period& period) const;
    Reason blameStage(const Period& period, std::optional<u32> lengthMs);
    bool isRecvFrameTooLate(const Period& period) const;
    bool isRecvFrameEnough(const Metrics& primary, u32 lengthMs) const;
    bool isDecodeEnough(const Metrics& primary, u32 lengthMs) const;
    bool isHardDecodeEnough(const Metrics& primary, u32 lengthMs);
    bool isRenderEnough(const Metrics& primary);
    Reason logged(Reason reason, const char* name) const;
    u32 frameRate() const;

    VideoPlayout& m_playout;
    HostStage m_decoder;
    HostStage m_renderer;
    std::optional<u32> m_lastReportTime;
};

}  // namespace VXMediaTrans
