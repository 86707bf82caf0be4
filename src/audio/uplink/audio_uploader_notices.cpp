// Announcing and withdrawing a published audio stream.

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "audio/uplink/audio_uploader.h"
#include "audio/uplink/uplink_send.h"
#include "core/config/media_trans_config.h"
#include "core/config/vx_dynamic_configs.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "protocol/messages/video_stream.h"
#include "protocol/messages/voice.h"
#include "protocol/messages/voice_repair.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

// Tells the servers that a published audio stream exists or has ended, and asks for uplink FEC.
// start and sendNotifyCurrentStream both lead to announce, which looks up the stream's group id
// and sends the notice with its meta data on the video links. stop picks one of three withdrawal
// messages by the transport mode; the stream-based one uses the video links, the two voice ones
// the audio links. The app manager is looked up afresh for each operation and may be missing, in
// which case nothing is sent.
constexpr const char* kTag = LogTag::kAudioUpload;

/// Keys of a stream notice's meta data.
constexpr u8 kTopSidKey = 36;
constexpr u8 kAppIdKey = 39;
constexpr u8 kAudioOnlyKey = 51;
constexpr u8 kUseCaseKey = 52;

// A nonzero publisher value under key 499 wins over the kind of stream and gives 7. Otherwise an
// audio-only stream gives 5 and one with video 6.
u32 useCaseOf(const AppIdInfo& info, u64 streamId, bool audioOnly) {
    enum : u32 { kAudioOnly = 5, kWithVideo = 6, kHostChosen = 7 };
    constexpr u32 kUseCaseConfigKey = 499;
    if (info.getPublisherConfigsValue(streamId, kUseCaseConfigKey, 0) != 0) {
        return kHostChosen;
    }
    return audioOnly ? kAudioOnly : kWithVideo;
}

}  // namespace

VideoAppManager* AudioUploader::findApp() {
    return VideoManager::instance()->getAppManager(audio::user().getAppId());
}

StreamGroupId AudioUploader::groupIdIn(VideoAppManager& app) const {
    return app.getAppIdInfo().getStreamGroupIdBooks().getStreamGroupId(m_streamId, /*video=*/false);
}

// Announces only; m_isUploading stays as it is, and the first frame pushed switches it on. Stream
// id 0 is refused, and a refused start leaves the flags below untouched.
bool AudioUploader::start() {
    VideoAppManager* app = findApp();
    if (app == nullptr || m_streamId == 0) {
        logMessage(kLogError, "%s debug-info start audio uploader failed, streamId:%llu", kTag,
                   m_streamId);
        return false;
    }
    logMessage(kLogInfo, "%s debug-info start audio uploader, streamId:%llu, streamGroupID:%s",
               kTag, m_streamId, groupIdIn(*app).toString().c_str());
    // Arms the first-acknowledgement event and the notice stamp for this run. The notice sent from
    // here goes straight to announce, so the stamp is reported by the next
    // sendNotifyCurrentStream.
    m_firstAckPending = true;
    m_notifyReported = false;
    return announce(*app);
}

bool AudioUploader::sendNotifyCurrentStream() {
    // Reported before the app is looked up, so the stamp marks the first attempt, even one that
    // fails.
    if (!std::exchange(m_notifyReported, true)) {
        audio::report(m_streamId, ReportKey::kAudioSendNotifyStamp, host::tickCount64());
    }
    VideoAppManager* app = findApp();
    if (app == nullptr) {
        logMessage(kLogError,
                   "Failed to get video app manager for app id while sending "
                   "PNotifyCurrentStream4: %u, streamId:%llu",
                   audio::user().getAppId(), m_streamId);
        return false;
    }
    return announce(*app);
}

// Sends the notice, or returns false when the group id is not usable yet. While the upload is on,
// onTimer calls again periodically, so a failed attempt is made good once the group id is there.
bool AudioUploader::announce(VideoAppManager& app) {
    const StreamGroupId groupId = groupIdIn(app);
    // App id 0 marks a group id that has not been filled in; announcing it would name no stream.
    if (groupId.m_appId == 0) {
        return false;
    }
    const VxStreamGroupIdBooks& books = app.getAppIdInfo().getStreamGroupIdBooks();
    const bool audioOnly = books.isAudioOnlyBySgid(groupId, StreamRole::kPresenter);
    const u32 useCase = useCaseOf(app.getAppIdInfo(), m_streamId, audioOnly);
    const u32 appId = audio::user().getAppId();

    PNotifyCurrentStream4 notice;
    notice.m_streamGroupId = groupId;
    notice.m_uid = audio::user().getUid();
    notice.m_streamName = books.getStreamName(m_streamId);
    notice.m_metaDatasMap = app.getMetaDataHandler().getMyExtraMetaData();
    // These four entries are written after the extra meta data has been assigned, so a value there
    // under the same key is replaced by the one worked out here.
    notice.m_metaDatasMap[kTopSidKey] = audio::topSid();
    notice.m_metaDatasMap[kAppIdKey] = appId;
    notice.m_metaDatasMap[kAudioOnlyKey] = audioOnly ? 1 : 0;
    notice.m_metaDatasMap[kUseCaseKey] = useCase;
    audio::videoLinks().send(notice);
    logMessage(
        kLogInfo,
        "%s sendNotifyCurrentStream debug-info %u send audio notify uid %llu, myStreamId %llu, "
        "streamGroupId:%s, audioOnly:%d, useCase:%u",
        kTag, appId, notice.m_uid, m_streamId, groupId.toString().c_str(), audioOnly, useCase);
    return true;
}

void AudioUploader::stop(u64 framesBefore) {
    if (MediaTransConfig::instance()->isMediaTransModeOne()) {
        sendMergeLinkStop();
        return;
    }
    if (VXTransMod::isQVSMode()) {
        sendQVSStopVoice();
    } else {
        sendWQStopAudio();
    }
    // Comes after the stop message, which still relies on the stream's state, and empties the
    // queues so that nothing waiting goes out behind it.
    stopUpload();
    // Frames up to this count may still arrive from the media-task thread. start does not clear
    // the mark, so they are dropped even when a start follows at once; the first frame with a
    // higher count clears it.
    m_framesBeforeStop = framesBefore;
}

void AudioUploader::sendQVSStopVoice() const {
    VideoAppManager* app = findApp();
    if (app == nullptr) {
        logMessage(kLogError, "sendQVSStopVoice pVideoAppManager is NULL");
        return;
    }
    // With a stream id only that stream's group is withdrawn. Id 0 names no stream, so every audio
    // group the user presents is withdrawn, one message each, and groups that are not audio are
    // passed over.
    if (m_streamId != 0) {
        sendStopStream3(groupIdIn(*app));
        return;
    }
    for (const StreamGroupId& groupId :
         app->getAppIdInfo().getStreamGroupIdBooks().getPresenterStreamGroupIds()) {
        if (groupId.isAudio()) {
            sendStopStream3(groupId);
        }
    }
}

// Takes the group as an argument, because with stream id 0 it is called for groups that m_streamId
// does not lead to.
void AudioUploader::sendStopStream3(const StreamGroupId& groupId) const {
    PStopStream3 message;
    message.m_streamGroupId = groupId;
    message.m_uid = audio::user().getUid();
    logMessage(
        kLogInfo,
        "%s %u send stopAudio(PStopStream3) to server, uid %llu streamId %lld, streamGroupId:%s",
        kTag, audio::user().getAppId(), message.m_uid, m_streamId, groupId.toString().c_str());
    audio::videoLinks().send(message);
}

// The message carries the uid and m_topSid but no stream id, so it needs no app manager and goes
// out even when none is found.
void AudioUploader::sendWQStopAudio() {
    PStopVoice message;
    message.m_uid = audio::user().getUid();
    message.m_topSid = audio::topSid();
    // Dropped before the message is sent, so that frames collected for an unfinished packet do not
    // follow the stop.
    m_preparer.dropOpenPacket();
    audio::audioLinks().sendPacket(PStopVoice::kUri, message);
    logMessage(kLogInfo, "%s send audio stop to server.", kTag);
}

// Works like sendWQStopAudio, but the message also names the app and holds the uid in 32 bits.
void AudioUploader::sendMergeLinkStop() {
    PMStopVoice message;
    message.m_appId = audio::user().getAppId();
    message.m_uid = static_cast<u32>(audio::user().getUid());
    message.m_topSid = audio::topSid();
    m_preparer.dropOpenPacket();
    audio::audioLinks().sendPacket(PMStopVoice::kUri, message);
    logMessage(kLogInfo, "%s send merge link audio stop to server.", kTag);
}

void AudioUploader::streamULFecControlReq() {
    // A flat figure for the traffic counters, used in place of the real length of the request.
    constexpr u32 kAccountedBytes = 20;
    // Checked before anything is looked up. The same switch decides in onStreamDataAck3 whether
    // round trips are measured, so with it off neither the request nor those statistics happen.
    if (!VxDynamicConfigsWrapper::isMediaFecSwitchOn(VxDynamicConfigsWrapper::kAudioUplinkFec)) {
        logMessage(kLogInfo, "%s audio uplink switch off", LogTag::kAudioRsFec);
        return;
    }
    VideoAppManager* app = findApp();
    if (app == nullptr) {
        logMessage(kLogError, "streamULFecControlReq pVideoAppManager is NULL");
        return;
    }
    PFecControlReq request;
    request.m_streamGroupId = groupIdIn(*app);
    request.m_uid = audio::user().getUid();
    request.m_request = PFecControlReq::kUplink;
    // Goes through the accounted path, unlike the notices above, so the request shows up in the
    // uplink traffic figures.
    audio::sendAccounted(PFecControlReq::kUri, request, kAccountedBytes, host::tickCount());
    logMessage(kLogInfo, "%s reqeust uplink FEC enable: %s", LogTag::kAudioRsFec,
               request.m_streamGroupId.toString().c_str());
}

}  // namespace VXMediaTrans
