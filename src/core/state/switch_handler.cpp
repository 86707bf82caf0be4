/*
 * Carries channel, app, network and mode changes to the audio, video, link and P2P parts in a
 * fixed order. The functions keep no state of their own and take no lock; they act on singletons,
 * with the current ids held by the user info and the video app manager. A change mostly follows
 * one pattern: stop what depends on the old value, store the new one, start again. Old values
 * therefore have to be read before the setters run.
 */
#include "core/state/switch_handler.h"

#include "audio/audio_manager.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/report/audio_statics.h"
#include "cdn/flv/flv_manager.h"
#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "net/ip_stack.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/stat_callbacker.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/send_flow_monitor.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans::SwitchHandler {

namespace {

VXUserInfo& user() {
    return *VXUserInfo::instance();
}

VideoManager& video() {
    return *VideoManager::instance();
}

LinkManager& links() {
    return *LinkManager::instance();
}

MediaManager& media() {
    return *MediaManager::instance();
}

// The channel id is kept by the video app manager's id info, unlike the app id, which is read from
// the user info.
u32 currentChannelId() {
    return video().getMyAppManager().getAppIdInfo().getChannelId();
}

void logChannelSwitch(const char* operation) {
    logMessage(kLogInfo, "SwitchHandler %s uid %lld sid %lld", operation,
               static_cast<long long>(user().getUid()), static_cast<long long>(user().getTopSid()));
}

void leaveAudioSide() {
    MediaTransConfig::instance()->resetMediaAutoLowlateState();
    AudioManager::instance()->onLeaveChannel();
}

/// Leaves the video side idle, with a fresh identity in the given sub-channel.
void leaveVideoSide(u64 nextSubSid) {
    video().onLeaveChannel();
    // The links stop before the app id is reset, so the reset identity is in place when
    // startMediaLink() next runs.
    links().stopMediaLink();
    LinkManager::instance()->getVideoLinkManager()->getProxyFetcher()->setFetchValue(0);
    video().getMyAppManager().resetAppId(nextSubSid);
    media().getStatCallbacker()->notifyPublisherStat();
    media().getFlvManager()->clearAll();
}

}  // namespace

// The joined flag and the timer are set before the media parts start, and the links come last,
// when both video and audio have been told of the channel.
void onJoinChannel() {
    logChannelSwitch(__func__);
    media().speedUpThreads();
    user().setChannelJoined(true);
    media().startTimer();
    media().getSendFlowMonitor()->reset();
    video().restartApp();
    AudioManager::instance()->onJoinChannel();
    links().startMediaLink();
}

// Undoes a join. The joined flag falls first, the media sides follow, and the timer and the
// threads are stopped or idled last, after everything that is shut down here.
void onLeaveChannel() {
    logChannelSwitch(__func__);
    user().setChannelJoined(false);
    leaveAudioSide();
    user().setLowLatencyModeAuto(false);
    media().notifyAutoLowlate(false);
    p2p::manager().leavePeers();
    // The sub-channel stays the same on leaving; the call only renews the identity within it.
    leaveVideoSide(user().getSubSid());
    p2p::manager().stopP2PManager();
    media().stopTimer();
    media().idleThreads();
    logMessage(kLogInfo, "SwitchHandler onLeaveChannel end");
}

// Moves to another sub-channel within the joined channel: the joined flag, the timer and the
// thread speed are left alone, and the P2P manager is not stopped as it is on leaving.
void onSubSidChange(u32 subSid) {
    logMessage(kLogInfo, "SwitchHandler onSubSidChange from %llu to %llu", user().getSubSid(),
               u64{subSid});
    leaveAudioSide();
    leaveVideoSide(subSid);
    p2p::manager().setCdnP2PMode();
    // Stored before video and links start again, so that they start with the new sub-channel in
    // the user info.
    user().setSubSid(subSid);
    video().startVideoManager(false);
    links().startMediaLink();
}

void checkGroupId(u32 appId, u32 channelId) {
    // Both old ids are read before the setters below; afterwards the comparison would find no
    // difference.
    const u32 oldAppId = user().getAppId();
    const u32 oldChannelId = currentChannelId();
    logMessage(kLogInfo, "%s SwitchHandler checkGroupId, appId %u %u channelId %u %u",
               LogTag::kAppIdInfo, oldAppId, oldChannelId, appId, channelId);
    setCurAppId(appId, false);
    setCurChannelId(channelId);
    // The setters restart only the video manager, so the links are started here, once even when
    // both ids change. For app 7 and channel 0 to 3, setCurAppId() returns early,
    // setCurChannelId() restarts video, and one link start follows.
    if (appId != oldAppId || channelId != oldChannelId) {
        links().startMediaLink();
    }
}

void setCurAppId(u32 appId, bool bStart) {
    const u32 oldAppId = user().getAppId();
    if (appId == oldAppId) {
        logMessage(kLogInfo, "%s SwitchHandler setCurAppId, appId not changed %u, do nothing",
                   LogTag::kAppIdInfo, appId);
        return;
    }
    logMessage(kLogInfo, "%s SwitchHandler setCurAppId from %u to %u, bStart %u",
               LogTag::kAppIdInfo, oldAppId, appId, bStart);
    // Video is stopped while the id changes. The video manager and the user info each hold a copy,
    // and both must have the new id before video starts again.
    video().stopVideoManager(true);
    video().setAppId(appId);
    user().setAppId(appId);
    video().startVideoManager(bStart);
}

void setCurChannelId(u32 channelId) {
    const u32 oldChannelId = currentChannelId();
    if (channelId == oldChannelId) {
        logMessage(kLogInfo, "%s SwitchHandler setCurChannelId, appId not changed %u, do nothing",
                   LogTag::kAppIdInfo, channelId);
        return;
    }
    logMessage(kLogInfo, "%s SwitchHandler setCurChannelId, change channelId from %u to %u",
               LogTag::kAppIdInfo, oldChannelId, channelId);
    // The same stop, change and start as for the app id, but with one copy to update; starting the
    // links is left to the caller, as checkGroupId() does.
    video().stopVideoManager(true);
    video().changeChannelId(channelId);
    video().startVideoManager(false);
}

void onAppBackground(bool background) {
    logMessage(kLogInfo, "SwitchHandler onAppBackground backGround %s",
               background ? "true" : "false");
    video().onAppBackground(background);
    AudioManager::instance()->onAppBackground(background);
}

void onNetworkTypeChange(u32 netState) {
    // Without a network there is nothing to reopen, so the links are left as they are and only P2P
    // in its CDN mode is told.
    if (netState == NetState::kDisconnected) {
        if (p2p::manager().isCdnP2PMode()) {
            p2p::manager().onNetworkTypeChange();
        }
    } else {
        // Video prepares before the links are reset, the same order as in reopenMedia().
        video().prepareReopen();
        links().resetMediaLink();
        media().getFlvManager()->restartFlvReceive();
        media().getIpStackDetectThread()->wakeUp();
    }
    // Reached for a lost network as well as for a new one, so both are counted as a network change
    // in the audio statistics.
    video().onNetworkChange();
    audio_play::statics().addAudioError(AudioErrorType::kNetChange);
}

void onUiBeginStatus(bool isBegin, u64 timestamp, u64 streamId) {
    // A time of 0 stands for a UI that is not in its begin state, so the given timestamp is
    // ignored when isBegin is false.
    video().getMyAppManager().getAppIdInfo().setUiBeginTime(streamId, isBegin ? timestamp : 0);
}

void onNotifyAutoLowlateEvent(bool on, bool bAudio) {
    logMessage(kLogInfo, "SwitchHandler notify media auto lowlate switch event. bAudio %u (%s)",
               bAudio, on ? "normal >> lowlate" : "lowlate >> normal");
    // The proxy check is needed only when audio turns low latency on; a video switch or a return
    // to normal skips it.
    if (on && bAudio) {
        logMessage(kLogInfo, "SwitchHandler onNotifyAutoLowlateEvent check vip change");
        links().checkFetchProxyOnVipMode();
    }
    // Frames queued under the old mode are dropped before audio and video change over.
    audio_play::decodedFrames().resetAllFrameList();
    audio_play::pullPlay().resetAllFrameList();
    AudioManager::instance()->onAutoLowLatencyEvent(on);
    video().switchToLowLatency(on);
    // Runs in both directions: fast high quality mode does not outlast a latency switch and has to
    // be enabled again.
    video().disableFastHighQualityMode();
}

void enableFastHighQuatliyMode(bool on) {
    logMessage(kLogInfo, "SwitchHandler enableFastHighQuatliyMode %s", on ? "true" : "false");
    video().enableFastHighQualityMode(on);
    AudioManager::instance()->enableFastHighQualityMode(on);
}

// Renews the links alone. The audio and video managers keep running, whereas restartMedia() stops
// and starts them too.
void reopenMedia() {
    video().prepareReopen();
    links().stopAndStatics();
    links().startMediaLink();
}

// The links go last, after the audio and video that use them have stopped. The channel stays
// joined and the ids are kept, so startMedia() can resume without a new join.
void stopMedia() {
    logMessage(kLogInfo, "SwitchHandler stopMedia");
    AudioManager::instance()->stop();
    video().stopVideoManager(false);
    links().stopMediaLink();
}

void startMedia() {
    logMessage(kLogInfo, "SwitchHandler startMedia");
    AudioManager::instance()->onStartMedia();
    video().startVideoManager(false);
    links().startMediaLink();
}

void restartMedia() {
    logMessage(kLogInfo, "SwitchHandler restartMedia");
    stopMedia();
    startMedia();
}

void onApConnetecd(bool refetch) {
    logMessage(kLogInfo, "======== SwitchHandler onApConnetecd refetch %s",
               refetch ? "true" : "false");
    // A refetch rebuilds the links completely; otherwise they stay up and are merely notified.
    if (refetch) {
        reopenMedia();
    } else {
        links().notifyApConnected();
    }
}

}  // namespace VXMediaTrans::SwitchHandler
