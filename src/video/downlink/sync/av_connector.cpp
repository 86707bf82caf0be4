/*
 * Puts an audio stream's handler into the mode in which it follows a video stream, or takes it out
 * again. Both operations look the handler up by the audio id together with the video it is tied to
 * now, then check that the video is watched in the given app, and only then switch the handler.
 * The tie lives in the handler, so a disconnect has to name the same pair as the connect did.
 */
#include "video/downlink/sync/av_connector.h"

#include <optional>

#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

namespace {

/// The gate of a watched video stream; nothing when there is no such stream.
std::optional<u32> findVideoGate(VideoAppManager* app, u64 streamId) {
    std::optional<u32> gateMs;
    if (app != nullptr) {
        app->getSubscribeManager().withStream(streamId, [&gateMs](const StreamManager& stream) {
            gateMs = stream.getMaxJitterMinGate();
        });
    }
    return gateMs;
}

/// The audio's handler if it is tied to this video, where 0 stands for none.
AudioFrameManager::HandlerPtr findAudio(u64 audioStreamId, u64 videoStreamId) {
    const AudioFrameManager* manager = AudioFrameManager::instance();
    return manager != nullptr ? manager->getHandlerByVideoStreamId(audioStreamId, videoStreamId)
                              : nullptr;
}

}  // namespace

bool AVConnector::connectAudioVideo(u32 appId, u64 audioStreamId, u64 videoStreamId) const {
    // Searching with 0 finds the audio only while it is untied, so a second connect returns false
    // instead of replacing the tie.
    const auto handler = findAudio(audioStreamId, 0);
    if (!handler) {
        return false;
    }
    VideoAppManager* app = VideoManager::instance()->getAppManager(appId);
    // A gate is found only through a non-null `app`, so the check below also covers the use of
    // `app` further down.
    const std::optional<u32> gateMs = findVideoGate(app, videoStreamId);
    if (!gateMs) {
        return false;
    }
    logMessage(kLogInfo, "%s connectAudioVideo audioStreamId %llu appId %u videoStreamId %llu",
               LogTag::kAvSync, audioStreamId, appId, videoStreamId);
    handler->switchToHasVideoMode(appId, videoStreamId, *gateMs,
                                  app->getVideoConfig().isFastPlayHQMode());
    return true;
}

bool AVConnector::disconnectAudioVideo(u32 appId, u64 audioStreamId, u64 videoStreamId) const {
    const auto handler = findAudio(audioStreamId, videoStreamId);
    // Only the presence of the gate counts here, as proof that the video is still watched; its
    // value is not used.
    if (!handler || !findVideoGate(VideoManager::instance()->getAppManager(appId), videoStreamId)) {
        return false;
    }
    logMessage(kLogInfo, "%s disconnectAudioVideo audioStreamId %llu appId %u videoStreamId %llu",
               LogTag::kAvSync, audioStreamId, appId, videoStreamId);
    handler->switchToNoVideoMode();
    return true;
}

bool AVConnector::connectWithCurrentApp(u64 streamId) const {
    return connectAudioVideo(VXUserInfo::instance()->getAppId(), streamId, streamId);
}

}  // namespace VXMediaTrans
