/*
 * Gathers counts and extremes for one audio stream and hands them out on request, each take
 * restarting what it returns. Plain counters are added to without the lock, while values that must
 * change together, such as the jitter range and the decode times, are kept under it. The frame
 * quality is not taken by a caller: it goes to the log by itself after a fixed number of frames.
 */
#include "audio/downlink/playout/audio_quality_statics.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/av_frame.h>

#include "foundation/host.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSlowDecodeMs = 20;
constexpr u32 kFramesPerQualityLine = 1000;

}  // namespace

AudioQualityStatics::AudioQualityStatics() : m_lastRawFrameTime(host::tickCount()) {}

void AudioQualityStatics::onRawFrame(bool isSpeech, u32 now) {
    m_lastRawFrameTime = now;
    (isSpeech ? m_rawSpeech : m_rawSilence).add();
}

void AudioQualityStatics::addDecodeTime(u32 ms) {
    const std::lock_guard lock(m_lock);
    m_decodeTime.add(ms);
    m_slowDecodes += ms >= kSlowDecodeMs ? 1 : 0;
}

void AudioQualityStatics::addJitterSample(u32 jitterMs) {
    const std::lock_guard lock(m_lock);
    u32& smallest = m_jitter.m_smallest;
    // Zero stands for no sample yet, so a jitter of 0 is replaced by the next one: 0, 30 and 10
    // leave a smallest value of 10.
    smallest = smallest == 0 ? jitterMs : std::min(smallest, jitterMs);
    m_jitter.m_largest = std::max(m_jitter.m_largest, jitterMs);
}

void AudioQualityStatics::updateMaxRawFrames(u32 count) {
    const std::lock_guard lock(m_lock);
    m_maxRawFrames = std::max(m_maxRawFrames, count);
}

void AudioQualityStatics::countFrameQuality(u8 origin) {
    std::unique_lock lock(m_lock);
    // A frame of some other origin adds to the total alone, so the three parts need not sum to it.
    m_quality.m_normal += origin == 0 ? 1 : 0;
    m_quality.m_fec += origin == AVFrame::kRecoveredByFec ? 1 : 0;
    m_quality.m_resent += origin == AVFrame::kResent ? 1 : 0;
    if (++m_quality.m_total == kFramesPerQualityLine) {
        const Quality quality = std::exchange(m_quality, {});
        // The full block is copied out and restarted under the lock, which is then freed so that
        // other threads need not wait for the log.
        lock.unlock();
        logQuality(quality);
    }
}

void AudioQualityStatics::logQuality(const Quality& quality) {
    const double total = quality.m_total;
    logMessage(kLogInfo,
               "audioQuality total:%u, normal:%u, fec:%u, resend:%u netLoss:[%u,%u] Ratio[normal "
               "%.3f resend %.3f fec:%.3f netLoss:%.3f]  ",
               quality.m_total, quality.m_normal, quality.m_fec, quality.m_resent,
               quality.m_netLossEvents, quality.m_netLostFrames, quality.m_normal / total,
               quality.m_resent / total, quality.m_fec / total, quality.m_netLostFrames / total);
}

void AudioQualityStatics::addNetLoss(u32 frames) {
    const std::lock_guard lock(m_lock);
    // Losses do not move the total, so they wait for the line that the arriving frames bring
    // about.
    m_quality.m_netLostFrames += frames;
    ++m_quality.m_netLossEvents;
}

void AudioQualityStatics::resetPullCounters() {
    const std::lock_guard lock(m_lock);
    m_maxRawFrames = 0;
    m_jitter = {};
    m_pullPlayed.reset();
}

AudioQualityStatics::FrameCounts AudioQualityStatics::takeFrameCounts() {
    // The counters are taken one after another without a common lock, so a frame counted meanwhile
    // may appear in one and not yet in another.
    return {m_rawSpeech.take(), m_rawSilence.take(), m_pending.take(), m_ready.take()};
}

AudioQualityStatics::DecodeCounts AudioQualityStatics::takeDecodeCounts() {
    return {m_decoded.take(), m_countDiff.take(), m_notPlaying.take(), m_decoderNotReady.take(),
            m_playing.take()};
}

AudioQualityStatics::JitterRange AudioQualityStatics::takeJitterRange() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_jitter, {});
}

AudioQualityStatics::DecodeTime AudioQualityStatics::takeDecodeTime() {
    const std::lock_guard lock(m_lock);
    // Both are taken under one lock and so cover the same decodes.
    return {std::exchange(m_decodeTime, {}).average(), std::exchange(m_slowDecodes, 0)};
}

u32 AudioQualityStatics::takeMaxRawFrames() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_maxRawFrames, 0);
}

}  // namespace VXMediaTrans
