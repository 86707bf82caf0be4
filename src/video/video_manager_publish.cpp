// VideoManager's operations for a publisher.

#include "audio/audio_manager.h"
#include "core/link_manager.h"
#include "core/requests/request_records.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "video/link/video_link_manager.h"
#include "video/own_app.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

void VideoManager::onStartPublishVideo(const StartPublishVideoRequest& request) {
    if (VideoAppManager* app = getAppManager(request.m_appId)) {
        app->fetchProxyAndStartPublish(request);
    } else {
        logForeignApp(request.m_appId, __func__);
    }
}

void VideoManager::onStopPublishVideo(const StopPublishVideoRequest& request) {
    if (!isOwnApp(request.m_appId, __func__)) {
        return;
    }
    logMessage(kLogInfo, "%s onStopPublishVideo appId %u, streamId %llu", LogTag::kVideoUpload,
               request.m_appId, request.m_streamId);
    // TODO(video-uplink): VideoPublisher::stopPublish() of the stream; for id 0, of
    // getStreamIdBySgid of each of the books' presenter group ids.
}

void VideoManager::onLeaveAnchorRole(const LeaveAnchorRoleRequest& request) {
    if (!isOwnApp(request.m_appId, __func__)) {
        return;
    }
    const u64 streamId = request.m_streamId;
    if (streamId == 0) {
        logMessage(kLogInfo, "%s onLeaveAnchorRole streamId:%llu", LogTag::kVideoUpload, streamId);
        return;
    }
    logMessage(kLogInfo, "%s onLeaveAnchorRole streamId:%llu, leave video & audio loginVp",
               LogTag::kVideoUpload, streamId);
    // TODO(video-uplink): the stream's VideoPublisher::stopPublish(), then
    // PublishManager::deletePublisher(streamId).
    AudioManager::instance()->stopAudioUploader(streamId);
    leavePresenterGroups(request.m_appId, streamId);
    m_appManager->getAppIdInfo().removeStreamId(streamId);
}

void VideoManager::leavePresenterGroups(u32 appId, u64 streamId) {
    VxStreamGroupIdBooks& books = m_appManager->getAppIdInfo().getStreamGroupIdBooks();
    const std::set<StreamGroupId> groupIds = books.getStreamGroupIds(streamId);
    std::string text;
    for (const StreamGroupId& groupId : groupIds) {
        text += groupId.toString() + " ,";
    }
    logMessage(kLogInfo, "%s %u leave Anchor role streamGroupId:[%s]", LogTag::kVideoUpload, appId,
               text.c_str());
    VideoLinkManager& links = *LinkManager::instance()->getVideoLinkManager();
    links.leaveAll(groupIds);
    links.getVideoProxyRequester()->deleteVideoProxyParams(/*isAnchor=*/true,
                                                           books.getStreamName(streamId));
    books.deleteStreamMetaData(streamId);
    if (books.getStreamGroupIdCount() == 0) {
        links.stopMediaLinkManager();
    }
}

void VideoManager::onVideoUploadData(VideoFrameRequest& frame) {
    const u32 myAppId = VXUserInfo::instance()->getAppId();
    const bool ownApp = frame.m_appId == myAppId;
    // TODO(video-uplink): return when ownApp and PublishManager::pushVideoData(frame) finds a
    // publisher.
    if (randomBelow(kFrameLogPeriod) == 0) {
        logMessage(
            kLogInfo, "%s %s appId %u %u streamId %llu in func %s", LogTag::kAppIdInfo,
            ownApp ? "debug-info failed to find VideoPublisher," : "failed to find app manager",
            frame.m_appId, myAppId, frame.m_streamId,
            "VXMediaTrans::VideoManager::onVideoUploadData");
    }
}

void VideoManager::onUpdateEncoderInfo(const UpdateEncoderInfoRequest& request) {
    if (getAppManager(request.m_appId) == nullptr) {
        logForeignApp(request.m_appId, __func__);
        return;
    }
    // TODO(video-uplink): the stream's VideoPublisher::onUpdateEncoderInfo(request), if any.
}

void VideoManager::onVideoCaptureInfo(const VideoCaptureInfoRequest& request) {
    if (isOwnAppRarelyLogged(request.m_appId, __func__)) {
        // TODO(video-uplink): give a VideoCaptureInfo of the request to the upload statistics of
        // the stream's publisher, if any.
    }
}

void VideoManager::onNotifyRtmpStream(const NotifyRtmpStreamRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->onNotifyRtmpStream(request);
    }
}

void VideoManager::onStartVideoRecord(const StartVideoRecordRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        // TODO(video-uplink): start VideoServerRecord with the request's business id, mode and
        // uids.
    }
}

void VideoManager::onStopVideoRecord(const StopVideoRecordRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        // TODO(video-uplink): stop VideoServerRecord.
    }
}

void VideoManager::setMyExtraMetaData(const std::map<u8, u32>& metaData) {
    m_appManager->getMetaDataHandler().setMyExtraMetaData(metaData);
}

void VideoManager::setMyExtraBroadcastData(const std::map<u32, u32>& numbers,
                                           const std::map<u32, std::string>& texts) {
    m_appManager->getMetaDataHandler().setMyExtraBrocadcastData(numbers, texts);
}

void VideoManager::onCodeRateControlChange() {
    // TODO(video-uplink): PublishManager::onCodeRateControlChange().
}

void VideoManager::onLinkMicChange() {
    // TODO(video-uplink): PublishManager::resendNotifyCurrentStream().
}

void VideoManager::sendNotifyCurrentStream([[maybe_unused]] u64 streamId) {
    // TODO(video-uplink): PublishManager::resendNotifyCurrentStream(streamId).
}

void VideoManager::onMultiLinkChange() {
    // TODO(video-uplink): PublishManager::refreshLossBandwidthEstimators().
}

}  // namespace VXMediaTrans
