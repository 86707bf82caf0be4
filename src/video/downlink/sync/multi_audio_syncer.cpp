/*
 * Remembers the last reported buffer length of each added audio stream and moves a stream's decode
 * delta towards the one that buffers the most. A stream has to be added before its reports count;
 * `syncAudio` then picks the leader and changes the delta in the caller's copy. It takes the lock
 * only through `getRecomonedBuffer`, so it must not be called with the lock held, as `std::mutex`
 * cannot be locked twice by one thread.
 */
#include "video/downlink/sync/multi_audio_syncer.h"

#include <algorithm>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxValidBufferMs = 30000;
constexpr u32 kMinStepMs = 800;
constexpr u32 kMaxStepMs = 10000;

bool isBufferValid(u64 streamId, u32 bufferMs) {
    // Exactly 30000 still passes. A refused report leaves the stream's earlier figures in place.
    if (bufferMs <= kMaxValidBufferMs) {
        return true;
    }
    logMessage(kLogInfo, "%s MultiAudioSyncer isBufferValid streamId %llu invalid buffer %u",
               LogTag::kAvSync, streamId, bufferMs);
    return false;
}

}  // namespace

void MultiAudioSyncer::addAudio(u64 streamId) {
    const std::lock_guard lock(m_lock);
    // `try_emplace` keeps an existing entry, so adding a stream twice does not wipe its figures.
    if (m_streams.try_emplace(streamId).second) {
        logMessage(kLogInfo, "%s MultiAudioSyncer addAudio:%llu", LogTag::kAvSync, streamId);
    }
}

void MultiAudioSyncer::deleteAudio(u64 streamId) {
    const std::lock_guard lock(m_lock);
    if (m_streams.erase(streamId) != 0) {
        logMessage(kLogInfo, "%s MultiAudioSyncer deleteAudio:%llu", LogTag::kAvSync, streamId);
    }
}

void MultiAudioSyncer::updateAudioInfo(u64 streamId, u32 bufferMs, u32 decodeDelta) {
    if (!isBufferValid(streamId, bufferMs)) {
        return;
    }
    const std::lock_guard lock(m_lock);
    const auto found = m_streams.find(streamId);
    if (found == m_streams.end()) {
        return;
    }
    AudioInfo& info = found->second;
    logMessage(kLogInfo, "%s MultiAudioSyncer updateAudioInfo:%llu buffer (%u %u) to (%u, %u)",
               LogTag::kAvSync, streamId, info.m_bufferMs, info.m_decodeDelta, bufferMs,
               decodeDelta);
    info = {bufferMs, decodeDelta};
}

MultiAudioSyncer::Recommendation MultiAudioSyncer::getRecomonedBuffer() const {
    const std::lock_guard lock(m_lock);
    // One stream alone has nobody to follow. The check also ensures that `max_element` below has
    // an element to return.
    if (m_streams.size() < 2) {
        return {};
    }
    // Among equal buffers the lowest stream id leads, because the map is ordered and the first
    // maximum is taken.
    const auto& [streamId, info] = *std::ranges::max_element(
        m_streams, {}, [](const auto& entry) { return entry.second.m_bufferMs; });
    logMessage(kLogInfo, "%s MultiAudioSyncer getRecomonedBuffer:%lld %u", LogTag::kAvSync,
               static_cast<i64>(streamId), info.m_bufferMs);
    return {streamId, info.m_bufferMs};
}

bool MultiAudioSyncer::syncAudio(u64 streamId, JitterBufferInfo& info) const {
    const auto [leaderId, wantedMs] = getRecomonedBuffer();
    // The leader itself stays put. A length of 0 means there is no leader, or that nobody has
    // reported any buffer yet.
    if (wantedMs == 0 || leaderId == streamId) {
        return false;
    }
    const u32 currentMs = info.m_bufferPlayTime;
    const u32 distance = std::max(wantedMs, currentMs) - std::min(wantedMs, currentMs);
    if (distance < kMinStepMs) {
        logMessage(kLogInfo,
                   "%s MultiAudioSyncer syncAudio streamId %llu buffer %u recommonedBuffer %u "
                   "delta %u not sync",
                   LogTag::kAvSync, streamId, currentMs, wantedMs, distance);
        return false;
    }

    // A stream with 2000 ms that follows one with 5000 gets 3000 added to its delta; against 15000
    // the gap is 13000 and the step stops at 10000. The delta goes down when the stream holds more
    // than the leader, which can happen if its own report was refused as too long.
    const u32 step = std::min(distance, kMaxStepMs);
    const u32 newDelta =
        currentMs < wantedMs ? info.m_decodeDelta + step : info.m_decodeDelta - step;
    logMessage(kLogInfo,
               "%s MultiAudioSyncer syncAudio streamId %llu buffer %u recommonedBuffer %u "
               "BuffDelta: %u decodeDelta %u to %u deltaChannge %u",
               LogTag::kAvSync, streamId, currentMs, wantedMs, distance, info.m_decodeDelta,
               newDelta, step);
    info.m_decodeDelta = newDelta;
    return true;
}

}  // namespace VXMediaTrans
