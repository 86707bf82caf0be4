/*
 * Turns the publisher's bitrate and frame rate into a target packet rate, then corrects the rate
 * in use by how long the send queue stays. Callers report queue lengths through onQueued; once a
 * window is over, its average raises or lowers m_sendNum and becomes the length that the next
 * window is compared with. getPacing turns the current rate into an interval and a packet count,
 * so corrections show at its next call.
 */
#include "video/uplink/send/smooth_uplink.h"

#include <algorithm>

#include "foundation/log.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kUpperBoundMs = 600;
constexpr u32 kLowerBoundMs = 10;
constexpr u32 kWindowMs = 3800;
constexpr u32 kMaxStep = 6;
constexpr u32 kMinSendNum = 100;
constexpr u32 kMinFrameRate = 15;
constexpr u32 kPacketBits = 932 * 8;
constexpr double kMinIntervalMs = 10;

}  // namespace

SmoothUplink::SmoothUplink(const VideoPublisher& publisher) : m_publisher(publisher) {
    restartWindow();
    m_sendNum = getTargetSendNum();
}

u32 SmoothUplink::getBaseSendNum() const {
    return std::max(m_publisher.getFrameRate(), kMinFrameRate) +
           m_publisher.getBitrate() / kPacketBits;
}

u32 SmoothUplink::getTargetSendNum() const {
    const u32 factor = m_publisher.getProxyConfig().bSmoothUplinkDouble() ? 2 : 1;
    return std::max(getBaseSendNum() * factor, kMinSendNum);
}

// The rate starts at no less than kMinSendNum and neither correction takes it below that, so the
// division never meets zero. A rate of 100 gives one packet every 10 ms; 250 would need 4 ms, so
// it becomes 2.5 packets every 10 ms.
SmoothUplink::Pacing SmoothUplink::getPacing() const {
    const double intervalMs = 1000.0 / m_sendNum;
    if (intervalMs >= kMinIntervalMs) {
        return {intervalMs, 1};
    }
    return {kMinIntervalMs, m_sendNum * kMinIntervalMs / 1000};
}

void SmoothUplink::updateSendNum() {
    const u32 old = std::exchange(m_sendNum, getTargetSendNum());
    logMessage(kLogInfo, "%s update video send num %u %u %u %u", LogTag::kSmoothUplink,
               m_publisher.getBitrate(), m_publisher.getFrameRate(), old, m_sendNum);
}

void SmoothUplink::reset(bool keepsLead) {
    if (keepsLead) {
        // Keeping the lead can only raise the rate; the lengths gathered so far still count.
        m_sendNum = std::max(m_sendNum, getTargetSendNum());
    } else {
        updateSendNum();
        restartWindow();
    }
}

void SmoothUplink::restartWindow() {
    // The middle of the two bounds, 305 ms, expressed in packets: a target of 200 gives 610 * 200
    // / 2000 = 61. The product is taken in 64 bits so that a high rate cannot overflow it.
    m_expectedLength =
        static_cast<u32>(u64{kUpperBoundMs + kLowerBoundMs} * getTargetSendNum() / 2000);
    m_queueLengths.reset();
    m_windowStart = 0;
    logMessage(kLogInfo, "%s update remain size %u", LogTag::kSmoothUplink, m_expectedLength);
}

void SmoothUplink::onQueued(u32 count, u32 now) {
    m_queueLengths.add(count);
    // Zero stands for no open window, so the first report after a restart opens one.
    if (m_windowStart == 0) {
        m_windowStart = now;
    }
    if (now - m_windowStart < kWindowMs) {
        return;
    }
    const u32 average = m_queueLengths.average();
    // The time the average queue takes to leave at the current rate: 130 packets at 200 a second
    // are 650 ms, which is above the upper bound.
    const double bufferMs = 1000.0 / m_sendNum * average;
    if (bufferMs > kUpperBoundMs) {
        increase(average);
    } else if (bufferMs < kLowerBoundMs) {
        decrease(average);
    }
    logMessage(kLogInfo, "%s send num %u, size %u %u, buffer %u %.2lf %u", LogTag::kSmoothUplink,
               m_sendNum, m_expectedLength, average, kLowerBoundMs, bufferMs, kUpperBoundMs);
    m_queueLengths.reset();
    m_expectedLength = average;
    m_windowStart = now;
}

void SmoothUplink::increase(u32 average) {
    // A queue that is long but already shrinking needs no higher rate. This also keeps the
    // unsigned subtraction below from wrapping.
    if (average < m_expectedLength) {
        return;
    }
    // The growth of the queue per second: 19 packets more over the window give 19 * 1000 / 3800 =
    // 5. An unchanged length still gives a step of 1.
    const u32 step = std::clamp((average - m_expectedLength) * 1000 / kWindowMs, 1U, kMaxStep);
    const u32 most = 2 * getTargetSendNum();
    m_sendNum = std::min(m_sendNum + step, most);
    logMessage(kLogInfo, "%s smooth increase send num %u %u %u %u %u", LogTag::kSmoothUplink,
               m_sendNum, most, m_expectedLength, average, step);
}

void SmoothUplink::decrease(u32 average) {
    const u32 target = getTargetSendNum();
    // The rate falls by one per window and stops at the target, and only while the queue is not
    // growing.
    if (average <= m_expectedLength && target < m_sendNum) {
        --m_sendNum;
        logMessage(kLogInfo, "%s smooth decrease send num %u %u %u %u", LogTag::kSmoothUplink,
                   m_sendNum, m_expectedLength, average, target);
    }
}

}  // namespace VXMediaTrans
