/*
 * Routes arriving frames and the host's pulls to one play handle per stream id, all under one
 * lock. A stream needs createHandle first: until then its frames are released on arrival and a
 * pull leaves the request as it came. Pulls read the video delay before taking the lock and report
 * the first play's lateness after leaving it. A retired handle moves to a second list, where no
 * lookup finds it, and lives there until clearAll.
 */
#include "audio/downlink/pull/audio_pull_play.h"

#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/pull/audio_recv_play_handle.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioPullPlay;

// A frame of any other origin is not counted.
void reportFrameOrigin(u64 streamId, u8 origin) {
    if (origin == 0) {
        audio_play::reportForReceiver(streamId, ReportKey::kAudioPlayNormalCount, 1);
    } else if (origin == AVFrame::kRecoveredByFec) {
        audio_play::reportForReceiver(streamId, ReportKey::kAudioPlayFecCount, 1);
    } else if (origin == AVFrame::kResent) {
        audio_play::reportForReceiver(streamId, ReportKey::kAudioPlayResendCount, 1);
    }
}

}  // namespace

AudioPullPlay::AudioPullPlay() = default;

AudioPullPlay::~AudioPullPlay() {
    clearAll();
}

// Takes no lock itself, so the caller must hold it for as long as it uses the pointer.
AudioRecvPlayHandle* AudioPullPlay::findHandle(u64 streamId) const {
    const auto found = m_handles.find(streamId);
    return found != m_handles.end() ? found->second.get() : nullptr;
}

// For an unknown stream the result is a value-initialized object of the action's return type: 0,
// null or empty. An action must therefore return void or something that can be built from nothing.
template <typename Action>
auto AudioPullPlay::withHandle(u64 streamId, Action action) const {
    const Lock lock(m_lock);
    AudioRecvPlayHandle* handle = findHandle(streamId);
    return handle != nullptr ? action(*handle) : decltype(action(*handle))();
}

void AudioPullPlay::createHandle(u64 uid, u64 streamId) {
    const Lock lock(m_lock);
    // A second call for the same stream keeps the existing handle, along with its uid and frames.
    if (findHandle(streamId) == nullptr) {
        m_handles.emplace(streamId, std::make_unique<AudioRecvPlayHandle>(uid, streamId));
        logMessage(kLogInfo,
                   "%s %llu create new audio recv-play handle.(hadvideo:false) streamId %llu", kTag,
                   uid, streamId);
    }
}

void AudioPullPlay::delayDeleteHandle(u64 streamId) {
    const Lock lock(m_lock);
    // Taking the entry out of the map frees the stream id at once, so createHandle can build a new
    // handle for it while the old one still exists.
    if (auto entry = m_handles.extract(streamId)) {
        logMessage(kLogInfo, "%s %llu add audio recv handle into delay delete streamId %llu.", kTag,
                   entry.mapped()->getSpeakerUid(), streamId);
        entry.mapped()->reset();  // Its frames need not wait with it.
        m_delayDeleteHandles.push_back(std::move(entry.mapped()));
    }
}

void AudioPullPlay::clearAll() {
    const Lock lock(m_lock);
    for (const auto& handle : std::exchange(m_delayDeleteHandles, {})) {
        logMessage(kLogInfo, "%s %u delete audio recv handle", kTag,
                   static_cast<u32>(handle->getSpeakerUid()));
    }
    // Declared after the lock and so destroyed before it: the handles die while the lock is still
    // held, and the member map is already empty by then.
    const auto removed = std::exchange(m_handles, {});
}

void AudioPullPlay::resetHandle(u64 streamId) {
    withHandle(streamId, [](AudioRecvPlayHandle& handle) { handle.reset(); });
}

void AudioPullPlay::resetAllFrameList() {
    const Lock lock(m_lock);
    // Retired handles are left out; they were reset when they were retired.
    for (const auto& [streamId, handle] : m_handles) {
        handle->reset();
    }
    logResetAll();
}

void AudioPullPlay::switchAutoLowlate(bool on) {
    // Read before the lock is taken, so that the call to the host's settings does not run under
    // it.
    const u32 minBufferMs = host::settings().getMinAudioBufferMs();
    const Lock lock(m_lock);
    for (const auto& [streamId, handle] : m_handles) {
        handle->getJitterBuffer().onAutoLowlateSwitch(on, minBufferMs);
    }
    logResetAll();
}

void AudioPullPlay::logResetAll() const {
    logMessage(kLogInfo, "%s reset all audio frame list.(size %d)", kTag,
               static_cast<int>(m_handles.size()));
}

void AudioPullPlay::pushFrames(u64 streamId, std::span<AVFrame> frames) {
    const Lock lock(m_lock);
    AudioRecvPlayHandle* handle = findHandle(streamId);
    for (AVFrame& frame : frames) {
        if (handle == nullptr) {
            // The payload is ours by now, so it has to be given back even when there is no handle
            // to take it.
            host::mediaEngine().releaseFrame(frame);
        } else if (handle->addFrame(frame)) {
            reportFrameOrigin(streamId, frame.m_origin);
        }
    }
}

// The video side and the first-play statistics have locks that come before ours.
template <typename Request>
void AudioPullPlay::pull(Request& request, void (AudioRecvPlayHandle::*operation)(Request&, u32)) {
    if (request.m_frames == nullptr) {
        return;
    }
    // Has to stay ahead of withHandle, which takes our lock.
    const u32 videoDelay = audio_play::getVideoDelay(request.m_streamId);
    const auto lateMs = withHandle(request.m_streamId, [&](AudioRecvPlayHandle& handle) {
        (handle.*operation)(request, videoDelay);
        return handle.takeFirstPullLate();
    });
    // Empty for an unknown stream as well, so that case needs no check of its own.
    if (lateMs) {
        audio_play::firstAudioStatics().updateFirstAudioPullLate(*lateMs);
    }
}

void AudioPullPlay::pullFrames(PullAudioFramesRequest& request) {
    pull(request, &AudioRecvPlayHandle::pullFrames);
}

void AudioPullPlay::pullFramesAccelerated(PullAudioFramesAcceleratedRequest& request) {
    pull(request, &AudioRecvPlayHandle::pullFramesAccelerated);
}

void AudioPullPlay::switchMuteState(bool mute, bool fromApp) {
    // Must run while this still gives the old state; if the new one were already set, the two
    // would match and the old frames would stay.
    const bool wasMuted = audio_play::isMuted();
    logMessage(kLogInfo, "%s %s switch audio mute state.(%hhu->%hhu)", kTag,
               fromApp ? "app" : "interrupt", u8{wasMuted}, u8{mute});
    if (mute != wasMuted) {
        resetAllFrameList();
    }
}

u32 AudioPullPlay::getNewestPacketSeq(u64 streamId) const {
    return withHandle(streamId, [](auto& handle) { return handle.getNewestPacketSeq(); });
}

u32 AudioPullPlay::getFirstBufferedPlayTime(u32 now) const {
    const Lock lock(m_lock);
    return m_handles.empty() ? 0
                             : m_handles.begin()->second->getJitterBuffer().getBufferPlayTime(now);
}

bool AudioPullPlay::isHandleOlderThan(u64 streamId, u32 now, u32 marginMs) const {
    // Held across both steps, so the statistics cannot be destroyed between the lookup and the
    // read; the lookup locks again, which the recursive mutex allows.
    const Lock lock(m_lock);
    const AudioQualityStatics* statics = getQualityStatics(streamId);
    // With the last frame at 1000 and a margin of 500, the answer turns true at 1501.
    return statics == nullptr || seqNewer(now, statics->getLastRawFrameTime() + marginMs);
}

AudioQualityStatics* AudioPullPlay::getQualityStatics(u64 streamId) const {
    // The pointer outlives the lock. Retiring a handle moves only its owning pointer, so the
    // address stays good.
    return withHandle(streamId, [](auto& handle) { return &handle.getQualityStatics(); });
}

AudioPullPlayStat AudioPullPlay::takePlayStat(u64 streamId) {
    return withHandle(streamId, [](auto& handle) { return handle.takePlayStat(); });
}

// The samples leave by value, so the caller can work on them without the lock.
std::vector<u32> AudioPullPlay::takeRecvToPlayDelays(u64 streamId) {
    return withHandle(
        streamId, [](auto& handle) { return handle.getDelayStatics().takeRecvToPlaySamples(); });
}

u32 AudioPullPlay::takeMaxHostBuffer(u64 streamId) {
    return withHandle(streamId,
                      [](auto& handle) { return handle.getDelayStatics().takeMaxDeviceDelay(); });
}

AudioDelayStatics::PlayTimes AudioPullPlay::takeCaptureToPlayMap(u64 streamId) {
    return withHandle(streamId,
                      [](auto& handle) { return handle.getDelayStatics().takePlayTimes(); });
}

}  // namespace VXMediaTrans
