// VideoManager's operations for a viewer.

#include "core/requests/request_records.h"
#include "core/state/vx_user_info.h"
#include "stats/video/video_statics.h"
#include "video/own_app.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

void VideoManager::onSubscribeStream(const SubscribeStreamRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        // TODO(video-downlink): SubscribeManager::subscribeStreamByApp(streamId, subscribe, false).
    }
}

void VideoManager::onEnterOrLeaveStream(const EnterOrLeaveStreamRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        // TODO(video-downlink): SubscribeManager::enterOrLeaveStreamByApp(streamId, enter).
    }
}

void VideoManager::onChangeCodeRate(const ChangeCodeRateRequest& request) {
    if (isOwnApp(request.m_appId, __func__)) {
        // TODO(video-downlink): MultiCodeRate::onChangeCodeRate(request.m_codeRate).
    }
}

void VideoManager::onVideoStatus(const VideoStatusRequest& request) {
    if (isOwnAppRarelyLogged(request.m_appId, __func__)) {
        // TODO(video-downlink): SubscribeManager's video status of the stream, for kHardDecode and
        // kHardRender only.
    }
}

void VideoManager::onVideoFrameLoss(const VideoFrameLoss& loss) {
    if (isOwnApp(loss.m_appId, __func__)) {
        // TODO(video-downlink): the frame-loss notice of the stream's VideoReceiver, if any.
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
        // TODO(video-downlink): the stream's play statistics count entry.m_pictureCount.
    }
}

void VideoManager::onVideoFrameRender(const VideoFrameRenderRequest::Entry& entry) {
    if (entry.m_appId != VXUserInfo::instance()->getAppId()) {
        if (entry.m_record.m_frameId % kFrameLogPeriod == 0) {
            logForeignApp(entry.m_appId, __func__);
        }
        return;
    }
    // TODO(video-downlink): SubscribeManager's frame-render handling (play tracer, stream holder,
    // delay checks).
}

void VideoManager::notifyVideoRenderEvent(const VideoRenderEventRequest::Entry& entry) {
    if (isOwnAppRarelyLogged(entry.m_appId, __func__)) {
        // TODO(video-downlink): SubscribeManager's render event of the stream (decode index, render
        // stamp).
    }
}

void VideoManager::onCodecChange() {
    // TODO(video-downlink): give every watched stream's decoder codec-change status true.
}

void VideoManager::switchToLowLatency(bool on) {
    m_appManager->switchToLowLatency(on);
}

void VideoManager::enableFastHighQualityMode(bool on) {
    if (on) {
        // TODO(video-downlink): switch fast-play high-quality mode on in every watched stream's
        // jitter buffer.
        m_appManager->getVideoStatics().getFirstVideoStatics().updateFastHighPlayMode(1);
    } else {
        // TODO(video-downlink): switch "wait for partner jitter" off in every watched stream.
    }
}

void VideoManager::disableFastHighQualityMode() {
    if (!m_appManager->getVideoConfig().isFastPlayHQMode()) {
        // TODO(video-downlink): switch fast-play high-quality mode off in every watched stream.
    }
}

}  // namespace VXMediaTrans
