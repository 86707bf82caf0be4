#include "video/link/video_rto_calculator.h"

#include <algorithm>

#include "foundation/stats/rtt_estimator.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

/// How far the deviation term stays above the deviation itself.
constexpr u32 kMinMarginMs = 60;
constexpr u32 kMaxMarginMs = 600;

}  // namespace

void VideoRtoCalculator::update(u32 rttMs, const VideoProxyConfig& config) {
    if (rttMs == kNoSample) {
        return;
    }
    const double firstFactor = config.rtoRatio66();
    const double secondFactor = config.rtoRatio67();

    std::lock_guard lock(m_mutex);
    if (m_srtt == 0) {
        m_srtt = rttMs;
        m_rttVar = rttMs / 2;
    } else {
        const u32 deviation = std::max(rttMs, m_srtt) - std::min(rttMs, m_srtt);
        m_srtt = smoothRtt(m_srtt, rttMs);
        m_rttVar = smoothRtt(m_rttVar, deviation);
    }
    m_rto = rto(firstFactor);
    m_rto2 = rto(secondFactor);
}

u32 VideoRtoCalculator::getRto() const {
    std::lock_guard lock(m_mutex);
    return m_rto;
}

u32 VideoRtoCalculator::getRto2() const {
    std::lock_guard lock(m_mutex);
    return m_rto2;
}

u32 VideoRtoCalculator::getSrtt() const {
    std::lock_guard lock(m_mutex);
    return m_srtt;
}

u32 VideoRtoCalculator::calcRto(const VideoProxyConfig& config) const {
    const double factor = config.rtoRatio66();
    std::lock_guard lock(m_mutex);
    return varTerm(factor);
}

u32 VideoRtoCalculator::calcRto2(const VideoProxyConfig& config) const {
    const double factor = config.rtoRatio67();
    std::lock_guard lock(m_mutex);
    return varTerm(factor);
}

u32 VideoRtoCalculator::varTerm(double factor) const {
    const double deviation = m_rttVar;
    const double term =
        std::clamp(deviation * factor, deviation + kMinMarginMs, deviation + kMaxMarginMs);
    return static_cast<u32>(term);
}

u32 VideoRtoCalculator::rto(double factor) const {
    return m_srtt == 0 ? kInitialRtoMs : m_srtt + varTerm(factor);
}

}  // namespace VXMediaTrans
