#include "audio/audio_stat_holder.h"

#include "audio/audio_uplink_statics.h"
#include "audio/downlink/report/audio_statics.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {

AudioStatHolder::AudioStatHolder()
    : m_audioStatics(std::make_unique<AudioStatics>()),
      m_firstAudioStatics(std::make_unique<FirstAudioStatics>()),
      m_uplinkStatics(std::make_unique<AudioUplinkStatics>()) {}

AudioStatHolder::~AudioStatHolder() = default;

void AudioStatHolder::onTimer(u32 tick, u32 now) {
    m_audioStatics->onTimer(now);
    m_firstAudioStatics->checkTimeout(now);
    m_uplinkStatics->onTimer(tick, now);
    // TODO(audio-downlink): AudioDLLinkStatus::logStatus(tick, now).
}

void AudioStatHolder::reset() {
    m_audioStatics->reset();
    // TODO(audio-downlink): AudioDLLinkStatus::reset().

    // TODO(probing): AudioMediaPing::reset().
    m_firstAudioStatics->reset();
}

}  // namespace VXMediaTrans
