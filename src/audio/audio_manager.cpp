#include "audio/audio_manager.h"

#include <vxmediatrans/events/audio.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_stat_holder.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_disable_user_list.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/report/audio_statics.h"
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
      m_multiAudioSyncer(std::make_unique<MultiAudioSyncer>()),
      m_pullPlay(std::make_unique<AudioPullPlay>()),
      m_decodedFrames(std::make_unique<AudioDecodedFrameMgr>()),
      m_disabledUsers(std::make_unique<AudioDisableUserList>()) {
    AudioFrameManager::createInstance();
}

AudioManager::~AudioManager() {
    AudioFrameManager::releaseInstance();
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
    m_statHolder->getAudioStatics().setStartTime(now);
}

void AudioManager::stop() {
    logMessage(kLogInfo, "audio manager stop");
    m_rttEstimator->reset();
    m_statHolder->reset();
    // TODO(audio-downlink): AudioPacketHandler::stop().

    m_decodedFrames->clearAllSpeakers();
    m_pullPlay->clearAll();
    AudioFrameManager::instance()->clear();

    // TODO(probing): AudioProxyDetect stops its detection and its timer.
}

void AudioManager::onTimer(u32 tick, u32 now) {
    m_configManager->logSwitchParams(tick);
    m_statHolder->getAudioStatics().checkLinks(now, /*leave=*/false);

    // TODO(audio-downlink): AudioPacketHandler::onTimer(tick, now).
    m_statHolder->onTimer(tick, now);
    AudioFrameManager::instance()->onTimer(tick);
    m_decodedFrames->onTimer(tick, now);
    m_disabledUsers->onTimer(tick);
}

void AudioManager::onMediaCycle([[maybe_unused]] u32 now) {
    // TODO(audio-downlink): AudioPacketHandler lets every receiver run its cycle with now; then
    // AudioDLLinkStatus::reportStatus(now).
}

void AudioManager::onAppBackground(bool /*background*/) {
    m_statHolder->getAudioStatics().addAudioError(AudioErrorType::kAppBackground);
    // TODO(audio-downlink): AudioPacketHandler passes the flag on.
}

void AudioManager::onAutoLowLatencySwitch() {
    m_statHolder->getAudioStatics().onAutoLowLatencySwitch();
}

void AudioManager::onAutoLowLatencyEvent(bool on) {
    checkAudioPlayMode();
    AudioFrameManager::instance()->switchLowLatency(on);
    m_pullPlay->switchAutoLowlate(on);
}

void AudioManager::enableFastHighQualityMode(bool enable) {
    if (enable) {
        m_statHolder->getFirstAudioStatics().updateFastHighPlayMode(1);
    }
    AudioFrameManager::instance()->setEnableFastPlayHightQualityMode(enable);
}

void AudioManager::clearAudioReceivers() {
    // TODO(audio-downlink): AudioPacketHandler::deleteAllAudioReceivers().
    m_decodedFrames->clearAllSpeakers();
    m_pullPlay->clearAll();
    m_statHolder->getAudioStatics().addAudioError(AudioErrorType::kMediaDelete);
}

void AudioManager::switchAudioMute(bool mute, bool /*fromApp*/, u32 /*stamp*/) {
    // TODO(audio-downlink): AudioPacketHandler::onSwitchMute(mute, !fromApp, stamp).
    m_statHolder->getAudioStatics().onMuteSwitch(mute);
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
    const u32 now = host::tickCount();
    m_statHolder->getAudioStatics().checkLinks(now, /*leave=*/true);
    // TODO(audio-downlink): AudioPacketHandler::sendReceiversLeaveStatics(now).
    m_statHolder->getAudioStatics().sendLeaveReports(now);
    m_statHolder->getFirstAudioStatics().onLeaveChannel();
}

}  // namespace VXMediaTrans
