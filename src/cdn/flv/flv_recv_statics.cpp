/*
 * Gathers the figures of a pull and passes them on in two ways: `fill` drains the counters into a
 * quality report, while the video bitrate goes straight to the runtime info store each time its
 * window closes. The frame counts since the last check take neither way and grow until
 * `clearFrameCounts` or `reset`.
 */
#include "cdn/flv/flv_recv_statics.h"

#include "core/media_manager.h"
#include "core/state/runtime_info_store.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kBitrateWindowMs = 3000;
constexpr double kBitsPerKilobit = 1024;

enum QualityValueKey : u32 {
    kIsFlv = 381,
    kAlignCount = 382,
    kVideoStampFixes = 383,
    kAudioStampFixes = 384,
    kReconnectLimitHits = 385,
    kConnectFailures = 386,
    kBodyBytes = 411,
    kAudioFrames = 412,
    kTotalBytes = 414,
    kIsP2p = 913,
};
constexpr u32 kCodeRateDimension = 6;

}  // namespace

void FlvRecvStatics::touch(u32 now) {
    m_lastDataStamp = now;
}

void FlvRecvStatics::setProxyCodeRate(u32 codeRate) {
    logMessage(kLogInfo, "%s set proxy codeRate %u", LogTag::kFlv, codeRate);
    m_proxyCodeRate = codeRate;
}

void FlvRecvStatics::addVideoFrame(u32 length, u32 now) {
    updateBitrate(length, now);
    ++m_videoFramesSinceCheck;
}

void FlvRecvStatics::addAudioFrame() {
    m_audioFrames.add();
    ++m_audioFramesSinceCheck;
}

void FlvRecvStatics::clearFrameCounts() {
    m_videoFramesSinceCheck = 0;
    m_audioFramesSinceCheck = 0;
}

void FlvRecvStatics::reset() {
    for (TakeCounter<>* counter : {&m_connectFailures, &m_reconnectLimitHits, &m_alignCount,
                                   &m_videoStampFixes, &m_audioStampFixes, &m_bodyBytes}) {
        counter->reset();
    }
    m_proxyCodeRate = 0;
    m_lastDataStamp = 0;
    clearFrameCounts();
}

void FlvRecvStatics::updateBitrate(u32 length, u32 now) {
    m_bitrateBytes += length;
    // 0 means that no window is open yet; the first frame opens one, and its own bytes already
    // count.
    if (m_bitrateWindowStart == 0) {
        m_bitrateWindowStart = now;
    }
    const u32 elapsedMs = now - m_bitrateWindowStart;
    // The unsigned difference turns huge if `now` lies before the window's start, hence the order
    // test beside it. At exactly 3000 ms the window stays open.
    if (!seqNewer(now, m_bitrateWindowStart) || elapsedMs <= kBitrateWindowMs) {
        return;
    }
    // Divides by the real elapsed time, as a window closes only when a frame comes: 512000 bytes
    // in 4000 ms are 1024000 bits per second, stored as 1000.
    const double bitsPerSecond = static_cast<double>(m_bitrateBytes) * 8 * 1000 / elapsedMs;
    MediaManager::instance()->getRuntimeInfoStore()->set(
        RuntimeInfoKey::kFlvRecvKbps,
        static_cast<u32>(std::llround(bitsPerSecond / kBitsPerKilobit)));
    m_bitrateBytes = 0;
    m_bitrateWindowStart = now;
}

void FlvRecvStatics::fill(std::map<u32, u32>& values, std::map<u32, u32>& dimensions) {
    // Read without being drained, so the code rate repeats in every report until it is set anew or
    // reset.
    dimensions[kCodeRateDimension] = m_proxyCodeRate;
    values[kIsFlv] = 1;
    values[kIsP2p] = 0;
    values[kAlignCount] = m_alignCount.take();
    values[kVideoStampFixes] = m_videoStampFixes.take();
    values[kAudioStampFixes] = m_audioStampFixes.take();
    values[kReconnectLimitHits] = m_reconnectLimitHits.take();
    values[kConnectFailures] = m_connectFailures.take();
    values[kBodyBytes] = m_bodyBytes.take();
    values[kAudioFrames] = m_audioFrames.take();
    values[kTotalBytes] = m_totalBytes.take();
}

}  // namespace VXMediaTrans
