#include "audio/audio_manager.h"

#include <vxmediatrans/events/audio.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_stat_holder.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/stats/rtt_estimator.h"
#include "stats/report/first_audio_statics.h"
#include "video/downlink/sync/multi_audio_syncer.h"

namespace VXMediaTrans {

void AudioManager::create() {
    if (s_instance == nullptr) {
        s_instance = new AudioManager;
    }
}

void AudioManager::release() {
    delete s_instance.load();
    s_instance = nullptr;
}

AudioManager::AudioManager()
    : m_statHolder(std::make_unique<AudioStatHolder>()),
      m_rttEstimator(std::make_unique<RttEstimator>()),
      m_configManager(std::make_unique<AudioConfigManager>(*this)),
      m_multiAudioSyncer(std::make_unique<MultiAudioSyncer>()) {
    // TODO(audio-downlink): AudioFrameManager::createInstance().
}

AudioManager::~AudioManager() {
    // TODO(audio-downlink): AudioFrameManager::releaseInstance().
}

void AudioManager::onJoinChannel() {
    checkAudioPlayMode();
    onStartMedia();
}

void AudioManager::onLeaveChannel() {
    sendLeaveStatics();
    stop();
}

void AudioManager::onStartMedia() {
    const u32 now = host::tickCount();
    m_statHolder->getFirstAudioStatics().startNew(now);
    // TODO(audio-downlink): AudioStatics sets its three start times to now.
}

void AudioManager::stop() {
    logMessage(kLogInfo, "audio manager stop");
    m_rttEstimator->reset();
    m_statHolder->reset();
    // TODO(audio-downlink): AudioPacketHandler::stop().

    // TODO(audio-downlink): AudioDecodedFrameMgr::clearAllSpeakers(); AudioPullPlay deletes all its
    // play handles; AudioFrameManager::clear().

    // TODO(probing): AudioProxyDetect stops its detection and its timer.
}

void AudioManager::onTimer(u32 tick, u32 now) {
    m_configManager->logSwitchParams(tick);
    // TODO(audio-downlink): AudioStatics' periodic accounting at now (not a leave).

    // TODO(audio-downlink): AudioPacketHandler::onTimer(tick, now).
    m_statHolder->onTimer(tick, now);
    // TODO(audio-downlink): AudioFrameManager::onTimer(tick); AudioDecodedFrameMgr::onTimer(tick,
    // now); AudioDisableUserList::onTimer(tick).
}

void AudioManager::onMediaCycle([[maybe_unused]] u32 now) {
    // TODO(audio-downlink): AudioPacketHandler lets every receiver run its cycle with now; then
    // AudioDLLinkStatus::reportStatus(now).
}

void AudioManager::onAppBackground(bool /*background*/) {
    // TODO(audio-downlink): AudioStatics audio error 30; AudioPacketHandler passes the flag on.
}

void AudioManager::onAutoLowLatencySwitch() {
    // TODO(audio-downlink): set AudioStatics' mark of an automatic low-latency switch.
}

void AudioManager::onAutoLowLatencyEvent(bool /*on*/) {
    checkAudioPlayMode();
    // TODO(audio-downlink): AudioFrameManager, then AudioPullPlay's reset-all, take the value.
}

void AudioManager::enableFastHighQualityMode(bool enable) {
    if (enable) {
        m_statHolder->getFirstAudioStatics().updateFastHighPlayMode(1);
    }
    // TODO(audio-downlink): AudioFrameManager takes the flag.
}

void AudioManager::clearAudioReceivers() {
    // TODO(audio-downlink): AudioPacketHandler::deleteAllAudioReceivers(); AudioDecodedFrameMgr::
    // clearAllSpeakers(); AudioPullPlay deletes all its play handles; AudioStatics audio error 31.
}

void AudioManager::switchAudioMute(bool /*mute*/, bool /*fromApp*/, u32 /*stamp*/) {
    // TODO(audio-downlink): AudioPacketHandler passes the switch to its AudioSwitch and to every
    // receiver; then AudioStatics audio error 15 when muted, else 16.
}

void AudioManager::setReceiverValue(u32 /*value*/) {
    // TODO(audio-downlink): AudioPacketHandler passes the value to every receiver.
}

void AudioManager::checkAudioPlayMode() {
    constexpr u8 kPushPlay = 0;
    VXUserInfo& user = *VXUserInfo::instance();
    const bool wasPull = user.getAudioPlayMode() != kPushPlay;
    user.setAudioPlayMode(kPushPlay);
    if (wasPull) {
        logMessage(kLogInfo, "media manager meet audio play mode switch.(%s)", "pull >> push");
        host::deliver(AudioPlayModeEvent{});
    }
}

void AudioManager::sendLeaveStatics() {
    logMessage(kLogInfo, "audio manager sendLeaveStatics");
    // TODO(audio-downlink): at host::tickCount(), AudioStatics closes its periods and sends the
    // reports that are due; then AudioPacketHandler lets every receiver close its statistics.
    m_statHolder->getFirstAudioStatics().onLeaveChannel();
}

}  // namespace VXMediaTrans
