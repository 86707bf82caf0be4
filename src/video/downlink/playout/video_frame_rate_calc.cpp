/*
 * Turns frame ids and capture stamps into a smoothed frame interval, from which the frame rate and
 * the stamps of other frames are derived. A frame is measured against the one before it, and
 * samples far off the average are held back until enough come in a row. B-frames are counted
 * apart, in windows of capture time. One mutex guards all the state; the private methods rely on
 * onFrame holding it.
 */
#include "video/downlink/playout/video_frame_rate_calc.h"

#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr double kMsPerSecond = 1000;
constexpr double kMaxSampleRatio = 20;
/// So many odd samples in a row are a lasting change of the frame rate.
constexpr std::size_t kMaxRejectedSamples = 10;
constexpr double kIntervalInertia = 32;
constexpr double kBFrameRateInertia = 8;
constexpr u32 kBWindowMs = 1000;

double blend(double average, double sample, double inertia) {
    return ((inertia - 1) * average + sample) / inertia;
}

}  // namespace

// 25 gives 40 ms. An implausible rate leaves 0, and the first measured sample is then taken as it
// is.
VideoFrameRateCalc::VideoFrameRateCalc(u32 configuredFrameRate)
    : m_intervalMs(isPlausibleFrameRate(configuredFrameRate) ? kMsPerSecond / configuredFrameRate
                                                             : 0) {}

void VideoFrameRateCalc::reset() {
    const std::lock_guard lock(m_lock);
    m_lastFrameId = 0;
    m_lastCapStamp = 0;
    m_rejectedSamples.clear();
    m_bWindowStart = 0;
    m_bFrameCount = 0;
    m_bFrameRate = 0;
}

void VideoFrameRateCalc::onFrame(u32 frameId, bool isBFrame, u32 capStamp) {
    const std::lock_guard lock(m_lock);
    updateInterval(frameId, capStamp);
    if (isBFrame) {
        countBFrame(capStamp);
    }
}

double VideoFrameRateCalc::getFrameRate() const {
    // getFrameInterval locks by itself; holding m_lock here as well would lock a std::mutex twice.
    const double intervalMs = getFrameInterval();
    return isDoubleEqual(intervalMs, 0) ? 0 : kMsPerSecond / intervalMs;
}

double VideoFrameRateCalc::getBFrameRate() const {
    const std::lock_guard lock(m_lock);
    return m_bFrameRate;
}

double VideoFrameRateCalc::getFrameInterval() const {
    const std::lock_guard lock(m_lock);
    return m_intervalMs;
}

u32 VideoFrameRateCalc::estimateCapStamp(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    if (isDoubleEqual(m_intervalMs, 0)) {
        return kUnknownStamp;
    }
    // The signed difference lets the estimate go back too: with 40 ms and frame 100 at stamp 5000,
    // frame 103 gives 5120 and frame 98 gives 4920.
    const auto framesAhead = static_cast<i32>(frameId - m_lastFrameId);
    return m_lastCapStamp + static_cast<u32>(saturatingCast<i32>(framesAhead * m_intervalMs));
}

void VideoFrameRateCalc::updateInterval(u32 frameId, u32 capStamp) {
    if (m_lastFrameId != 0) {
        // An equal id would divide by zero, and an equal stamp would give an interval of 0.
        if (frameId == m_lastFrameId || capStamp == m_lastCapStamp) {
            return;
        }
        const bool isLater = seqNewer(frameId, m_lastFrameId);
        const double spanMs = isLater ? capStamp - m_lastCapStamp : m_lastCapStamp - capStamp;
        const double frames = isLater ? frameId - m_lastFrameId : m_lastFrameId - frameId;
        addIntervalSample(frameId, capStamp, spanMs / frames);
    }
    m_lastFrameId = frameId;
    m_lastCapStamp = capStamp;
}

void VideoFrameRateCalc::addIntervalSample(u32 frameId, u32 capStamp, double sampleMs) {
    if (isDoubleEqual(m_intervalMs, 0)) {
        m_intervalMs = sampleMs;
        return;
    }
    // At 40 ms, samples from 2 to 800 ms pass, and one of 72 moves the average to 41.
    if (kMaxSampleRatio * m_intervalMs >= sampleMs && kMaxSampleRatio * sampleMs >= m_intervalMs) {
        m_intervalMs = blend(m_intervalMs, sampleMs, kIntervalInertia);
        m_rejectedSamples.clear();
        return;
    }

    m_rejectedSamples.push_back(sampleMs);
    logMessage(kLogInfo, "%s frame rate is valid %.3lf %.3lf, last %u %u, cur %u %u, errorTimes %u",
               LogTag::kVideoRecv, m_intervalMs, sampleMs, m_lastFrameId, m_lastCapStamp, frameId,
               capStamp, static_cast<u32>(m_rejectedSamples.size()));
    // Ten samples of 1000 ms lift an average of 40 to about 301, near enough for the next such
    // sample to pass.
    if (m_rejectedSamples.size() == kMaxRejectedSamples) {
        for (const double rejected : m_rejectedSamples) {
            m_intervalMs = blend(m_intervalMs, rejected, kIntervalInertia);
        }
        m_rejectedSamples.clear();
    }
}

void VideoFrameRateCalc::countBFrame(u32 capStamp) {
    if (m_bWindowStart == 0) {
        m_bWindowStart = capStamp;
    } else if (seqNewer(m_bWindowStart, capStamp)) {
        return;
    }
    ++m_bFrameCount;
    if (capStamp - m_bWindowStart < kBWindowMs) {
        return;
    }
    // The first count is taken whole and later ones are blended in: a rate of 11 and a count of 3
    // give (7 * 11 + 3) / 8 = 10.
    m_bFrameRate = isDoubleEqual(m_bFrameRate, 0)
                       ? m_bFrameCount
                       : blend(m_bFrameRate, m_bFrameCount, kBFrameRateInertia);
    m_bWindowStart = capStamp;
    m_bFrameCount = 0;
}

}  // namespace VXMediaTrans
