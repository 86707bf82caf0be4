// How a play buffer gets rid of audio that it has too much of.

#include <algorithm>

#include "audio/downlink/playout/audio_play_buffer.h"
#include "foundation/host.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioPlay;

// The low-latency discards stop when two frames are left, however long those have waited.
constexpr u32 kMinFramesToDiscard = 3;
constexpr u32 kAllowanceMs = 200;
constexpr u32 kVadAllowanceMs = 300;
/// Divided by the excess in ms, it gives the ids between two discards.
constexpr u32 kIntervalScale = 10000;
constexpr u32 kMinInterval = 50;
constexpr u32 kLogEveryNthId = 100;

/// The ids between two discards for so much waiting audio; 0 for no discards.
u32 getDiscardMode(i64 totalMs) {
    constexpr i64 kSlowAboveMs = 2000;
    constexpr i64 kFastAboveMs = 5000;
    constexpr u32 kSlowInterval = 200;
    constexpr u32 kFastInterval = 100;
    // The limits belong to the lower step: 2000 ms gives no discards and 5000 ms still the slow
    // interval. At 20 ms a frame, 200 ids are 4 s of audio and 100 ids are 2 s.
    if (totalMs <= kSlowAboveMs) {
        return 0;
    }
    return totalMs <= kFastAboveMs ? kSlowInterval : kFastInterval;
}

bool liesAfter(u32 frameId, u32 lastId, u32 interval) {
    // The first test guards the subtraction, which would wrap to a huge distance for an id behind
    // lastId.
    return frameId > lastId && frameId - lastId >= interval;
}

}  // namespace

AudioPlayBuffer::Frames::iterator AudioPlayBuffer::release(Frames::iterator position) {
    // The payload goes first, as erasing the entry destroys the frame that refers to it.
    host::mediaEngine().releaseFrame(position->second);
    return m_frames.erase(position);
}

// countAsActive steers the counters alone. The id is remembered with the frame's own voice flag,
// which checkNetLoss uses to tell heard gaps from silent ones. The passed iterator is invalid
// afterwards, so callers go on from the returned one.
AudioPlayBuffer::Frames::iterator AudioPlayBuffer::discard(Frames::iterator position,
                                                           bool countAsActive) {
    m_discardedIds[position->first] = position->second.m_bVoiceActive;
    ++(countAsActive ? m_record.m_discardedActive : m_record.m_discardedInactive);
    ++(countAsActive ? m_period.m_discardedActive : m_period.m_discardedInactive);
    return release(position);
}

void AudioPlayBuffer::checkLowLatencyDiscard(u32 overJitterMs, std::set<u32>& discarded) {
    if (getFrameCount() >= kMinFramesToDiscard) {
        // Silence goes first, so discardNormal measures only what is left and may find nothing to
        // do.
        discardUnimportant(overJitterMs);
        discardNormal(overJitterMs, discarded);
    }
}

void AudioPlayBuffer::discardUnimportant(u32 overJitterMs) {
    // Ten 20 ms frames against 120 ms lose their four oldest silent frames. With fewer silent ones
    // the walk ends at the last frame and the buffer stays above the target.
    auto entry = m_frames.begin();
    while (entry != m_frames.end() && getFrameCount() >= kMinFramesToDiscard &&
           getBufferedMs() > overJitterMs) {
        if (entry->second.m_bVoiceActive) {
            ++entry;
            continue;
        }
        if (entry->first % kLogEveryNthId == 0) {
            logMessage(kLogWarning,
                       "%s meet discard unimportant audio frame.(speaker:%llu frame:%u key:0) (%s "
                       "time:%u-%u=overjitter:%u)",
                       kTag, m_uid, entry->first, m_vad.text(), getBufferedMs(), overJitterMs,
                       getBufferedMs() - overJitterMs);
        }
        entry = discard(entry, /*countAsActive=*/false);
    }
}

void AudioPlayBuffer::discardNormal(u32 overJitterMs, std::set<u32>& discarded) {
    const u32 limitMs = overJitterMs + (m_vad.isOn() ? kVadAllowanceMs : kAllowanceMs);
    const u32 bufferedMs = getBufferedMs();
    if (bufferedMs <= limitMs) {
        // Zero marks that no run of discards is going on, so the next excess starts a new one.
        m_discardInterval = 0;
        return;
    }
    if (m_discardInterval == 0) {
        // A new run counts from the oldest frame, so its first discard lies a full interval later
        // and not at once.
        m_lastDiscardId = m_frames.begin()->first;
    }
    // The excess is above zero here, so the division is defined. An excess of 100 ms gives 101 ids
    // between discards and 200 ms gives 51; from 205 ms on the minimum of 50 holds.
    m_discardInterval = std::max(kIntervalScale / (bufferedMs - limitMs) + 1, kMinInterval);

    auto entry = m_frames.upper_bound(m_lastDiscardId);
    while (entry != m_frames.end() && getFrameCount() >= kMinFramesToDiscard) {
        const u32 frameId = entry->first;
        const bool active = entry->second.m_bVoiceActive;
        if (!liesAfter(frameId, m_lastDiscardId, m_discardInterval)) {
            ++entry;
            continue;
        }
        m_lastDiscardId = frameId;
        if (active) {
            discarded.insert(frameId);
        }
        if (frameId % kLogEveryNthId == 0) {
            logMessage(
                kLogWarning,
                "%s meet discard normal audio frame.(speaker:%llu frame:%u key:%hhu intv:%u) "
                "(%s time:%u-%u=overjitter:%u)",
                kTag, m_uid, frameId, u8{active}, m_discardInterval, m_vad.text(), bufferedMs,
                limitMs, bufferedMs - limitMs);
        }
        entry = discard(entry, active);
    }
}

void AudioPlayBuffer::checkModeDiscard(i32 adjustmentMs, std::set<u32>& discarded) {
    const u32 bufferedMs = getBufferedMs();
    // The sum is made in 64 bits because the adjustment may be negative and would wrap in u32.
    const i64 totalMs = i64{bufferedMs} + adjustmentMs;
    const u32 mode = getDiscardMode(totalMs);
    if (mode == 0) {
        return;
    }
    for (auto entry = m_frames.begin(); entry != m_frames.end(); ++entry) {
        if (m_lastDiscardId != 0 && !liesAfter(entry->first, m_lastDiscardId, mode)) {
            continue;
        }
        // The base moves on even if this frame is speech and stays. With an interval of 100 and a
        // last id of 1000, speech at 1100 is kept and the next candidate is 1200 or later.
        m_lastDiscardId = entry->first;
        if (entry->second.m_bVoiceActive) {
            continue;
        }
        discarded.insert(entry->first);
        // The counters take this silent frame as active, while m_discardedIds still holds it as
        // silence.
        discard(entry, /*countAsActive=*/true);
        logMessage(kLogInfo,
                   "%s %lld meet discard audio. mode %u readyplay %ums overplay %ums (%s)", kTag,
                   static_cast<long long>(m_uid), mode, bufferedMs, static_cast<u32>(totalMs),
                   listFrameIds(discarded).c_str());
        // The discard has invalidated the iterator, so the loop must end here. One call thus
        // removes one frame at most.
        return;
    }
}

bool AudioPlayBuffer::cutDown(u32& ms) {
    // Speech is cut only for what silence could not cover. With 70 ms to drop and two silent 20 ms
    // frames, 30 ms remain; one speech frame brings that to 10 ms, and the result is true.
    if (const std::vector<u32> ids = cutFrames(ms, /*speechToo=*/false); !ids.empty()) {
        logMessage(kLogInfo,
                   "%s meet cut down unimportant frame.(speaker:%llu frame:%s left:%u size:%d)",
                   kTag, m_uid, listFrameIds(ids).c_str(), ms, static_cast<int>(getFrameCount()));
    }
    if (const std::vector<u32> ids = cutFrames(ms, /*speechToo=*/true); !ids.empty()) {
        logMessage(kLogWarning,
                   "%s meet cut down important frame. speaker %llu left %u size %d (%s)", kTag,
                   m_uid, ms, static_cast<int>(getFrameCount()), listFrameIds(ids).c_str());
    }
    return ms < m_frameDuration;
}

std::vector<u32> AudioPlayBuffer::cutFrames(u32& ms, bool speechToo) {
    std::vector<u32> ids;
    // Only whole frames are cut, and the test on ms keeps the subtraction below from wrapping.
    for (auto entry = m_frames.begin(); entry != m_frames.end() && ms >= m_frameDuration;) {
        const bool active = entry->second.m_bVoiceActive;
        if (active && !speechToo) {
            ++entry;
            continue;
        }
        ids.push_back(entry->first);
        ms -= m_frameDuration;
        entry = discard(entry, active);
    }
    return ids;
}

void AudioPlayBuffer::trimTo(u32 count) {
    while (getFrameCount() > count) {
        // Going through release and not discard leaves the counters and m_discardedIds untouched.
        release(m_frames.begin());
    }
}

void AudioPlayBuffer::clearAudioFrames() {
    const u32 count = getFrameCount();
    // Only the frames go. The last played id stays, so addFrame still refuses what is not newer.
    trimTo(0);
    logMessage(kLogInfo, "%s clearAudioFrames delCnt:%u", kTag, count);
}

}  // namespace VXMediaTrans
