// The way of decoded frames through a play buffer.

#include "audio/downlink/playout/audio_play_buffer.h"

#include <algorithm>

#include "audio/downlink/play_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "core/config/stream_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/bool_text.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioPlay;

constexpr u32 kMaxFrames = 200;
constexpr u32 kFirstPlayBufferMs = 100;
constexpr u32 kFirstPlayWaitMs = 100;
// With the initial frame duration of 20 ms, a gap counts as long from 60 ms on.
constexpr u32 kLongGapFrames = 3;
constexpr u32 kKeptDiscardedIds = 10;
constexpr u32 kPlayDelayValidMs = 600;

constexpr u32 kMaxPendingToPlayMs = 10000;
constexpr u32 kMaxPendingToPlayJumpMs = 800;

constexpr u32 kExceptionalDelayMs = 800;
constexpr u32 kLogEveryNthDelay = 10240;
constexpr u32 kLogEveryNthLoss = 1024;

}  // namespace

AudioPlayBuffer::AudioPlayBuffer(u64 uid, u64 streamId)
    : m_uid(uid), m_streamId(streamId), m_delayStatics(uid) {}

// The 201st frame pushes out the one with the smallest id, and the result is false if that was the
// new frame itself. A refused frame is released here, so the caller must not use its payload after
// either result.
bool AudioPlayBuffer::addFrame(AVFrame& frame, std::optional<u32> volume) {
    // Codec and duration are taken even from a frame that is then refused. getBufferedMs
    // multiplies the frame count by this latest duration, whatever the duration of the frames
    // already held.
    m_codec = frame.m_codecType;
    m_frameDuration = frame.m_duration;
    if (refuses(frame)) {
        host::mediaEngine().releaseFrame(frame);
        return false;
    }
    m_frames.emplace(frame.m_idx, frame);
    ++m_period.m_added;
    if (volume) {
        m_record.m_volumeSum += *volume;
        ++m_record.m_volumeSamples;
    }
    if (m_firstAddStamp == 0) {
        m_firstAddStamp = host::tickCount();
    }
    if (m_vad.update(frame.m_idx, frame.m_capStamp, frame.m_ssrc)) {
        logMessage(kLogInfo, "%s %lld speaker audio vad is %s.", kTag,
                   static_cast<long long>(m_uid), m_vad.isOn() ? "open" : "closed");
    }
    return getFrameCount() <= kMaxFrames || dropOldestForNew(frame.m_idx);
}

bool AudioPlayBuffer::refuses(const AVFrame& frame) {
    // A last played id of 0 means that nothing has been played yet, so every id may enter. After
    // that the played id itself is refused too.
    if (m_lastPlayedId != 0 && !seqNewer(frame.m_idx, m_lastPlayedId)) {
        // The count of outdated frames goes up inside this argument list, so it depends on the
        // call being made.
        logMessage(kLogWarning,
                   "%s meet discard outdate frame to play.(speakeruid:%llu frame:%u ssrc:%hhu,%hhu "
                   "played:%u drops:%u)",
                   kTag, m_uid, frame.m_idx, m_lastPoppedSsrc.value_or(0), frame.m_ssrc,
                   m_lastPlayedId, ++m_record.m_outdated);
        return true;
    }
    if (m_frames.contains(frame.m_idx)) {
        logMessage(kLogWarning,
                   "%s drop duplicate new audio frame.(speakeruid:%llu frame:%u played:%u)", kTag,
                   m_uid, frame.m_idx, m_lastPlayedId);
        return true;
    }
    return false;
}

// False when the new frame was itself the oldest.
bool AudioPlayBuffer::dropOldestForNew(u32 newFrameId) {
    // The caller has just added a frame, so the map is not empty here.
    const u32 oldestId = m_frames.begin()->first;
    const bool active = m_frames.begin()->second.m_bVoiceActive;
    ++(active ? m_record.m_discardedActive : m_record.m_discardedInactive);
    ++m_period.m_oldestDrops;
    // checkNetLoss looks the id up here later, which keeps a dropped frame from being counted as
    // lost on the network.
    m_discardedIds[oldestId] = active;
    release(m_frames.begin());
    return oldestId != newFrameId;
}

// Unlike addFrame, this accepts the id that was last played, so the rest of a frame already
// reported as played can come back.
void AudioPlayBuffer::addBackFrame(AVFrame& frame) {
    if (seqNewer(m_lastPlayedId, frame.m_idx)) {
        logMessage(kLogWarning,
                   "%s drop outdate back audio frame.(speakeruid:%llu frame:%u<played:%u)", kTag,
                   m_uid, frame.m_idx, m_lastPlayedId);
    } else if (m_frames.try_emplace(frame.m_idx, frame).second) {
        // The map holds the payload now. The other two branches fall through to the release at the
        // end.
        return;
    } else {
        logMessage(kLogWarning,
                   "%s drop duplicate audio frame.(speakeruid:%llu frame:%u played:%u)", kTag,
                   m_uid, frame.m_idx, m_lastPlayedId);
    }
    host::mediaEngine().releaseFrame(frame);
}

// An empty buffer or a closed first-play gate gives no frame. The gate is asked until one pop
// succeeds and not again in the life of the buffer.
std::optional<AVFrame> AudioPlayBuffer::popFrame(u32 now, u32 hostBufferMs) {
    m_delayStatics.updateMaxDeviceDelay(hostBufferMs);
    if (m_frames.empty()) {
        m_gapStamp = now;
        return std::nullopt;
    }
    if (m_firstPlayPending && !passFirstPlayGate(now)) {
        return std::nullopt;
    }
    m_firstPlayPending = false;

    // Extracting the node takes the frame out without release, so its payload passes to the caller
    // intact.
    AVFrame frame = std::move(m_frames.extract(m_frames.begin()).mapped());
    // A stall is a dry spell ended by the very next frame: late, but not missing. The rest of a
    // part-played frame, a jump in ids or another ssrc does not count, and neither does the first
    // pop, as no ssrc is known yet.
    const bool continuesPlay = frame.m_consumedLen == 0 && frame.m_idx == m_lastPlayedId + 1 &&
                               frame.m_ssrc == m_lastPoppedSsrc;
    if (continuesPlay && m_underrunStamp != 0) {
        ++m_record.m_stalls;
        ++m_period.m_stalls;
    }
    m_period.m_maxPullGapMs = std::max(m_period.m_maxPullGapMs, stampSpan(m_gapStamp, now));
    // The gap ends with a delivered frame. The next pull or empty pop sets a new start.
    m_gapStamp = 0;
    m_underrunStamp = 0;
    m_lastPoppedSsrc = frame.m_ssrc;
    return frame;
}

bool AudioPlayBuffer::passFirstPlayGate(u32 now) {
    if (streamConfigWrapper::isLowLatency(m_streamId)) {
        logMessage(kLogInfo, "%s %llu enable first audio play, low latency mode", kTag, m_uid);
        return true;
    }
    // The wait starts at the first pop that finds a frame, since popFrame returns earlier on an
    // empty buffer. With 20 ms frames the gate opens at five frames, or 100 ms after that pop with
    // fewer.
    if (m_firstPlayStart == 0) {
        m_firstPlayStart = now;
    }
    const u32 waitedMs = now - m_firstPlayStart;
    const bool open = getBufferedMs() >= kFirstPlayBufferMs || waitedMs >= kFirstPlayWaitMs;
    logMessage(kLogInfo, "%s %llu %s first audio play, buffer %u delay %u", kTag, m_uid,
               open ? "enable" : "disable", getBufferedMs(), waitedMs);
    return open;
}

std::optional<u32> AudioPlayBuffer::onPull(u32 pulledMs, u32 now) {
    m_record.m_sysPlayMs += pulledMs;
    if (m_gapStamp != 0 && seqNotOlder(now, m_gapStamp)) {
        const u32 gapMs = now - m_gapStamp;
        m_period.m_maxPullGapMs = std::max(m_period.m_maxPullGapMs, gapMs);
        m_period.m_longPullGaps += gapMs >= kLongGapFrames * m_frameDuration ? 1 : 0;
    }
    // Each pull starts the next measurement, so without a pop in between the gap is the time from
    // pull to pull.
    m_gapStamp = now;

    if (m_firstPullStamp != 0) {
        return std::nullopt;
    }
    m_firstPullStamp = now;
    // The first pull is used up even if no audio was there before it, and then no wait is ever
    // reported. A stamp newer than now is refused because the subtraction would wrap to a huge
    // wait.
    if (m_firstAddStamp == 0 || seqNewer(m_firstAddStamp, now)) {
        return std::nullopt;
    }
    return now - m_firstAddStamp;
}

void AudioPlayBuffer::onUnderrun(u32 now) {
    // Later short pulls keep the first stamp, so getUnderrunTime covers the whole shortage until
    // popFrame clears it.
    if (m_underrunStamp == 0) {
        m_underrunStamp = now;
    }
}

void AudioPlayBuffer::onFramePlayed(const AVFrame& frame, u32 hostDelayMs, u32 videoDelay,
                                    u32 now) {
    // Fast-access frames leave m_lastNetLossId alone, so the next ordinary frame is compared with
    // the last ordinary one.
    if (!frame.m_bFastAccess) {
        checkNetLoss(frame.m_idx);
    }

    const u32 playTime = now + hostDelayMs;
    m_delayStatics.onFramePlayed(frame, playTime, videoDelay);
    // For example, a frame captured at 4700 and played at 5000 with a host delay of 80 ms gives
    // 380.
    m_lastPlayDelay = playTime - frame.m_capStamp;
    m_lastPlayedAt = now;
    if (const u32 waitedMs = stampSpan(frame.m_pendingStamp, playTime); waitedMs != 0) {
        smoothPendingToPlay(waitedMs);
    }

    advanceTo(m_lastPlayedId, frame.m_idx);
    // This must come after checkNetLoss, which needs the discarded ids below the current frame.
    // Pruned earlier, they would be counted as network losses.
    if (m_discardedIds.size() > kKeptDiscardedIds) {
        m_discardedIds.erase(m_discardedIds.begin(), m_discardedIds.lower_bound(m_lastPlayedId));
    }
    ++m_record.m_played;
    ++m_period.m_played;
    m_period.m_additionPlayed += frame.m_bAddition ? 1 : 0;
    logExceptionalDelay(frame, now);
}

// A gap can be 2^31 ids wide, so it is measured and not walked.
void AudioPlayBuffer::checkNetLoss(u32 frameId) {
    // The base moves to this frame before any return, so a gap is not counted again by the next
    // frame.
    const u32 lastId = std::exchange(m_lastNetLossId, frameId);
    if (lastId == 0 || frameId <= lastId || frameId == lastId + 1) {
        return;
    }
    u32 active = 0;
    u32 inactive = 0;
    const auto end = m_discardedIds.lower_bound(frameId);
    for (auto entry = m_discardedIds.upper_bound(lastId); entry != end; ++entry) {
        ++(entry->second ? active : inactive);
    }
    // Say 10 was followed by 16, with 12 discarded as speech and 14 as silence: five ids are
    // missing and three of them are lost. The heard gap below is four, because discarded silence
    // is not missed by the listener.
    const u32 lost = frameId - lastId - 1 - active - inactive;

    if (const u32 heardGap = lost + active; heardGap != 0) {
        audio_play::statics().addContinuousLoss(heardGap);
        m_lossRuns.push_back(heardGap);
    }
    audio_play::statics().addLostFrames(lost);
    m_record.m_netLost += lost;
    if (lost != 0 && frameId % kLogEveryNthLoss == 0) {
        logMessage(kLogWarning,
                   "%s meet net loss audio frame.(speakeruid:%llu frameid:%u lastframeid:%u "
                   "netlosscnt:%u discardcnt:%u=%u+%u)",
                   kTag, m_uid, frameId, lastId, lost, active + inactive, active, inactive);
    }
}

void AudioPlayBuffer::smoothPendingToPlay(u32 sampleMs) {
    if (sampleMs > kMaxPendingToPlayMs) {
        return;
    }
    // Zero stands for no value yet, so the first sample is taken whole. Later ones weigh a
    // quarter: 200 and a sample of 400 give 250. A sample more than 800 ms above the average is
    // ignored, while a fall has no such limit.
    if (m_pendingToPlayMs == 0) {
        m_pendingToPlayMs = sampleMs;
    } else if (sampleMs <= m_pendingToPlayMs + kMaxPendingToPlayJumpMs) {
        m_pendingToPlayMs = std::max((sampleMs + 3 * m_pendingToPlayMs) / 4, 1U);
    }
}

void AudioPlayBuffer::logExceptionalDelay(const AVFrame& frame, u32 now) const {
    if (frame.m_idx % kLogEveryNthDelay != 0 ||
        !seqNotOlder(now, frame.m_recvStamp + kExceptionalDelayMs)) {
        return;
    }
    // The signed casts show a pair of stamps in reverse order as a small negative number instead
    // of a huge one.
    logMessage(kLogWarning,
               "%s meet exception play delay.(speaker:%llu frame:%u recv-pend:%d pend-decoded:%d "
               "decoded-play:%d ssrc:%hu addition:%s)",
               kTag, m_uid, frame.m_idx, static_cast<i32>(frame.m_pendingStamp - frame.m_recvStamp),
               static_cast<i32>(frame.m_decodedStamp - frame.m_pendingStamp),
               static_cast<i32>(now - frame.m_decodedStamp), u16{frame.m_ssrc},
               boolText(frame.m_bAddition));
}

u32 AudioPlayBuffer::getLastPlayDelay(u32 now) const {
    return seqNewer(now, m_lastPlayedAt + kPlayDelayValidMs) ? 0 : m_lastPlayDelay;
}

void AudioPlayBuffer::appendPlayState(std::string& text, u32 now) {
    // Period and m_record count many of the same events but restart apart, one here and the other
    // in takePlayStat.
    const Period period = std::exchange(m_period, {});
    // Until the first pull this wait grows with each call; afterwards it stays fixed.
    const u32 firstWaitMs =
        stampSpan(m_firstAddStamp, m_firstPullStamp != 0 ? m_firstPullStamp : now);
    text += formatText("[%llu %u %u %u %u+%u+%u %u] [%u %u %u] [%u*%u=%ums %d %s] ", m_uid,
                       period.m_added, period.m_played, period.m_additionPlayed,
                       period.m_discardedActive, period.m_discardedInactive, period.m_oldestDrops,
                       period.m_stalls, period.m_maxPullGapMs, period.m_longPullGaps, firstWaitMs,
                       getFrameCount(), m_frameDuration, getBufferedMs(), m_codec, m_vad.text());
}

}  // namespace VXMediaTrans
