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
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/uplink/video_server_record.h"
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
    const auto stop = [this](u64 streamId) {
        if (VideoPublisher* publisher = m_appManager->getPublishManager().getPublisher(streamId)) {
            publisher->stopPublish();
        }
    };
    if (request.m_streamId != 0) {
        stop(request.m_streamId);
        return;
    }
    const VxStreamGroupIdBooks& books = m_appManager->getAppIdInfo().getStreamGroupIdBooks();
    for (const StreamGroupId& groupId : books.getPresenterStreamGroupIds()) {
        stop(books.getStreamIdBySgid(groupId, StreamRole::kPresenter));
    }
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
    m_appManager->getPublishManager().deletePublisher(streamId);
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
    if (ownApp && m_appManager->getPublishManager().pushVideoData(frame)) {
        return;
    }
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
    if (VideoPublisher* publisher =
            m_appManager->getPublishManager().getPublisher(request.m_streamId)) {
        publisher->onUpdateEncoderInfo(request);
    }
}

void VideoManager::onVideoCaptureInfo(const VideoCaptureInfoRequest& request) {
    if (isOwnAppRarelyLogged(request.m_appId, __func__)) {
        if (VideoPublisher* publisher =
                m_appManager->getPublishManager().getPublisher(request.m_streamId)) {
            publisher->onCaptureInfo(request.m_cameraId);
        }
    }
}

void VideoManager::onNotifyRtmpStream(const NotifyRtmpStreamRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->onNotifyRtmpStream(request);
    }
}

void VideoManager::onStartVideoRecord(const StartVideoRecordRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->getServerRecord().startServerRecord(
            request.m_businessId, request.m_mode, {request.m_uids.begin(), request.m_uids.end()});
    }
}

void VideoManager::onStopVideoRecord(const StopVideoRecordRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->getServerRecord().stopServerRecord();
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
    m_appManager->getPublishManager().onCodeRateControlChange();
}

void VideoManager::onLinkMicChange() {
    m_appManager->getPublishManager().resendNotifyCurrentStream();
}

void VideoManager::sendNotifyCurrentStream(u64 streamId) {
    if (VideoPublisher* publisher = m_appManager->getPublishManager().getPublisher(streamId)) {
        publisher->resendNotifyCurrentStream();
    }
}

void VideoManager::onMultiLinkChange() {
    m_appManager->getPublishManager().refreshLossBandwidthEstimators();
}

}  // namespace VXMediaTrans
