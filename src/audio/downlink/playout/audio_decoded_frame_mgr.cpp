/*
 * Holds decoded frames per stream between the decoder and the host's pulls. addDecodedFrame
 * measures a frame, queues it in the stream's play buffer and lets the buffer discard what is too
 * much; pullAudioData takes frames out again, copies their PCM and gives used payloads back to the
 * media engine. Each pull made while unmuted is also judged full or short, and onTimer reports
 * those counts. The map, its buffers and the counts share one recursive lock, so methods may call
 * each other while holding it.
 */
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"

#include <algorithm>
#include <cstring>

#include <vxmediatrans/events/audio_play.h>
#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_disable_user_list.h"
#include "audio/downlink/playout/audio_play_buffer.h"
#include "audio/downlink/playout/volume_level.h"
#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "stats/report/first_audio_statics.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioPlay;

constexpr u32 kVolumeEveryNthFrame = 50;
constexpr u32 kLogVolumeEveryNthFrame = 300;
constexpr u32 kLogEveryNthMismatch = 500;
constexpr u32 kMaxGlitchPulls = 9;
constexpr u32 kReportPeriodSeconds = 20;
constexpr u32 kMsPerSecond = 1000;

/// Measures some of the frames, and tells the host of those.
std::optional<u32> sampleVolume(u64 uid, u64 streamId, const AVFrame& frame) {
    // Frames 0, 50, 100 and so on are measured. The log test below sees only these, so its
    // interval has to stay a multiple of this one to be kept exactly.
    if (frame.m_idx % kVolumeEveryNthFrame != 0) {
        return std::nullopt;
    }
    const u32 level = calcVolumeLevel(pcmBytes(frame.m_data, frame.m_dataLen));
    AudioFrameVolumeEvent event;
    event.m_uid = uid;
    event.m_level = level;
    event.m_streamId = streamId;
    host::deliver(event);
    if (frame.m_idx % kLogVolumeEveryNthFrame == 0) {
        logMessage(kLogInfo, "%s %lld this audio frame volume is %u.", kTag,
                   static_cast<long long>(uid), level);
    }
    return level;
}

/// Moves PCM to the host's buffer at `offset`, and returns how many bytes.
u32 consume(AVFrame& frame, const PullAudioDataRequest& request, u32 offset) {
    // The offset must not exceed the requested length, or the unsigned subtraction below would
    // wrap; the loop in fill sees to that.
    const u32 left = frame.m_dataLen - frame.m_consumedLen;
    const u32 length = std::min(request.m_length - offset, left);
    // Without a host buffer nothing is copied, yet the bytes still count as consumed.
    if (request.m_buffer != nullptr && frame.m_data != nullptr) {
        std::memcpy(request.m_buffer + offset, frame.m_data + frame.m_consumedLen, length);
    }
    frame.m_consumedLen += length;
    // The duration shrinks with the bytes, measured against what was left before this copy. If 480
    // of 1920 bytes are taken from a 20 ms frame, 15 ms remain.
    frame.m_duration = mulDiv(left - length, frame.m_duration, left);
    return length;
}

/// Returns the number of bytes filled, or nothing when there was no frame to use.
std::optional<u32> fill(AudioPlayBuffer& buffer, PullAudioDataRequest& request, u32 videoDelay,
                        u32 now) {
    std::optional<u32> filled;
    // A request for 1000 bytes with frames of 640 uses up the first frame, takes 360 bytes of the
    // second and puts that one back with 280 left. A request for 0 bytes takes no frame and
    // returns nothing.
    while (filled.value_or(0) < request.m_length) {
        std::optional<AVFrame> frame = buffer.popFrame(now, request.m_playoutParam);
        if (!frame) {
            break;
        }
        request.m_isSpeech = frame->m_bVoiceActive;
        // A frame that was put back returns with some bytes consumed, so it is reported as played
        // only once. The test has to come before consume, which changes that count.
        if (frame->m_consumedLen == 0) {
            buffer.onFramePlayed(*frame, request.m_playoutParam, videoDelay, now);
        }
        // The stamp and codec describe the first frame in the host's buffer, while m_isSpeech
        // above is overwritten by each later frame.
        if (!filled) {
            request.m_captureStamp = frame->m_capStamp;
            request.m_netCodec = static_cast<u32>(frame->m_codecType);
            filled = 0;
        }
        *filled += consume(*frame, request, *filled);
        // Bytes are left only when the host's buffer is full. The payload is still needed for the
        // next pull, so the frame goes back instead of being released.
        if (frame->m_consumedLen < frame->m_dataLen) {
            buffer.addBackFrame(*frame);
            break;
        }
        host::mediaEngine().releaseFrame(*frame);
        if (request.m_singleFrame) {
            break;
        }
    }
    return filled;
}

}  // namespace

AudioDecodedFrameMgr::AudioDecodedFrameMgr() = default;

AudioDecodedFrameMgr::~AudioDecodedFrameMgr() {
    clearAllSpeakers();
    logMessage(kLogInfo, "end of AudioDecodedFrameMgr destruction");
}

// The caller must hold m_lock for as long as it uses the pointer, because a reset or delete on
// another thread destroys the buffer.
AudioPlayBuffer* AudioDecodedFrameMgr::find(u64 streamId) const {
    const auto found = m_buffers.find(streamId);
    return found != m_buffers.end() ? found->second.get() : nullptr;
}

// For an unknown stream the result is a value-initialized object of the action's return type: 0,
// false or an empty container, and nothing at all for an action that returns void. The action runs
// under the lock and its result is returned by value, so callers hold no reference into a buffer.
template <typename Action>
auto AudioDecodedFrameMgr::withBuffer(u64 streamId, Action action) const {
    const Lock lock(m_lock);
    AudioPlayBuffer* buffer = find(streamId);
    return buffer != nullptr ? action(*buffer) : decltype(action(*buffer))();
}

// Speakers

void AudioDecodedFrameMgr::addSpeaker(u64 uid, u64 streamId) {
    const Lock lock(m_lock);
    // A stream that is already there keeps its buffer, its frames and its first uid.
    if (find(streamId) == nullptr) {
        m_buffers.emplace(streamId, std::make_unique<AudioPlayBuffer>(uid, streamId));
        logMessage(kLogInfo, "%s %llu create new audio speaker state streamId %llu.", kTag, uid,
                   streamId);
    }
}

void AudioDecodedFrameMgr::deleteSpeaker(u64 streamId) {
    const Lock lock(m_lock);
    if (const auto removed = m_buffers.extract(streamId)) {
        logMessage(kLogInfo, "%s delete speaker from system frame play list streamId %llu.", kTag,
                   streamId);
    }
    // With no speaker left, the counts restart, so that a run of short pulls does not carry over
    // to the next speaker.
    if (m_buffers.empty()) {
        m_pulls = {};
    }
}

void AudioDecodedFrameMgr::resetSpeaker(u64 streamId) {
    withBuffer(streamId, [this, streamId](const AudioPlayBuffer& buffer) {
        // The uid is copied first because the assignment below destroys the buffer that the
        // parameter refers to; it must not be touched after that.
        const u64 uid = buffer.getSpeakerUid();
        m_buffers[streamId] = std::make_unique<AudioPlayBuffer>(uid, streamId);
        logMessage(kLogInfo, "%s %llu reset audio frame list streamId %llu.", kTag, uid, streamId);
    });
}

void AudioDecodedFrameMgr::resetAllFrameList() {
    const Lock lock(m_lock);
    for (auto& [streamId, buffer] : m_buffers) {
        // The new buffer is built, and the old uid read, before the old buffer is destroyed.
        // Replacing the value in place leaves the map's iteration valid.
        buffer = std::make_unique<AudioPlayBuffer>(buffer->getSpeakerUid(), streamId);
    }
    logMessage(kLogInfo, "%s reset all audio frame list.(size %d)", kTag,
               static_cast<int>(m_buffers.size()));
}

void AudioDecodedFrameMgr::clearAllFrames() {
    const Lock lock(m_lock);
    for (const auto& [streamId, buffer] : m_buffers) {
        buffer->clearAudioFrames();
    }
    logMessage(kLogInfo, "%s AudioDecodedFrameMgr clear all speakers frames.", kTag);
}

void AudioDecodedFrameMgr::clearAllSpeakers() {
    const Lock lock(m_lock);
    // This takes the lock a second time, which works only because the mutex is recursive. The
    // frames have to be cleared while the map still has the buffers.
    clearAllFrames();
    m_buffers.clear();
    logMessage(kLogInfo, "%s clear all speakers' frame data and state list.", kTag);
}

void AudioDecodedFrameMgr::clearSpeakerFrames(u64 streamId) {
    withBuffer(streamId, [](AudioPlayBuffer& buffer) { buffer.trimTo(0); });
}

bool AudioDecodedFrameMgr::cutSpeaker(u64 streamId, u32& needMs) {
    return withBuffer(streamId, [&needMs](auto& buffer) { return buffer.cutDown(needMs); });
}

// Frames in and out

void AudioDecodedFrameMgr::addDecodedFrame(u64 uid, u64 streamId, AVFrame& frame, i32 surplusMs,
                                           u32 targetJitterMs, std::set<u32>& discarded) {
    // Measuring and telling the host happen before the lock is taken, so they do not hold up a
    // pull. Frames that are dropped below for mute or a missing speaker are therefore measured
    // too.
    const std::optional<u32> volume = sampleVolume(uid, streamId, frame);
    const bool muted = audio_play::isMuted();

    const Lock lock(m_lock);
    AudioPlayBuffer* buffer = find(streamId);
    if (!muted && buffer == nullptr) {
        logMessage(kLogWarning, "%s not find speaker as add new frame streamId %llu.", kTag,
                   streamId);
    }
    // The payload already belongs to this method, so a frame that is not queued must be released
    // here. A frame that is partly consumed is not accepted as new.
    if (muted || buffer == nullptr || frame.m_consumedLen != 0) {
        host::mediaEngine().releaseFrame(frame);
        return;
    }
    if (!buffer->addFrame(frame, volume)) {
        return;
    }
    // Low latency discards by the jitter buffer's target, the other mode by its surplus; only one
    // of the two checks runs for a frame.
    if (audio_play::isLowLatency()) {
        buffer->checkLowLatencyDiscard(targetJitterMs, discarded);
    } else {
        buffer->checkModeDiscard(surplusMs, discarded);
    }
}

// The first-play statistics read the play side under a lock of their own, so they are told last.
u32 AudioDecodedFrameMgr::pullAudioData(PullAudioDataRequest& request) {
    // Read before m_lock is taken, which keeps the lookup on the video side out of the locked
    // part.
    const u32 videoDelay = audio_play::getVideoDelay(request.m_streamId);
    const u32 now = host::tickCount();
    std::optional<u32> firstWaitMs;
    std::optional<u32> filled;
    {
        const Lock lock(m_lock);
        AudioPlayBuffer* buffer = find(request.m_streamId);
        if (buffer != nullptr) {
            // Seconds become milliseconds, and a value too large for u32 stays at the limit
            // instead of wrapping.
            const auto pulledMs = saturatingCast<u32>(request.m_deviceDelaySeconds * kMsPerSecond);
            firstWaitMs = buffer->onPull(pulledMs, now);
        }
        // While muted, the buffer still learns of the pull, but no frame is taken and nothing is
        // counted, so the silence does not show up as short pulls. The method then returns 0.
        if (!audio_play::isMuted()) {
            filled = buffer != nullptr ? fill(*buffer, request, videoDelay, now) : std::nullopt;
            countPull(request, filled, now);
        }
    }
    if (firstWaitMs) {
        audio_play::firstAudioStatics().updateFirstAudioPullLate(*firstWaitMs);
    }
    if (filled) {
        audio_play::firstAudioStatics().setFirstSpent(now);
    }
    return filled.value_or(0);
}

// Needs m_lock, which guards m_pulls; one set of counts serves all streams.
void AudioDecodedFrameMgr::countPull(const PullAudioDataRequest& request, std::optional<u32> filled,
                                     u32 now) {
    // A single-frame pull is short only when there was no frame, since one frame may well be
    // smaller than the host's buffer. Other pulls are short if even one byte is missing.
    const bool isShort = request.m_singleFrame ? !filled : filled.value_or(0) < request.m_length;
    if (!isShort) {
        const u32 run = std::exchange(m_pulls.m_emptyRun, 0);
        // A run is judged when a full pull ends it. Three short pulls and then a full one add 1
        // error and 3 empty pulls; twelve short ones add 12 empty pulls but no error, as that is a
        // pause rather than a glitch.
        m_pulls.m_errorCount += run != 0 && run <= kMaxGlitchPulls ? 1 : 0;
        return;
    }
    if (!request.m_singleFrame && ++m_pulls.m_lengthMismatches == kLogEveryNthMismatch) {
        m_pulls.m_lengthMismatches = 0;
        logMessage(kLogWarning, "%s, streamId:%llu, fillLength:%u not equal to dataLength:%u", kTag,
                   request.m_streamId, filled.value_or(0), request.m_length);
    }
    ++m_pulls.m_emptyCount;
    ++m_pulls.m_emptyRun;
    withBuffer(request.m_streamId, [now](AudioPlayBuffer& buffer) { buffer.onUnderrun(now); });
}

// Does not set the mute itself but compares the new state with the one in force, so it has to be
// called before the mute changes. Otherwise both look equal and the old frames stay queued.
void AudioDecodedFrameMgr::switchMuteState(bool mute, bool byApp) {
    const bool wasMuted = audio_play::isMuted();
    logMessage(kLogInfo, "%s %s switch audio mute state.(%hhu->%hhu)", kTag,
               byApp ? "app" : "interrupt", u8{wasMuted}, u8{mute});
    if (mute != wasMuted) {
        clearAllFrames();
    }
}

void AudioDecodedFrameMgr::getSpeakerStreamParams(StreamParamsByUid& params) const {
    const AppIdInfo& info = VideoManager::instance()->getMyAppManager().getAppIdInfo();
    const Lock lock(m_lock);
    for (const auto& [streamId, buffer] : m_buffers) {
        // Streams of one uid share an entry, so their parameters end up in the same map. Indexing
        // creates the entry even if no parameter is added.
        info.getStreamParams(streamId, params[buffer->getSpeakerUid()]);
    }
}

// Figures

u32 AudioDecodedFrameMgr::getDecodedBufferTime(u64 streamId) const {
    return withBuffer(streamId, [](auto& buffer) { return buffer.getBufferedMs(); });
}

u32 AudioDecodedFrameMgr::getTimeSinceLastPlay(u64 streamId, u32 now) const {
    return withBuffer(streamId, [now](auto& buffer) { return buffer.getUnderrunTime(now); });
}

u32 AudioDecodedFrameMgr::getPendingToPlayTime(u64 streamId) const {
    return withBuffer(streamId, [](auto& buffer) { return buffer.getPendingToPlayTime(); });
}

u32 AudioDecodedFrameMgr::getRenderDelta(u64 streamId, u32 now) const {
    return withBuffer(streamId, [now](auto& buffer) { return buffer.getLastPlayDelay(now); });
}

AudioPlayStatRecord AudioDecodedFrameMgr::takePlayStat(u64 streamId) {
    return withBuffer(streamId, [](auto& buffer) { return buffer.takePlayStat(); });
}

std::vector<u32> AudioDecodedFrameMgr::takeLossRuns(u64 streamId) {
    return withBuffer(streamId, [](auto& buffer) { return buffer.takeLossRuns(); });
}

// Calls the given member function on the stream's delay statistics under the lock, so that no pull
// can add a sample between reading the figure and restarting it.
template <typename Take>
auto AudioDecodedFrameMgr::takeDelay(u64 streamId, Take take) {
    return withBuffer(streamId,
                      [take](auto& buffer) { return (buffer.getDelayStatics().*take)(); });
}

std::vector<u32> AudioDecodedFrameMgr::takeRecvToPlayDelays(u64 streamId) {
    return takeDelay(streamId, &AudioDelayStatics::takeRecvToPlaySamples);
}

AudioDelayStatics::PlayTimes AudioDecodedFrameMgr::takeCaptureToPlayMap(u64 streamId) {
    return takeDelay(streamId, &AudioDelayStatics::takePlayTimes);
}

u32 AudioDecodedFrameMgr::takeMaxHostBuffer(u64 streamId) {
    return takeDelay(streamId, &AudioDelayStatics::takeMaxDeviceDelay);
}

u32 AudioDecodedFrameMgr::takeAvSyncAverage(u64 streamId) {
    return takeDelay(streamId, &AudioDelayStatics::takeAveragePlayDelay);
}

i32 AudioDecodedFrameMgr::takeAvSyncMax(u64 streamId) {
    return takeDelay(streamId, &AudioDelayStatics::takeMaxAvDelta);
}

i32 AudioDecodedFrameMgr::takeAvSyncMin(u64 streamId) {
    return takeDelay(streamId, &AudioDelayStatics::takeMinAvDelta);
}

void AudioDecodedFrameMgr::onTimer(u32 tick, u32 now) {
    // The period is counted in ticks but logged as 20000 ms, which fits only a timer that ticks
    // once a second.
    if (tick % kReportPeriodSeconds != 0) {
        return;
    }
    constexpr u32 kPeriodMs = kReportPeriodSeconds * kMsPerSecond;
    const char* state = audio_play::isMuted() ? "mute" : "unmute";

    const Lock lock(m_lock);
    // Both counts are taken before the early return, so they restart in each period, even when
    // there is no speaker and nothing is logged.
    const u32 errorCount = std::exchange(m_pulls.m_errorCount, 0);
    const u32 emptyCount = std::exchange(m_pulls.m_emptyCount, 0);
    if (m_buffers.empty()) {
        if (emptyCount != 0) {
            logMessage(kLogInfo,
                       "%s audioPlay in past %u ms no audio play, errorCount %u emptyCount %u, %s.",
                       kTag, kPeriodMs, errorCount, emptyCount, state);
        }
        return;
    }
    std::string text;
    for (const auto& [streamId, buffer] : m_buffers) {
        buffer->appendPlayState(text, now);
        // This asks the disable list while m_lock is held, so that list must not call back into
        // this class from a thread holding a lock that isIgnored needs.
        text +=
            audio_play::disabledUsers().isIgnored(buffer->getSpeakerUid()) ? "ignore" : "unIgnore";
    }
    logMessage(kLogInfo,
               "%s show push audio play state in past %ums speakers:%d errorCount %u emptyCount:%u "
               "%s %s.",
               kTag, kPeriodMs, static_cast<int>(m_buffers.size()), errorCount, emptyCount,
               text.c_str(), state);
}

}  // namespace VXMediaTrans
