#pragma once

#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoProxyConfig;

/// Smooths the round-trip time of one video link and derives two retransmission timeouts from it,
/// each with its own factor from the proxy's configuration. All figures are milliseconds.
/// Fed on the transport thread and read on the media-task thread too.
class VideoRtoCalculator {
public:
    /// The sample that stands for "not measured".
    static constexpr u32 kNoSample = 0xffffffff;

    void update(u32 rttMs, const VideoProxyConfig& config);

    u32 getRto() const;
    u32 getRto2() const;
    /// 0 until the first sample.
    u32 getSrtt() const;

    /// The deviation term alone, with the first or the second factor as configured now.
    u32 calcRto(const VideoProxyConfig& config) const;
    u32 calcRto2(const VideoProxyConfig& config) const;

private:
    static constexpr u32 kInitialRtoMs = 150;
    static constexpr u32 kInitialDeviationMs = 10;

    u32 varTerm(double factor) const;
    u32 rto(double factor) const;

    mutable std::mutex m_mutex;
    u32 m_srtt = 0;
    u32 m_rttVar = kInitialDeviationMs;
    u32 m_rto = kInitialRtoMs;
    u32 m_rto2 = kInitialRtoMs;
};

}  // namespace VXMediaTrans
