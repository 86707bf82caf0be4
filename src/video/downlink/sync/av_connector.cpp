#include "video/downlink/sync/av_connector.h"

#include "core/state/vx_user_info.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

bool AVConnector::connectAudioVideo(u32 appId, [[maybe_unused]] u64 audioStreamId,
                                    [[maybe_unused]] u64 videoStreamId) const {
    const VideoAppManager* app = VideoManager::instance()->getAppManager(appId);
    if (app == nullptr) {
        return false;
    }
    // TODO(audio-downlink): false unless AudioFrameManager::getAudioFrameHandler(audioStreamId)
    // exists with getVideoStreamId() == 0 and the app's SubscribeManager has
    // getStreamManager(videoStreamId); else log "%s connectAudioVideo audioStreamId %llu appId %u
    // videoStreamId %llu" (kAvSync), handler->switchToHasVideoMode(appId, videoStreamId, stream's
    // getMaxJitterMinGate(), app->getVideoConfig().isFastPlayHQMode()) and return true.
    return false;
}

bool AVConnector::disconnectAudioVideo(u32 appId, [[maybe_unused]] u64 audioStreamId,
                                       [[maybe_unused]] u64 videoStreamId) const {
    const VideoAppManager* app = VideoManager::instance()->getAppManager(appId);
    if (app == nullptr) {
        return false;
    }
    // TODO(audio-downlink): false unless the handler of audioStreamId exists with
    // getVideoStreamId() == videoStreamId and the app has that StreamManager; else log "%s
    // disconnectAudioVideo audioStreamId %llu appId %u videoStreamId %llu" (kAvSync),
    // handler->switchToNoVideoMode() and return true.
    return false;
}

bool AVConnector::connectWithCurrentApp(u64 streamId) const {
    return connectAudioVideo(VXUserInfo::instance()->getAppId(), streamId, streamId);
}

}  // namespace VXMediaTrans
