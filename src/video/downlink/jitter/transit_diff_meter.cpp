/*
 * Measures delay variation by comparing, for a frame and the one before it in capture order, the
 * step in receive time with the step in capture time; a constant offset between the two clocks
 * cancels out.
 */
#include "video/downlink/jitter/transit_diff_meter.h"

#include <algorithm>

namespace VXMediaTrans {
namespace {

constexpr u32 kMinFrames = 3;
constexpr u32 kMaxFrames = 1200;

}  // namespace

u32 TransitDiffMeter::measure(u32 captureStamp, u32 recvStamp, u32 frameId) {
    const auto added = m_frames.insert(
        {.m_captureStamp = captureStamp, .m_recvStamp = recvStamp, .m_frameId = frameId});

    u32 difference = 0;
    if (added != m_frames.end() && added != m_frames.begin() && m_frames.size() >= kMinFrames) {
        const FrameBufferInfo& previous = *std::prev(added);
        const u32 recvStep = recvStamp - previous.m_recvStamp;
        const u32 captureStep = captureStamp - previous.m_captureStamp;
        // Steps of 50 ms received and 33 ms captured differ by 17.
        difference = std::max(recvStep, captureStep) - std::min(recvStep, captureStep);
    }
    if (m_frames.size() > kMaxFrames) {
        m_frames.popFront();
    }
    return difference;
}

}  // namespace VXMediaTrans
