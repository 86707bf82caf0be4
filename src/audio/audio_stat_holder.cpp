/*
 * Builds the statistics objects and passes ticks and resets on to them. The two sets differ: the
 * media ping is reset but not ticked here, and the uplink's statistics are ticked but not reset.
 */
#include "audio/audio_stat_holder.h"

#include "audio/audio_uplink_statics.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "audio/link/probing/audio_media_ping.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {

AudioStatHolder::AudioStatHolder()
    : m_audioStatics(std::make_unique<AudioStatics>()),
      m_firstAudioStatics(std::make_unique<FirstAudioStatics>()),
      m_mediaPing(std::make_unique<AudioMediaPing>()),
      m_uplinkStatics(std::make_unique<AudioUplinkStatics>()),
      m_dlLinkStatus(std::make_unique<AudioDLLinkStatus>()) {}

// Defined here because unique_ptr needs the complete types to delete them, and the header only
// declares them.
AudioStatHolder::~AudioStatHolder() = default;

void AudioStatHolder::onTimer(u32 tick, u32 now) {
    m_audioStatics->onTimer(now);
    m_firstAudioStatics->checkTimeout(now);
    m_uplinkStatics->onTimer(tick, now);
    m_dlLinkStatus->logStatus(tick, now);
}

void AudioStatHolder::reset() {
    m_audioStatics->reset();
    m_dlLinkStatus->reset();
    m_mediaPing->reset();
    m_firstAudioStatics->reset();
}

}  // namespace VXMediaTrans
