/*
 * Maps stream ids to handlers with counted references and passes mode changes and timer ticks on
 * to them. Adding finds or builds a handler; removing the last reference takes it out of the map
 * and then stops its thread. Lookups and walks copy shared pointers under the lock and work on the
 * copies after it, so a handler can still be in use for a while after it has left the map.
 */
#include "audio/downlink/playout/audio_frame_manager.h"

#include <mutex>

#include "audio/downlink/playout/audio_frame_handler.h"
#include "core/media_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "video/downlink/sync/av_connector.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kLogEveryNthTick = 23;

}  // namespace

void AudioFrameManager::createInstance() {
    if (s_instance == nullptr) {
        s_instance = new AudioFrameManager;
    }
}

void AudioFrameManager::releaseInstance() {
    // The pointer becomes null before the object is deleted, so instance() gives null while
    // clear(), run by the destructor, waits for the decode threads.
    delete s_instance.exchange(nullptr);
}

void AudioFrameManager::addReference(u64 uid, u32 minBufferMs, u64 audioStreamId) {
    retain(uid, minBufferMs, 0, /*hasVideo=*/false, audioStreamId);
}

void AudioFrameManager::addSubscribeReference(u64 uid, u32 minBufferMs, u32 resendJitterMs,
                                              u64 audioStreamId) {
    retain(uid, minBufferMs, resendJitterMs, /*hasVideo=*/true, audioStreamId);
}

void AudioFrameManager::retain(u64 uid, u32 minBufferMs, u32 resendJitterMs, bool hasVideo,
                               u64 audioStreamId) {
    // For a handler that already exists the other arguments are ignored; only the reference is
    // added.
    HandlerPtr handler = getAudioFrameHandler(audioStreamId);
    if (!handler) {
        handler = std::make_shared<AudioFrameHandler>(uid, minBufferMs, resendJitterMs, hasVideo,
                                                      audioStreamId);
    }
    const std::lock_guard lock(m_lock);
    // Two threads may each have built a handler for the same id. try_emplace keeps the one that is
    // in the map and the reference goes to that one. The spare never had its thread started, and
    // it is destroyed after the unlock because it is declared before the lock.
    m_handlers.try_emplace(audioStreamId, handler).first->second->addReference();
}

// The thread is stopped here, so that whoever drops the last pointer has nothing to wait for.
void AudioFrameManager::removeReference(u64 audioStreamId) {
    HandlerPtr removed;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_handlers.find(audioStreamId);
        // The count falls to 0 and the entry is erased under one exclusive lock, which retain()
        // also takes to count up, so no reference can slip in between.
        if (found == m_handlers.end() || !found->second->removeReference()) {
            return;
        }
        // Moved out first, so that erasing the entry cannot destroy the handler under the lock.
        removed = std::move(found->second);
        m_handlers.erase(found);
    }
    removed->stopDecodeThread();
}

void AudioFrameManager::clear() {
    std::map<u64, HandlerPtr> removed;
    {
        const std::lock_guard lock(m_lock);
        // Reference counts are disregarded here. A later removeReference() for one of these
        // streams finds no entry and returns.
        removed.swap(m_handlers);
    }
    for (const auto& [streamId, handler] : removed) {
        handler->stopDecodeThread();
    }
}

AudioFrameManager::HandlerPtr AudioFrameManager::getAudioFrameHandler(u64 audioStreamId) const {
    const std::shared_lock lock(m_lock);
    return valueOr(m_handlers, audioStreamId, nullptr);
}

AudioFrameManager::HandlerPtr AudioFrameManager::getHandlerByVideoStreamId(
    u64 audioStreamId, u64 videoStreamId) const {
    HandlerPtr handler = getAudioFrameHandler(audioStreamId);
    // A videoStreamId of 0 matches a handler that is not tied.
    return handler && handler->getVideoStreamId() == videoStreamId ? handler : nullptr;
}

AudioFrameManager::HandlerPtr AudioFrameManager::findHandlerByVideoStreamId(
    u64 videoStreamId) const {
    const std::shared_lock lock(m_lock);
    for (const auto& [streamId, handler] : m_handlers) {
        if (handler->getVideoStreamId() == videoStreamId) {
            return handler;
        }
    }
    return nullptr;
}

std::vector<AudioFrameManager::HandlerPtr> AudioFrameManager::getHandlers() const {
    const std::shared_lock lock(m_lock);
    std::vector<HandlerPtr> handlers;
    for (const auto& [streamId, handler] : m_handlers) {
        handlers.push_back(handler);
    }
    return handlers;
}

bool AudioFrameManager::hasVideoBinding(u64 audioStreamId) const {
    const HandlerPtr handler = getAudioFrameHandler(audioStreamId);
    return handler && handler->getVideoStreamId() != 0;
}

bool AudioFrameManager::hasRunLongerThan(u64 audioStreamId, u32 now, u32 marginMs) const {
    const HandlerPtr handler = getAudioFrameHandler(audioStreamId);
    return !handler || handler->hasRunLongerThan(now, marginMs);
}

void AudioFrameManager::switchLowLatency(bool toLowLatency) {
    const u32 minBufferMs = host::settings().getMinAudioBufferMs();
    for (const HandlerPtr& handler : getHandlers()) {
        // This resets the handler's buffer, so the video tie is changed after it: cut for low
        // latency, otherwise sought anew through the connector.
        handler->onSwitchLowLatency(toLowLatency, minBufferMs);
        if (toLowLatency) {
            handler->switchToNoVideoMode();
        } else {
            MediaManager::instance()->getAVConnector()->connectWithCurrentApp(
                handler->getAudioStreamId());
        }
    }
}

void AudioFrameManager::setEnableFastPlayHightQualityMode(bool on) {
    for (const HandlerPtr& handler : getHandlers()) {
        handler->setEnableFastPlayHightQualityMode(on);
    }
}

void AudioFrameManager::onTimer(u32 tick) {
    const std::vector<HandlerPtr> handlers = getHandlers();
    for (const HandlerPtr& handler : handlers) {
        handler->onTimer(tick);
    }
    if (tick % kLogEveryNthTick == 0) {
        logMessage(kLogInfo, "AudioFrameManager running,audioFrameHandleSize: %d",
                   static_cast<int>(handlers.size()));
    }
}

}  // namespace VXMediaTrans
