// VideoManager's operations for a viewer.

#include "core/requests/request_records.h"
#include "core/state/vx_user_info.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/multi_code_rate.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/own_app.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

StreamManager* VideoManager::getStreamManager(u32 appId, u64 streamId) const {
    if (appId != VXUserInfo::instance()->getAppId()) {
        return nullptr;
    }
    return m_appManager->getSubscribeManager().getStreamManager(streamId);
}

void VideoManager::onSubscribeStream(const SubscribeStreamRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->getSubscribeManager().subscribeStreamByApp(
            request.m_streamId, request.m_subscribe, /*autoSubscribe=*/false);
    }
}

void VideoManager::onEnterOrLeaveStream(const EnterOrLeaveStreamRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->getSubscribeManager().enterOrLeaveStreamByApp(request.m_streamId);
    }
}

void VideoManager::onChangeCodeRate(const ChangeCodeRateRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        m_appManager->getMultiCodeRate().onChangeCodeRate(request.m_codeRate);
    }
}

void VideoManager::onVideoStatus(const VideoStatusRequest& request) {
    if (isOwnAppRarelyLogged(request.m_appId, __func__)) {
        m_appManager->getSubscribeManager().onVideoStatus(request.m_streamId, request.m_status);
    }
}

void VideoManager::onVideoFrameLoss(const VideoFrameLoss& loss) {
    if (isOwnApp(loss.m_appId, __func__)) {
        m_appManager->getSubscribeManager().onVideoFrameLoss(
            loss.m_streamId, loss.m_firstLostFrameId, loss.m_nextFrameId);
    }
}

void VideoManager::onViewPlayEvent(u32 appId, u32 happenTime) {
    if (isOwnAppRarelyLogged(appId, __func__)) {
        m_appManager->getVideoStatics().getFirstVideoStatics().setViewPlayStamp(happenTime);
    }
}

void VideoManager::onSetDecodeDelay(u32 appId, u32 delayMs) {
    if (isOwnAppRarelyLogged(appId, __func__)) {
        m_appManager->getVideoStatics().getVideoRecvStatics().updateMaxDecodeDelay(delayMs);
    }
}

void VideoManager::onPicAddToRender(const PicAddToRenderRequest::Entry& entry) {
    if (isOwnAppRarelyLogged(entry.m_appId, __func__)) {
        m_appManager->getVideoStatics().getVideoRecvStatics().addPicAddedStream(entry.m_streamId);
        m_appManager->getSubscribeManager().onPicAddToRender(entry.m_streamId,
                                                             entry.m_pictureCount);
    }
}

void VideoManager::onVideoFrameRender(const VideoFrameRenderRequest::Entry& entry) {
    if (entry.m_appId != VXUserInfo::instance()->getAppId()) {
        if (entry.m_record.m_frameId % kFrameLogPeriod == 0) {
            logForeignApp(entry.m_appId, __func__);
        }
        return;
    }
    m_appManager->getSubscribeManager().onVideoFrameRender(entry.m_streamId, entry.m_record);
}

void VideoManager::notifyVideoRenderEvent(const VideoRenderEventRequest::Entry& entry) {
    if (isOwnAppRarelyLogged(entry.m_appId, __func__)) {
        m_appManager->getSubscribeManager().notifyVideoRenderEvent(
            entry.m_streamId, entry.m_decodeIndex, entry.m_renderStamp);
    }
}

void VideoManager::onCodecChange() {
    m_appManager->getSubscribeManager().notifyAllCodecChange();
}

void VideoManager::switchToLowLatency(bool on) {
    m_appManager->switchToLowLatency(on);
}

void VideoManager::enableFastHighQualityMode(bool on) {
    if (on) {
        m_appManager->getSubscribeManager().setEnableFastPlayHQModeOfAll(true);
        m_appManager->getVideoStatics().getFirstVideoStatics().updateFastHighPlayMode(1);
    } else {
        m_appManager->getSubscribeManager().setWaitPartnerJitterOfAll(false);
    }
}

void VideoManager::disableFastHighQualityMode() {
    if (!m_appManager->getVideoConfig().isFastPlayHQMode()) {
        m_appManager->getSubscribeManager().setEnableFastPlayHQModeOfAll(false);
    }
}

}  // namespace VXMediaTrans
