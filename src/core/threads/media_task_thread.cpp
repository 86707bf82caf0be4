/*
 * Runs the media cycle on a thread of its own: each step dispatches the requests queued so far,
 * then gives the video side and the audio side their turn. Requests posted during a step stay
 * queued for a later one.
 */
#include "core/threads/media_task_thread.h"

#include <utility>

#include "audio/audio_manager.h"
#include "core/media_manager.h"
#include "core/requests/request_handler.h"
#include "foundation/log.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

MediaTaskThread::MediaTaskThread() : XThread("vx mediaTask", kIntervalMs, false) {}

MediaTaskThread::~MediaTaskThread() {
    // Stops the thread while m_poolRequests and this class's step still exist; the base destructor
    // would come too late.
    XThread::stop();
}

void MediaTaskThread::post(PoolPtr<TransMessage> request) {
    m_poolRequests.push(std::move(request));
}

void MediaTaskThread::clearReqs() {
    logMessage(kLogInfo, "MediaTaskThread::clearReqs clear m_poolRequests size %u",
               m_poolRequests.clear());
}

void MediaTaskThread::stop() {
    logMessage(kLogInfo, "%s MediaTaskThread::stop", LogTag::kTransthread);
    XThread::stop();
    // Cleared after the stop, when step can no longer take requests.
    clearReqs();
}

void MediaTaskThread::step(u32 now) {
    clearWake();
    for (const auto& request : m_poolRequests.takeAll()) {
        MediaManager::instance()->getRequestHandler()->dispatch(*request);
    }
    VideoManager::instance()->onMediaTaskCycle(now);

    AudioManager::instance()->onMediaCycle(now);
}

void MediaTaskThread::onThreadCreated() {
    logMessage(kLogInfo, "%s mediaTask thread onCreate", LogTag::kTransthread);
}

}  // namespace VXMediaTrans
