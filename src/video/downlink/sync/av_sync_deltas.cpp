// How A/V sync brings the two decode deltas together.

#include <algorithm>

#include "audio/audio_manager.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/av_sync.h"
#include "video/downlink/sync/multi_audio_syncer.h"
#include "video/link/video_proxy_config.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSyncPeriodMs = 6000;
constexpr u32 kSettleMs = 500;

constexpr u32 kCutAudioFromMs = 500;
constexpr u32 kRejudgeVideoAboveMs = 300;
constexpr i32 kTrimVideoAboveMs = 100;

// A common cut touches only what both buffers can spare beyond this, and takes at most the next
// constant's amount per pass.
constexpr i32 kKeptSurplusMs = 3000;
constexpr i32 kMaxCommonDecreaseMs = 300;
constexpr u32 kToleranceMs = 100;
constexpr u32 kMaxAudioIncreaseMs = 300;
constexpr u32 kMaxVideoIncreaseMs = 800;

/// What is left of a common cut for the buffer whose delta is `own`: the one ahead cuts less.
u32 shareOfCut(u32 cutMs, u32 own, u32 other) {
    // With a cut of 300, deltas of 1000 and 1200 lose 100 and 300, so both end at 900. If they are
    // 1000 and 1500, the lower one loses nothing and the gap shrinks from 500 to 200. The `min`
    // stops the share at 0.
    return seqNewer(other, own) ? cutMs - std::min(cutMs, other - own) : cutMs;
}

}  // namespace

void AVSync::syncDecodeDeltas(JitterBuffer& audio, u32 now) {
    if (!isSyncDue(audio, now)) {
        return;
    }
    m_lastSyncStamp = now;
    const Pair before = getPair(audio, now);
    // A delta of 0 is one that has not been set, so there is nothing to align yet.
    if (before.m_audio.m_decodeDelta == 0 || before.m_video.m_decodeDelta == 0) {
        return;
    }

    // The steps below work on this copy, and `applyResult` hands the new deltas to the buffers.
    // Only `firstSync` also acts on the buffers directly, by cutting audio, rejudging video and
    // setting their flags.
    Pair wanted = before;
    // When the audio follows another speaker, video has been given the same delta, so the steps
    // that align the pair are skipped.
    bool force = trySyncMultiAudios(wanted);
    if (!force) {
        force = firstSync(audio, wanted, now);
        // The common cut runs before `innerSyncAVJitter` because it takes more from the higher
        // delta and so narrows the gap without adding delay. What is left of the gap is then
        // closed by delaying one side. After a first sync the deltas are equal, so both lose the
        // same amount and the last step changes nothing.
        decreaseBoth(audio, wanted, now);
        innerSyncAVJitter(wanted);
    }
    applyResult(audio, before, wanted, force);
}

// Decides whether a pass may run. Once one has run, the next is due after more than six seconds.
// Before that both deltas must be set; high-quality mode then waits until neither buffer is in
// fast mode, while the common mode waits a little over 500 ms from when both were first seen
// ready.
bool AVSync::isSyncDue(const JitterBuffer& audio, u32 now) {
    if (m_lastSyncStamp != 0) {
        return now - m_lastSyncStamp > kSyncPeriodMs;
    }
    if (audio.getDecodeDelta() == 0 || m_video.getDecodeDelta() == 0) {
        return false;
    }
    if (m_video.isFastPlayHighQualityMode()) {
        return !audio.isFastMode() && !m_video.isFastMode();
    }
    if (m_bothReadySince == 0) {
        m_bothReadySince = now;
    }
    return now - m_bothReadySince > kSettleMs;
}

bool AVSync::trySyncMultiAudios(Pair& wanted) {
    const auto& config = m_playout.getVideoAppManager().getVideoConfig().getProxyConfig();
    // The stream's own audio and video must have been aligned once before it starts to follow
    // other speakers.
    if (!config.bTrySyncMultiAudios() || !wanted.m_audio.m_firstSyncDone) {
        return false;
    }
    if (!m_playout.getVideoAppManager().getSubscribeManager().isAnyFastPlayHQMode()) {
        return false;
    }
    MultiAudioSyncer& syncer = AudioManager::instance()->getMultiAudioSyncer();
    JitterBufferInfo& audio = wanted.m_audio;
    // Reported before asking, so that the choice of leader takes this stream's present buffer into
    // account.
    syncer.updateAudioInfo(m_playout.getStreamId(), audio.m_bufferPlayTime, audio.m_decodeDelta);
    if (!syncer.syncAudio(m_playout.getStreamId(), audio)) {
        return false;
    }
    logMessage(kLogInfo,
               "%s %llu trySyncMultiAudios videoDecodeDelta copy new audioDecodeDelta %u -> %u",
               LogTag::kAvSync, m_uid, wanted.m_video.m_decodeDelta, audio.m_decodeDelta);
    // Video takes over the absolute delta instead of the step, so the two are equal even if they
    // differed before.
    wanted.m_video.m_decodeDelta = audio.m_decodeDelta;
    return true;
}

// Aligns the pair fully in one pass, whatever the distance. Every branch leaves both deltas equal,
// and equal deltas only get their flags set. It returns true so that `applyResult` forces the
// change through, and false once both flags are set.
bool AVSync::firstSync(JitterBuffer& audio, Pair& wanted, u32 now) {
    if (wanted.m_audio.m_firstSyncDone && wanted.m_video.m_firstSyncDone) {
        return false;
    }
    if (wanted.m_audio.m_decodeDelta != wanted.m_video.m_decodeDelta) {
        if (m_video.isFastPlayHighQualityMode()) {
            firstSyncOnHightQualityMode(wanted);
        } else if (seqNewer(wanted.m_audio.m_decodeDelta, wanted.m_video.m_decodeDelta)) {
            firstSyncAudioBigger(audio, wanted, now);
        } else {
            firstSyncVideoBigger(wanted);
        }
        m_playout.getStatics().setIgnoreBadQualityStamp(now);
    }
    audio.setFirstSyncDone(true);
    m_video.setFirstSyncDone(true);
    return true;
}

// The lower delta is raised to the higher one, so both play later and neither buffer has to drop
// anything. Audio at 5000 and video at 5400 both end at 5400. The comparison allows for wrapped
// deltas.
void AVSync::firstSyncOnHightQualityMode(Pair& wanted) const {
    u32& audio = wanted.m_audio.m_decodeDelta;
    u32& video = wanted.m_video.m_decodeDelta;
    if (seqNewer(audio, video)) {
        logMessage(kLogInfo,
                   "%s %u %llu firstSyncOnHightQualityMode reset video decode delta same as audio "
                   "from %u to %u, channge %u",
                   LogTag::kAvSync, m_appId, m_uid, video, audio, audio - video);
        video = audio;
    } else {
        logMessage(kLogInfo,
                   "%s %u %llu firstSyncOnHightQualityMode reset audio decode delta same as video "
                   "from %u to %u, channge %u",
                   LogTag::kAvSync, m_appId, m_uid, audio, video, video - audio);
        audio = video;
    }
}

void AVSync::firstSyncAudioBigger(JitterBuffer& audioBuffer, Pair& wanted, u32 now) const {
    u32& audio = wanted.m_audio.m_decodeDelta;
    u32& video = wanted.m_video.m_decodeDelta;
    const u32 distance = audio - video;
    // A small lead of audio is met by delaying video, a large one by dropping sound. With video at
    // 5000, audio at 5400 raises video to 5400; audio at 5700 goes down to 5000 and its buffer is
    // cut by 700 ms.
    if (distance < kCutAudioFromMs) {
        logMessage(kLogInfo,
                   "%s %u %llu firstSyncOnCommonMode audioBigger, increase vDecode from %u to %u",
                   LogTag::kAvSync, m_appId, m_uid, video, audio);
        video = audio;
        return;
    }
    logMessage(kLogInfo,
               "%s %u %llu firstSyncOnCommonMode audioBigger, decrease aDecode from %u to %u "
               "cutBufferSize %u",
               LogTag::kAvSync, m_appId, m_uid, audio, video, distance);
    audio = video;
    audioBuffer.cutDown(distance, now);
}

// Video first gives up what it can spare; audio then waits for the rest.
void AVSync::firstSyncVideoBigger(Pair& wanted) {
    u32& audio = wanted.m_audio.m_decodeDelta;
    u32& video = wanted.m_video.m_decodeDelta;
    // Far ahead means more than 300 ms. The buffer then judges its delta anew, and the result has
    // to be read back because `wanted` is only a copy.
    if (seqNewer(video, audio + kRejudgeVideoAboveMs)) {
        logMessage(kLogInfo, "%s %u %llu firstSyncOnCommonMode try to rejudge video decode delta",
                   LogTag::kAvSync, m_appId, m_uid);
        m_video.rejudgeDecodeDelta();
        video = m_video.getDecodeDelta();
    } else if (wanted.m_video.m_deltaOverMaxTransit > kTrimVideoAboveMs) {
        // The whole surplus goes, not just the part above 100 ms. With video at 5250, audio at
        // 5000 and a surplus of 120, video becomes 5130 and audio is raised to that below.
        const u32 trimmed = video - static_cast<u32>(wanted.m_video.m_deltaOverMaxTransit);
        logMessage(
            kLogInfo,
            "%s %u %llu firstSyncOnCommonMode videoBuffer too much, vDecode decrease from %u to %u",
            LogTag::kAvSync, m_appId, m_uid, video, trimmed);
        video = trimmed;
    }

    // Either step above may have taken video below audio, so the order is judged again. If video
    // fell from 5250 to 4850 with audio at 5000, it is raised back to 5000.
    if (seqNewer(audio, video)) {
        logMessage(kLogInfo,
                   "%s %u %llu firstSyncOnCommonMode aDecode bigger after rejudge, increase "
                   "vDecode from %u to %u",
                   LogTag::kAvSync, m_appId, m_uid, video, audio);
        video = audio;
    } else if (audio != video) {
        logMessage(kLogInfo,
                   "%s %u %llu firstSyncOnCommonMode reset audio decode delta same as video from "
                   "%u to %u delta:%d",
                   LogTag::kAvSync, m_appId, m_uid, audio, video, static_cast<i32>(video - audio));
        audio = video;
    }
}

void AVSync::decreaseBoth(const JitterBuffer& audioBuffer, Pair& wanted, u32 now) const {
    // The buffer with less to spare sets the limit for both. With 3120 ms the cut is 120, with
    // 4000 ms it is 300, and up to 3000 ms nothing happens.
    const i32 reducibleMs =
        std::min(audioBuffer.getReducibleNow(now), m_video.getReducibleNow(now));
    if (reducibleMs <= kKeptSurplusMs) {
        return;
    }
    u32& audio = wanted.m_audio.m_decodeDelta;
    u32& video = wanted.m_video.m_decodeDelta;
    const auto cutMs =
        static_cast<u32>(std::min(reducibleMs - kKeptSurplusMs, kMaxCommonDecreaseMs));
    // Both shares are worked out before either delta changes, since each depends on the other's
    // old value.
    const u32 audioCut = shareOfCut(cutMs, audio, video);
    const u32 videoCut = shareOfCut(cutMs, video, audio);
    logMessage(kLogInfo,
               "%s decrease both decode delta aDecode: %u vDecode: %u, audio to decrease %u, "
               "video to decrease %u",
               LogTag::kAvSync, audio, video, audioCut, videoCut);
    audio -= audioCut;
    video -= videoCut;
}

// Whichever plays earlier is delayed, since the other one cannot play what has not come.
void AVSync::innerSyncAVJitter(Pair& wanted) const {
    u32& audio = wanted.m_audio.m_decodeDelta;
    u32& video = wanted.m_video.m_decodeDelta;
    if (audio == video) {
        logMessage(kLogInfo,
                   "%s %u %llu innerSyncAVJitter aDecode: %u vDecode: %u, same, do nothing",
                   LogTag::kAvSync, m_appId, m_uid, audio, video);
        return;
    }

    const bool isVideoBigger = seqNewer(video, audio);
    const u32 distance = isVideoBigger ? video - audio : audio - video;
    // Gaps below 100 ms are left alone, so that small differences do not cause a change in every
    // pass.
    if (distance < kToleranceMs) {
        logMessage(kLogInfo,
                   "%s %u %llu innerSyncAVJitter aDecode: %u vDecode: %u %s(%u %u),do nothing",
                   LogTag::kAvSync, m_appId, m_uid, audio, video,
                   isVideoBigger ? "videoBigger" : "audioBigger", distance, kToleranceMs);
    } else if (isVideoBigger) {
        // Sound is moved in smaller steps than the picture. If audio is 1000 ms behind, this pass
        // adds 300 and the other 700 are left to later passes.
        const u32 increase = std::min(distance, kMaxAudioIncreaseMs);
        audio += increase;
        // The longer wait also lengthens the buffer, and `applyResult` passes this figure on to
        // the video side as its partner's state.
        wanted.m_audio.m_bufferPlayTime += increase;
        logMessage(
            kLogInfo,
            "%s %u %llu innerSyncAVJitter aDecode: %u vDecode: %u videoBigger,increase audio: %u",
            LogTag::kAvSync, m_appId, m_uid, audio, video, increase);
    } else {
        const u32 increase = std::min(distance, kMaxVideoIncreaseMs);
        logMessage(
            kLogInfo,
            "%s %u %llu innerSyncAVJitter aDecode: %u vDecode: %u audioBigger,increase video: %u",
            LogTag::kAvSync, m_appId, m_uid, audio, video, increase);
        video += increase;
        m_playout.getStatics().getPlayStatics().incAvSyncIncrease();
    }
}

// Writes the outcome to the buffers and calls only the one whose delta has moved. The changes are
// unsigned differences, so going from 5000 to 4900 wraps and shows as -100 after the cast in the
// log.
void AVSync::applyResult(JitterBuffer& audio, const Pair& before, const Pair& wanted, bool force) {
    const u32 audioChange = wanted.m_audio.m_decodeDelta - before.m_audio.m_decodeDelta;
    const u32 videoChange = wanted.m_video.m_decodeDelta - before.m_video.m_decodeDelta;
    if (audioChange != 0) {
        audio.changeDecodeDeltaTo(wanted.m_audio.m_decodeDelta, force);
    }
    if (videoChange != 0) {
        m_video.changeDecodeDeltaTo(wanted.m_video.m_decodeDelta, force);
    }
    // `sync` exchanged the states from before this pass; this replaces them with the wanted ones,
    // so that each buffer knows the other's new delta.
    exchangeInfo(audio, wanted);
    logMessage(kLogInfo,
               "%s %u %llu AVSync result(%u,%u) to (%u,%u) externalJitter (%d %d), videoChannge %d "
               "audioChannge %d",
               LogTag::kAvSync, m_appId, m_uid, before.m_audio.m_decodeDelta,
               before.m_video.m_decodeDelta, wanted.m_audio.m_decodeDelta,
               wanted.m_video.m_decodeDelta, audio.getExternalJitter(), m_video.getExternalJitter(),
               static_cast<i32>(videoChange), static_cast<i32>(audioChange));
}

}  // namespace VXMediaTrans
