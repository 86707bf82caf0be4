/*
 * Queues volume sets by stamp and releases each once its age reaches the render delta. Draining
 * starts at the smallest stamp and stops at the first set that is not due.
 */
#include "video/downlink/subscribe/mix_audio_vol_notify.h"

#include <utility>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxEntries = 30000;
constexpr u32 kLogIntervalMs = 3000;

}  // namespace

void MixAudioVolNotify::pushMixAudioVol(u32 stamp, Volumes volumes) {
    m_volumes[stamp] = std::move(volumes);
    if (m_volumes.size() > kMaxEntries) {
        // Drops the smallest stamp, so the map stays bounded if nobody drains it.
        m_volumes.erase(m_volumes.begin());
    }
}

std::vector<MixAudioVolNotify::Volumes> MixAudioVolNotify::obtainNotifyMixAudioVol(u32 now) {
    std::vector<Volumes> due;
    while (!m_volumes.empty()) {
        const u32 delta = now - m_volumes.begin()->first;
        // With a render delta of 1000, a set stamped 9200 is 800 old at 10000 and gives -200, so
        // it waits; at 10200 it gives 0 and is released. The signed cast makes "too early"
        // negative.
        const auto overdueMs = static_cast<i32>(delta - m_audioRenderDelta);
        if (now - m_lastLogStamp > kLogIntervalMs) {
            m_lastLogStamp = now;
            logMessage(kLogInfo,
                       "obtainNotifyMixAudioVol audioRenderDelta:%u, mixAudioDelta:%u, diff:%d",
                       m_audioRenderDelta, delta, overdueMs);
        }
        if (m_audioRenderDelta != 0 && overdueMs < 0) {
            break;
        }
        due.push_back(std::move(m_volumes.extract(m_volumes.begin()).mapped()));
    }
    return due;
}

}  // namespace VXMediaTrans
