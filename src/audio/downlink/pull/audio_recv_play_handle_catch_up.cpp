// How a play handle catches up: by having the host play faster, and by discarding frames.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "audio/downlink/play_context.h"
#include "audio/downlink/pull/audio_recv_play_handle.h"
#include "core/config/media_trans_config.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/random.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioPullPlay;

constexpr u32 kReserveMs = 50;
constexpr u32 kVadReserveMs = 150;
constexpr u32 kAccelerateCheckPeriodMs = 100;

// The excess, beyond the allowance, at which each remedy sets in.
constexpr u32 kAccelerateFromMs = 100;
constexpr u32 kIntervalsAboveMs = 200;
constexpr u32 kBatchAboveMs = 500;
constexpr u32 kCutAboveMs = 3000;

constexpr u32 kMinFramesToDiscard = 3;
constexpr u32 kKeptAfterCutMs = 1000;
constexpr std::size_t kMaxDiscardedIds = 3000;
/// Divided by the excess in ms, these give the ids between two discards.
constexpr u32 kLowLatencyIntervalScale = 5000;
constexpr u32 kNormalIntervalScale = 900000;
constexpr u32 kMinNormalInterval = 100;
constexpr u32 kNormalDiscardFromMs = 5000;

// One in so many is logged.
constexpr u32 kCheckLogPeriod = 500;
constexpr u32 kInactiveLogPeriod = 1000;
constexpr u32 kIntervalLogPeriod = 10;
constexpr u32 kNormalLogPeriod = 200;

/// The first page of an Ogg stream sets up the decoder.
bool isProtected(const AVFrame& frame) {
    constexpr i32 kOggCodec = 121;
    constexpr std::string_view kPageStart("OggS\0", 5);
    constexpr u8 kBeginsStream = 0x02;
    return frame.m_codecType == kOggCodec && frame.m_dataLen > kPageStart.size() &&
           std::equal(kPageStart.begin(), kPageStart.end(), frame.m_data) &&
           (frame.m_data[kPageStart.size()] & kBeginsStream) != 0;
}

u32 excess(u32 value, u32 limit) {
    return value > limit ? value - limit : 0;
}

u32 getRedundantMs() {
    return MediaTransConfig::instance()->getLowDelayRedundantBuffer();
}

}  // namespace

u32 AudioRecvPlayHandle::Overflow::getAllowance() const {
    constexpr u32 kUnforgivenMs = 100;
    return excess(m_targetMs / 2, kUnforgivenMs);
}

u32 AudioRecvPlayHandle::getHostHeldTime(u32 now) const {
    return excess(m_state.m_hostHeldMs, stampSpan(m_state.m_hostHeldStamp, now));
}

AudioRecvPlayHandle::Overflow AudioRecvPlayHandle::checkAccelerate(u32 now) {
    const u32 jitterMs = m_jitterBuffer.getTargetJitter();
    const u32 reserveMs = m_state.m_vad.isOn() ? kVadReserveMs : kReserveMs;
    const u32 targetMs = jitterMs + reserveMs + getRedundantMs();
    const u32 heldMs = getHostHeldTime(now);
    const u32 bufferMs = heldMs + getRawDuration();
    const u32 overflowMs = excess(bufferMs, targetMs);
    if (++m_state.m_checkCount % kCheckLogPeriod == 0 || overflowMs >= kAccelerateFromMs) {
        logMessage(kLogInfo,
                   "lowlatcy-trace checkAccelerate bufferTime:{%u,%u} frame:{sz:%d,duration:%d} "
                   "targetAJ:{%u-%u-%u-%u} overflow:%u",
                   bufferMs, heldMs, static_cast<i32>(m_state.m_playableCount),
                   static_cast<i32>(m_state.m_frameDuration), targetMs, jitterMs, reserveMs,
                   getRedundantMs(), overflowMs);
    }
    return {overflowMs, targetMs};
}

u32 AudioRecvPlayHandle::getOverPlay(u32 now, u32 extraMs) {
    if (audio_play::isLowLatency()) {
        return checkAccelerate(now).m_ms;
    }
    const auto buffered = m_jitterBuffer.getBufferedPlayTime(now);
    return excess(std::min(buffered.m_spanMs, extraMs + getRawDuration()), buffered.m_playTimeMs);
}

// Faster play

void AudioRecvPlayHandle::checkAccelerateStart(u32 now) {
    const u32 last = m_state.m_lastAccelerateCheck;
    if (last != 0 && seqNewer(now, last) && now - last < kAccelerateCheckPeriodMs) {
        return;
    }
    m_state.m_lastAccelerateCheck = now;
    if (last == 0) {
        return;
    }
    const Overflow overflow = checkAccelerate(now);
    if (overflow.m_ms >= overflow.getAllowance() + kAccelerateFromMs) {
        startAccelerate(now, overflow.m_ms);
    }
}

void AudioRecvPlayHandle::startAccelerate(u32 now, u32 taskMs) {
    Acceleration& state = m_state.m_acceleration;
    state.m_taskMs = taskMs;
    state.m_doneMs = 0;
    const auto overPlay = static_cast<i32>(getOverPlay(now, 0));
    if (state.m_on) {
        logMessage(kLogInfo,
                   "%s %llu update acclerate Task, overPlay %d, m_accelerateTask %d, "
                   "m_accelerateMsDone %lfms.",
                   LogTag::kAccelerate, m_uid, overPlay, static_cast<i32>(taskMs), state.m_doneMs);
        return;
    }
    state.m_on = true;
    state.m_start = now;
    logMessage(kLogInfo,
               "%s %llu switch to accelerate, overPlay %d, m_accelerateTask %d m_accelerateMsDone "
               "%2f.",
               LogTag::kAccelerate, m_uid, overPlay, static_cast<i32>(taskMs), state.m_doneMs);
}

// Whether the host is to go on playing faster.
bool AudioRecvPlayHandle::updateAccelerate(u32 now, double acceleratedMs) {
    constexpr double kMicrosecondsPerMs = 1000;
    Acceleration& state = m_state.m_acceleration;
    if (!state.m_on) {
        return false;
    }
    if (const double savedMs = acceleratedMs - state.m_hostTotalMs; savedMs > 0) {
        state.m_doneMs += savedMs;
        audio_play::addAcceleratedTime(m_streamId,
                                       saturatingCast<u64>(savedMs * kMicrosecondsPerMs));
    }
    state.m_hostTotalMs = acceleratedMs;

    const u32 overPlay = getOverPlay(now, 0);
    const u32 doneMs = saturatingCast<u32>(std::ceil(state.m_doneMs - 0.5));
    const u32 remainingMs = std::min(excess(state.m_taskMs, doneMs), overPlay);
    if (remainingMs != 0) {
        return true;
    }
    const Acceleration ended = std::exchange(state, {});
    logMessage(kLogInfo,
               "%s %llu switch to not accelerate, duration %u, accelerateDone %lfms "
               "lastAccelerateMs %lfms, overPlay %d, nFinalRemainAccelerateTask %u, acclerateTask "
               "%2f accelerateDone %2f",
               LogTag::kAccelerate, m_uid, now - ended.m_start, acceleratedMs, state.m_hostTotalMs,
               static_cast<i32>(overPlay), remainingMs, static_cast<double>(ended.m_taskMs),
               ended.m_doneMs);
    return false;
}

// Discards

void AudioRecvPlayHandle::discardFrame(AVFrame& frame) {
    frame.m_bDiscarded = true;
    --m_state.m_playableCount;
    DiscardedIds& ids = m_state.m_discardedIds;
    ids[frame.m_idx] = frame.m_bVoiceActive;
    if (ids.size() >= kMaxDiscardedIds) {
        ids.erase(ids.begin());
    }
}

bool AudioRecvPlayHandle::takeDiscardTurn(u32 frameId) {
    const u32 lastId = m_state.m_lastDiscardId;
    if (lastId != 0 && !seqNotOlder(frameId, lastId + m_state.m_discardInterval)) {
        return false;
    }
    m_state.m_lastDiscardId = frameId;
    return true;
}

void AudioRecvPlayHandle::discardInactiveFrames(u32 now) {
    if (m_state.m_playableCount < kMinFramesToDiscard) {
        return;
    }
    const u32 jitterMs = m_jitterBuffer.getTargetJitter();
    const u32 limitMs = jitterMs + m_state.m_frameDuration + getRedundantMs();
    const u32 heldMs = getHostHeldTime(now);
    const u32 rawMs = getRawDuration();

    std::vector<u32> ids;
    for (auto& [frameId, frame] : m_rawFrames) {
        if (heldMs + getRawDuration() <= limitMs) {
            break;
        }
        if (!frame.m_bVoiceActive && !frame.m_bDiscarded && !isProtected(frame)) {
            discardFrame(frame);
            ids.push_back(frameId);
        }
    }
    if (!ids.empty() && randomBelow(kInactiveLogPeriod) == 0) {
        logMessage(kLogWarning,
                   "%s discard inactive audio frame.(speaker:%llu %u [%s]) (%s "
                   "time:%u+%u-%u=overjitter:%u)",
                   kTag, m_uid, static_cast<u32>(ids.size()), listFrameIds(ids).c_str(),
                   m_state.m_vad.text(), rawMs, heldMs, jitterMs, rawMs + heldMs - jitterMs);
    }
}

void AudioRecvPlayHandle::checkOverflowDiscard(u32 now) {
    if (m_state.m_playableCount < kMinFramesToDiscard) {
        return;
    }
    const Overflow overflow = checkAccelerate(now);
    const u32 beyondAllowanceMs = excess(overflow.m_ms, overflow.getAllowance());
    if (beyondAllowanceMs <= kIntervalsAboveMs) {
        return;
    }
    // Only the list's share of the excess can be discarded here.
    const u32 rawMs = getRawDuration();
    const u32 targetShareMs = mulDiv(overflow.m_targetMs, rawMs, u64{getHostHeldTime(now)} + rawMs);
    m_state.m_discardInterval =
        kLowLatencyIntervalScale / std::max(excess(rawMs, targetShareMs), 1U) + 1;

    if (beyondAllowanceMs <= kBatchAboveMs) {
        discardAtIntervals(overflow.m_ms);
    } else if (beyondAllowanceMs <= kCutAboveMs) {
        discardBatch(overflow.m_ms);
    } else {
        cutDown();
    }
}

void AudioRecvPlayHandle::discardAtIntervals(u32 overflowMs) {
    const u32 rawMs = getRawDuration();
    std::vector<u32> ids;
    auto entry = m_rawFrames.upper_bound(m_state.m_lastDiscardId);
    for (; entry != m_rawFrames.end(); ++entry) {
        AVFrame& frame = entry->second;
        if (!frame.m_bDiscarded && takeDiscardTurn(frame.m_idx) && !isProtected(frame)) {
            discardFrame(frame);
            ids.push_back(frame.m_idx);
        }
    }
    if (!ids.empty() && randomBelow(kIntervalLogPeriod) == 0) {
        logIntervalDiscard(ids, rawMs, overflowMs);
    }
}

// One cut, which ends where the speech does, is less heard than many.
void AudioRecvPlayHandle::discardBatch(u32 overflowMs) {
    const u32 wanted = overflowMs / std::max(m_state.m_frameDuration, 1U);
    std::vector<u32> ids;
    for (auto& [frameId, frame] : m_rawFrames) {
        if (ids.size() == wanted || (!ids.empty() && !frame.m_bVoiceActive)) {
            break;
        }
        if (!frame.m_bDiscarded && !isProtected(frame)) {
            discardFrame(frame);
            m_state.m_lastDiscardId = frameId;
            ids.push_back(frameId);
        }
    }
    if (!ids.empty()) {
        logMessage(
            kLogWarning,
            "%s batch discard active audio frame.(speaker:%llu [%s] total:%d) overJitterTime "
            "%u, m_nRawFrameListSize %d, frameDuration %u.)",
            kTag, m_uid, listFrameIds(ids).c_str(), static_cast<int>(ids.size()), overflowMs,
            static_cast<i32>(m_state.m_playableCount), m_state.m_frameDuration);
    }
}

void AudioRecvPlayHandle::cutDown() {
    m_state.m_discardInterval = 0;
    const u32 rawMs = getRawDuration();
    std::vector<u32> ids;
    for (auto& [frameId, frame] : m_rawFrames) {
        if (getRawDuration() <= kKeptAfterCutMs) {
            break;
        }
        if (!std::exchange(frame.m_bDiscarded, true)) {
            --m_state.m_playableCount;
            m_state.m_lastDiscardId = frameId;
            ids.push_back(frameId);
        }
    }
    if (!ids.empty()) {
        logMessage(kLogWarning,
                   "%s meet cutdown audio frame.(speaker:%llu [%s]) (%s time:%u-%u=overjitter:%u)",
                   kTag, m_uid, listFrameIds(ids).c_str(), m_state.m_vad.text(), rawMs,
                   kKeptAfterCutMs, rawMs - kKeptAfterCutMs);
    }
}

void AudioRecvPlayHandle::checkNormalDiscard(u32 now) {
    const u32 overPlayMs = getOverPlay(now, getHostHeldTime(now));
    const u32 rawMs = getRawDuration();
    if (randomBelow(kNormalLogPeriod) == 0) {
        logMessage(kLogInfo, "%s %llu checkNormalDiscard, overPlay %u, valid frames duration %u",
                   kTag, m_uid, overPlayMs, rawMs);
    }
    if (overPlayMs < kNormalDiscardFromMs || m_jitterBuffer.isFastMode()) {
        return;
    }
    m_state.m_discardInterval = std::max(kNormalIntervalScale / overPlayMs + 1, kMinNormalInterval);

    auto entry = m_rawFrames.upper_bound(m_state.m_lastDiscardId);
    for (; entry != m_rawFrames.end(); ++entry) {
        AVFrame& frame = entry->second;
        if (!frame.m_bDiscarded && (takeDiscardTurn(frame.m_idx) || !frame.m_bVoiceActive)) {
            discardFrame(frame);
            logIntervalDiscard({frame.m_idx}, rawMs, overPlayMs);
            return;
        }
    }
}

void AudioRecvPlayHandle::logIntervalDiscard(const std::vector<u32>& ids, u32 rawMs,
                                             u32 overflowMs) const {
    logMessage(kLogWarning,
               "%s interval discard active audio frame.(speaker:%llu [%s] intv:%u) (%s uRawTimems "
               "%u, uOverJitterTime %u.)",
               kTag, m_uid, listFrameIds(ids).c_str(), m_state.m_discardInterval,
               m_state.m_vad.text(), rawMs, overflowMs);
}

}  // namespace VXMediaTrans
