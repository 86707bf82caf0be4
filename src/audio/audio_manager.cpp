/*
 * Drives the audio objects through a channel's life: joining marks the start time, the timer and
 * the media cycle keep them running, and leaving sends the closing reports before it clears state.
 * The owned objects live from create() to release(), so between channels they are reset and not
 * replaced; only the uploaders are deleted by stop(). AudioFrameManager is a singleton of its own,
 * made and released together with this object.
 */
#include "audio/audio_manager.h"

#include <vxmediatrans/events/audio.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_stat_holder.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_disable_user_list.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_track_switcher.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "audio/link/audio_token_manager.h"
#include "audio/link/probing/audio_proxy_detect.h"
#include "audio/uplink/audio_uploader.h"
#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/stats/rtt_estimator.h"
#include "protocol/handlers/protocol_handler.h"
#include "stats/report/first_audio_statics.h"
#include "video/downlink/sync/multi_audio_syncer.h"

namespace VXMediaTrans {

// LinkManager has to exist first, because the constructor dereferences it. The test and the store
// are separate steps, so calls must not overlap.
void AudioManager::create() {
    if (s_instance == nullptr) {
        s_instance = new AudioManager;
    }
}

// The pointer is cleared after the destructor has finished, so instance() still returns the object
// while its members shut down. Other threads must be done with it by then. Without an object this
// does nothing.
void AudioManager::release() {
    delete s_instance.load();
    s_instance = nullptr;
}

// The members are built in the order of their declaration. AudioConfigManager receives `*this`
// when only the three members before it exist, so its constructor may use no others. instance() is
// still null throughout.
AudioManager::AudioManager()
    : m_statHolder(std::make_unique<AudioStatHolder>()),
      m_tokenManager(std::make_unique<AudioTokenManager>()),
      m_rttEstimator(std::make_unique<RttEstimator>()),
      m_configManager(std::make_unique<AudioConfigManager>(*this)),
      m_packetHandler(std::make_unique<AudioPacketHandler>()),
      m_multiAudioSyncer(std::make_unique<MultiAudioSyncer>()),
      m_proxyDetect(
          std::make_unique<AudioProxyDetect>(*LinkManager::instance()->getProtocolHandler())),
      m_pullPlay(std::make_unique<AudioPullPlay>()),
      m_decodedFrames(std::make_unique<AudioDecodedFrameMgr>()),
      m_disabledUsers(std::make_unique<AudioDisableUserList>()),
      m_trackSwitcher(std::make_unique<AudioTrackSwitcher>()) {
    AudioFrameManager::createInstance();
}

// The receivers go while the frame manager and all members are still alive. The members follow
// after the body in reverse order of declaration, with m_statHolder last.
AudioManager::~AudioManager() {
    m_packetHandler->deleteAllAudioReceivers();
    AudioFrameManager::releaseInstance();
}

void AudioManager::onJoinChannel() {
    checkAudioPlayMode();
    onStartMedia();
}

// The order matters: stop() resets the statistics that the leave reports are made from.
void AudioManager::onLeaveChannel() {
    sendLeaveStatics();
    stop();
}

// Both statistics objects get the same tick count, so their times share one starting point.
void AudioManager::onStartMedia() {
    const u32 now = host::tickCount();
    m_statHolder->getFirstAudioStatics().startNew(now);
    m_statHolder->getAudioStatics().setStartTime(now);
}

void AudioManager::stop() {
    logMessage(kLogInfo, "audio manager stop");
    m_rttEstimator->reset();
    m_statHolder->reset();
    m_packetHandler->stop();

    m_decodedFrames->clearAllSpeakers();
    m_pullPlay->clearAll();
    AudioFrameManager::instance()->clear();

    // Uploaders are deleted here, not reset, so a stream needs createAudioUploader() again before
    // its next upload.
    stopAllUploaders();
    m_proxyDetect->reset();
}

void AudioManager::onTimer(u32 tick, u32 now) {
    m_configManager->logSwitchParams(tick);
    m_statHolder->getAudioStatics().checkLinks(now, /*leave=*/false);

    tickUploaders(tick, now);
    m_packetHandler->onTimer(tick, now);
    // Comes after the uploaders and the packet handler, so whatever they have recorded in this
    // tick is already in the statistics.
    m_statHolder->onTimer(tick, now);
    AudioFrameManager::instance()->onTimer(tick);
    m_decodedFrames->onTimer(tick, now);
    m_disabledUsers->onTimer(tick);
}

// Runs on another thread than onTimer(). For the uploaders the two take turns through
// m_uploaderLock; the packet handler and the link status are called without a lock here and rely
// on their own.
void AudioManager::onMediaCycle(u32 now) {
    cycleUploaders(now);
    m_packetHandler->tickAudioReceivers(now);
    m_statHolder->getDLLinkStatus().reportStatus(now);
}

void AudioManager::onAppBackground(bool background) {
    m_statHolder->getAudioStatics().addAudioError(AudioErrorType::kAppBackground);
    m_packetHandler->onAppBackground(background);
}

void AudioManager::onAutoLowLatencySwitch() {
    m_statHolder->getAudioStatics().onAutoLowLatencySwitch();
}

void AudioManager::onAutoLowLatencyEvent(bool on) {
    checkAudioPlayMode();
    AudioFrameManager::instance()->switchLowLatency(on);
    m_pullPlay->switchAutoLowlate(on);
}

// The first-audio statistics hear only of switching on; switching off reaches the frame manager
// alone.
void AudioManager::enableFastHighQualityMode(bool enable) {
    if (enable) {
        m_statHolder->getFirstAudioStatics().updateFastHighPlayMode(1);
    }
    AudioFrameManager::instance()->setEnableFastPlayHightQualityMode(enable);
}

// Clears received audio in mid-channel. Unlike stop(), it leaves the uploaders and the frame
// manager as they are and does not reset the statistics.
void AudioManager::clearAudioReceivers() {
    m_packetHandler->deleteAllAudioReceivers();
    m_decodedFrames->clearAllSpeakers();
    m_pullPlay->clearAll();
    m_statHolder->getAudioStatics().addAudioError(AudioErrorType::kMediaDelete);
}

void AudioManager::switchAudioMute(bool mute, bool fromApp, u32 stamp) {
    m_packetHandler->onSwitchMute(mute, fromApp, stamp);
    m_statHolder->getAudioStatics().onMuteSwitch(mute);
}

void AudioManager::setReceiverValue(u32 value) {
    m_packetHandler->onAudioDiagnose(value);
}

// Sets push mode unconditionally, and tells the host only if that was a change. With a stored mode
// of 1 it stores 0, logs and delivers the event; with 0 it stores 0 again and stays silent. The
// old mode has to be read before it is overwritten.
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

// The links are checked with the leave flag and the receivers send theirs before
// sendLeaveReports(), so anything those steps add can still go out with it.
void AudioManager::sendLeaveStatics() {
    logMessage(kLogInfo, "audio manager sendLeaveStatics");
    const u32 now = host::tickCount();
    m_statHolder->getAudioStatics().checkLinks(now, /*leave=*/true);
    m_packetHandler->sendReceiversLeaveStatics(now);
    m_statHolder->getAudioStatics().sendLeaveReports(now);
    m_statHolder->getFirstAudioStatics().onLeaveChannel();
}

}  // namespace VXMediaTrans
