// How the audio jitter buffer follows the network with its decode delta, and cuts itself down.

#include <algorithm>
#include <vector>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_jitter_buffer.h"
#include "audio/downlink/playout/frame_ids.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"

namespace VXMediaTrans {
namespace {

// Signed because it bounds signed spare delays on both sides: from -50 to 50 ms the normal mode
// leaves the delta alone, so small swings do not move it back and forth.
constexpr i32 kToleranceMs = 50;
constexpr u32 kMaxIncreaseMs = 200;
constexpr u32 kMaxDecreaseMs = 500;
constexpr u32 kMaxBufferMs = 20000;
constexpr u32 kMinBufferMs = 400;
constexpr u32 kHighQualityMinBufferMs = 15000;

constexpr u32 kAdaptPeriodMs = 4000;
// Tested with a strict greater-than, so the restart begins at 3000 ms without play.
constexpr u32 kRestartAfterStarvedMs = 2999;
constexpr u32 kUrgentAfterStarvedMs = 20;
constexpr u32 kMaxLowLatencyIncreaseMs = 100;
constexpr u32 kMinDecreaseRoomMs = 200;
constexpr u32 kApplyPeriodMs = 500;
constexpr u32 kMinDecreaseStepMs = 20;
constexpr u32 kDecreaseSteps = 12;

// Start and goal lie far apart on purpose: an unforced cut starts only from 3000 ms but keeps at
// most 1000 ms, so a cut buffer has to grow a good deal before it is cut again.
constexpr u32 kCutFromQueuedMs = 3000;
constexpr u32 kMaxKeptMs = 1000;

}  // namespace

// Normal mode: one decision for each full window of transits.

void AudioJitterBuffer::onNormalSample(u32 recvStamp) {
    if (m_window.isWindowFilled()) {
        // Cleared before the decision, so the next one waits for a new full window even when this
        // one changes nothing.
        m_window.clearSampleCount();
        tryChangeDecodeDelta(recvStamp);
    }
}

// Compares the delay in hand with two needs, without and with the gate. Too little for the network
// alone raises the delta; only a surplus that remains with the gate counted lowers it. The
// increase is tested first and so wins.
void AudioJitterBuffer::tryChangeDecodeDelta(u32 now) {
    const i32 overNetwork = getSpareDelay(1, /*withGate=*/false);
    const i32 overGate = getSpareDelay(1, /*withGate=*/true);
    if (overNetwork < -kToleranceMs) {
        // Negating in unsigned arithmetic gives the magnitude without signed overflow: -80 becomes
        // 80.
        tryIncreaseDecodeDelta(0U - static_cast<u32>(overNetwork), now);
    } else if (overGate > kToleranceMs) {
        tryDecreaseDecodeDelta(static_cast<u32>(overGate), now);
    } else {
        logMessage(
            kLogInfo,
            "%s %u %llu try change audio decode delta:(%u,%u,%u) decodedBuff %u beforeHand "
            "%u bufPlayTime %u minbuffer %u delta %d %d, %s, no decrease, normal hasVideo %s",
            m_tag, m_appId, m_uid, m_play.m_decodeDelta, m_window.getLargest(),
            m_play.m_partner.m_decodeDelta, getDecodedBufferTime(), m_play.m_beforeHand,
            getBufferPlayTime(now), m_maxJitterMinGate, overNetwork, overGate,
            m_hasVideo ? "hasVideo" : "noVideo", boolText(m_hasVideo));
    }
}

void AudioJitterBuffer::tryIncreaseDecodeDelta(u32 wantedMs, u32 now) {
    const u32 playTime = getBufferPlayTime(now);
    const u32 delta = m_play.m_decodeDelta;
    const u32 partnerDelta = m_play.m_partner.m_decodeDelta;
    // Both conditions must hold: more than 20000 ms of play time stops the increase only while the
    // gate is below that play time. A gate at or above it still lets the delta grow.
    if (playTime > kMaxBufferMs && m_maxJitterMinGate < playTime) {
        logMessage(kLogInfo,
                   "%s %u %llu try increase audio decode delta:(%u %u %u) bufferSize reach limit "
                   "(%u %u %u) delta %u no increase, hasVideo %s",
                   m_tag, m_appId, m_uid, delta, m_window.getLargest(), partnerDelta, playTime,
                   kMaxBufferMs, m_maxJitterMinGate, wantedMs, boolText(m_hasVideo));
        return;
    }
    // A shortage of 350 ms gives a step of 200; the rest has to show up again in a later window.
    const u32 step = std::min(wantedMs, kMaxIncreaseMs);
    logMessage(kLogInfo,
               "%s %u %llu try increase audio decode delta:(%u %u %u) decodedBuff %u beforeHand %u "
               "bufPlayTime %u minbuffer %u delta %d ready to increase %u, hasVideo %s",
               m_tag, m_appId, m_uid, delta, m_window.getLargest(), partnerDelta,
               getDecodedBufferTime(), m_play.m_beforeHand, playTime, m_maxJitterMinGate,
               static_cast<i32>(wantedMs), step, boolText(m_hasVideo));
    increaseDecodeDelta(step);
}

// Audio that belongs to a video leaves decreasing to A/V sync.
void AudioJitterBuffer::tryDecreaseDecodeDelta(u32 wantedMs, u32 now) {
    const u32 delta = m_play.m_decodeDelta;
    const u32 needed = m_window.getLargest();
    const u32 partnerDelta = m_play.m_partner.m_decodeDelta;
    const u32 decoded = getDecodedBufferTime();
    const u32 beforeHand = m_play.m_beforeHand;
    const u32 playTime = getBufferPlayTime(now);
    // The play time that must be buffered before a decrease is allowed. With a gate of 600 ms it
    // is 600 normally and 15000 in high quality mode; with a gate of 100 it is 400 normally.
    const u32 floor =
        std::max(m_maxJitterMinGate, m_highQualityMode ? kHighQualityMinBufferMs : kMinBufferMs);
    const char* hasVideo = boolText(m_hasVideo);

    // A partner delta of 0 skips this check. Otherwise the audio delta stays put while the
    // distance to the partner is within the tolerance, since a decrease is only tried beyond it.
    if (partnerDelta != 0 && getPartnerDeltaDistance() <= kToleranceMs) {
        logMessage(kLogInfo,
                   "%s %u %llu try decrease audio decode delta:(%u,%u) decodedBuff %u beforeHand "
                   "%u bufPlayTime %u delta %u %d, no decrease, partner decodeDelta is large, "
                   "hasVideo %s",
                   m_tag, m_appId, m_uid, delta, partnerDelta, decoded, beforeHand, playTime,
                   wantedMs, getPartnerDeltaDistance(), hasVideo);
    } else if (m_hasVideo || m_play.m_partner.m_smoothIncreasing) {
        logMessage(kLogInfo,
                   "%s %u %llu try decrease audio decode delta:(%u,%u,%u) decodedBuff %u "
                   "beforeHand %u bufPlayTime %u delta %u, %sno decrease, hasVideo %s",
                   m_tag, m_appId, m_uid, delta, needed, partnerDelta, decoded, beforeHand,
                   playTime, wantedMs, m_hasVideo ? "" : "video increasing, ", hasVideo);
    } else if (playTime < floor) {
        logMessage(
            kLogInfo,
            "%s %u %llu try decrease audio decode delta:(%u,%u,%u) decodedBuff %u "
            "beforeHand %u bufPlayTime %u minbuffer (%u %u) delta %u no decrease, hasVideo %s",
            m_tag, m_appId, m_uid, delta, needed, partnerDelta, decoded, beforeHand, playTime,
            m_maxJitterMinGate, floor, wantedMs, hasVideo);
    } else {
        // Large surpluses are worked off over several windows, at most 500 ms in each.
        const u32 step = std::min(wantedMs, kMaxDecreaseMs);
        logMessage(kLogInfo,
                   "%s %u %llu try decrease audio decode delta:(%u,%u,%u) decodedBuff %u "
                   "beforeHand %u bufPlayTime %u minbuffer %u delta %u ready to decrease %u, "
                   "hasVideo %s",
                   m_tag, m_appId, m_uid, delta, needed, partnerDelta, decoded, beforeHand,
                   playTime, m_maxJitterMinGate, wantedMs, step, hasVideo);
        decreaseDecodeDelta(step);
    }
}

// Low latency: the delta follows the target; increases are made whole, decreases in small steps.

void AudioJitterBuffer::onLowLatencySample(u32 recvStamp) {
    // The order matters. A cut may reset the decode delta, so it comes before the delta is
    // compared with the target; applying comes last, so a change prepared by this sample can take
    // effect in the same call.
    checkCutDown(recvStamp, /*force=*/false);
    adaptLowLatencyDelay(recvStamp);
    applyPendingDelta(recvStamp);
}

void AudioJitterBuffer::adaptLowLatencyDelay(u32 now) {
    // Without a target there is nothing to follow. The unsigned difference stays right when the
    // clock wraps.
    if (!m_play.m_hasTarget || now - m_play.m_lastSmoothCheckStamp < kAdaptPeriodMs) {
        return;
    }
    m_play.m_lastSmoothCheckStamp = now;

    const u32 starvedMs = getTimeSinceLastPlay(now);
    const u32 target = getTargetDecodeDelta();
    const u32 current = getEffectiveDecodeDelta();
    if (starvedMs > kRestartAfterStarvedMs) {
        // After so long without play, stepping towards the target is given up and the delta is set
        // anew.
        resetDecodeDeltaToLowlate();
    } else if (seqNewer(target, current)) {
        // The wrap-aware comparison has settled which value is ahead, so this unsigned difference
        // is the true distance even across a wrap. Equal values change nothing.
        prepareIncrease(now, target - current, starvedMs);
    } else if (seqNewer(current, target)) {
        prepareDecrease(now, current - target);
    }
}

void AudioJitterBuffer::prepareIncrease(u32 now, u32 wantedMs, u32 starvedMs) {
    const u32 playTime = getBufferPlayTime(now);
    const u32 decoded = getDecodedBufferTime();
    const u32 total = playTime + decoded;
    const u32 target = m_play.m_targetJitter;
    // Audio already queued or decoded counts towards the target, so only the shortfall is added.
    // With target 400, play time 150 and decoded 100, 150 is missing; if 250 is wanted, the step
    // is still held to 100. When the total already reaches the target, the wanted change alone
    // counts.
    const u32 missing = total < target ? target - total : wantedMs;
    const u32 step = std::min({missing, wantedMs, kMaxLowLatencyIncreaseMs});
    logMessage(kLogInfo,
               "%s %u %llu prepare increase audio decode delta. (newdelta:%d,%u,%d "
               "totalplaytime:%u+%u adddelta:%u) (playdelta:%u+%u-%u) (lowrc:%u targetjitter:%u "
               "minbuffer:%u) (hasvideo:%hhu)",
               m_tag, m_appId, m_uid, static_cast<i32>(wantedMs), step, m_play.m_pendingChange,
               playTime, decoded, missing, m_play.m_decodeDelta,
               static_cast<u32>(m_play.m_externalJitter), m_play.m_beforeHand,
               static_cast<u32>(m_play.m_lowestTransit), target, m_maxJitterMinGate,
               u8{m_hasVideo});
    addPendingChange(step);

    // Once the host has had nothing to play for over 20 ms, the increase does not wait for the
    // next apply period. The sign is checked because an earlier decrease may still outweigh the
    // new step.
    if (starvedMs > kUrgentAfterStarvedMs && m_play.m_pendingChange > 0) {
        // Taking the value and leaving 0 keeps applyPendingDelta, which runs next on the same
        // sample, from applying it a second time.
        const auto change = static_cast<u32>(std::exchange(m_play.m_pendingChange, 0));
        logMessage(kLogInfo, "%s %u %llu increase decode delta as play empty.(changing:%u)", m_tag,
                   m_appId, m_uid, change);
        increaseDecodeDelta(change);
    }
}

void AudioJitterBuffer::prepareDecrease(u32 now, u32 wantedMs) {
    const u32 playTime = getBufferPlayTime(now);
    const u32 decoded = getDecodedBufferTime();
    const u32 total = playTime + decoded;
    const u32 target = m_play.m_targetJitter;
    // The inner minimum stops the subtraction from wrapping when less than the target is buffered.
    // Total 900 with target 500 gives 400; total 300 gives 0, raised to 200 so that a decrease can
    // still go on.
    const u32 room = std::max(total - std::min(total, target), kMinDecreaseRoomMs);
    const u32 step = std::min(wantedMs, room);
    logMessage(
        kLogInfo,
        "%s %u %llu prepare decrease audio decode delta. (decrdelta:%d,-%u,%d "
        "totalplaytime:%u+%u-subdelta:%u) (playdelta:%u+%u-%u) (minbuffer:%u resendjitter:%u "
        "lowrc:%u targetjitter:%u) (hasvideo:%hhu)",
        m_tag, m_appId, m_uid, static_cast<i32>(wantedMs), step, m_play.m_pendingChange, playTime,
        decoded, room, m_play.m_decodeDelta, static_cast<u32>(m_play.m_externalJitter),
        m_play.m_beforeHand, m_maxJitterMinGate, m_resendJitter,
        static_cast<u32>(m_play.m_lowestTransit), target, u8{m_hasVideo});
    // Widened before negation, since negating the u32 itself would give a huge positive number.
    addPendingChange(-i64{step});
}

void AudioJitterBuffer::applyPendingDelta(u32 now) {
    if (now - m_audio.m_lastApplyStamp < kApplyPeriodMs) {
        return;
    }
    // Set even when nothing is pending, so a change prepared just afterwards may wait up to a full
    // period.
    m_audio.m_lastApplyStamp = now;

    if (m_play.m_pendingChange > 0) {
        increaseDecodeDelta(static_cast<u32>(std::exchange(m_play.m_pendingChange, 0)));
    } else if (m_play.m_pendingChange < 0) {
        const u32 left = 0U - static_cast<u32>(m_play.m_pendingChange);
        // A twelfth of what is left, but at least 20 ms and never more than remains: 600 gives 50,
        // 120 gives 20, and 15 gives 15. The steps shrink as the change runs out, and the last one
        // lands exactly on 0.
        const u32 step = std::min(left, std::max(kMinDecreaseStepMs, left / kDecreaseSteps));
        // Added as a positive amount because the pending change is negative; this moves it towards
        // 0 by what is taken off the delta below.
        addPendingChange(step);
        decreaseDecodeDelta(step);
    }
}

// Cutting

void AudioJitterBuffer::checkCutDown(u32 now, bool force) {
    const u32 decoded = getDecodedBufferTime();
    // A cheap estimate from the frame count. With 20 ms frames and 100 ms decoded, 145 queued
    // frames reach the limit. Forcing skips this test but not the one on the total below.
    if (!force && decoded + m_normalQueue.size() * m_audio.m_frameDurationMs < kCutFromQueuedMs) {
        return;
    }
    const u32 total = getBufferPlayTime(now) + decoded;
    if (total <= kMaxKeptMs) {
        logMessage(kLogInfo, "%s %u %llu miss audio frame cut down event.(total:%u<=%ums)", m_tag,
                   m_appId, m_uid, total, kMaxKeptMs);
        return;
    }
    logMessage(kLogInfo, "%s %u %llu meet audio frame cut down event.(total:%u,%ums)", m_tag,
               m_appId, m_uid, total, kMaxKeptMs);
    // Never above 1000, while the total is known to be above it, so the subtraction below cannot
    // wrap. Total 3400 with target 600 asks for a cut of 2800.
    const u32 keepMs = std::min(m_play.m_targetJitter, kMaxKeptMs);
    logMessage(kLogWarning,
               "%s %u %llu meet cut down total buffer play time,since limit.(total:%u->%u)", m_tag,
               m_appId, m_uid, total, keepMs);
    cutDown(total - keepMs, now);
}

void AudioJitterBuffer::cutDown(u32 needMs, u32 now) {
    u32 leftMs = needMs;
    // Decoded audio is cut first, before this buffer's lock is taken here. The call lowers leftMs
    // by what it cut, and only the remainder is taken from the queue.
    if (audio_play::decodedFrames().cutSpeaker(m_streamId, leftMs)) {
        return;
    }
    const u32 cutDecodedMs = needMs - leftMs;

    const Lock lock(m_lock);
    const u32 duration = m_audio.m_frameDurationMs;
    std::vector<u32> ids;
    // Drops whole frames from the front, oldest first. With 50 ms left and 20 ms frames two go,
    // and the last 10 ms stay uncut.
    for (; !m_normalQueue.empty() && leftMs >= duration; leftMs -= duration) {
        ids.push_back(m_normalQueue.front().m_frameId);
        m_normalQueue.popFront();
    }
    if (!ids.empty()) {
        // Must follow the removal, because the new delta is worked out from the frame now at the
        // front.
        recalcDecodeDelta(now);
        deleteRawFrames(ids);
    }
    logMessage(kLogInfo,
               "%s %u %llu meet frame cut down result.(needcut %u cutted %u+%u left %d size %d) %s",
               m_tag, m_appId, m_uid, needMs, cutDecodedMs, static_cast<u32>(ids.size()) * duration,
               static_cast<i32>(leftMs), static_cast<i32>(m_normalQueue.size()),
               listFrameIds(ids).c_str());
}

void AudioJitterBuffer::recalcDecodeDelta(u32 now) {
    // When the check fails, or the queue is empty, the old delta stays in force.
    if (!checkTimestamps(now)) {
        logMessage(kLogWarning, "%s %u %llu check timestamp failed as recalc decode delta.", m_tag,
                   m_appId, m_uid);
    } else if (!m_normalQueue.empty()) {
        // Picks the delta for which capture stamp plus delta, less beforeHand, equals now. With
        // now 10000, beforeHand 100 and a front frame captured at 9500, it is 600.
        resetDecodeDelta(now + m_play.m_beforeHand - m_normalQueue.front().m_captureStamp);
    }
}

void AudioJitterBuffer::cutdownBiggerThanJitterBuffer(u32 stamp) {
    const Lock lock(m_lock);
    std::vector<u32> ids;
    for (auto entry = m_normalQueue.begin(); entry != m_normalQueue.end();) {
        // A frame captured exactly at the stamp is kept. The whole queue is scanned, so the result
        // does not depend on capture order, and the delta is not recalculated.
        if (seqNewer(entry->m_captureStamp, stamp)) {
            ids.push_back(entry->m_frameId);
            entry = m_normalQueue.erase(entry);
        } else {
            ++entry;
        }
    }
    logMessage(kLogInfo, "cutdownBiggerThanJitterBuffer %s", listFrameIds(ids).c_str());
    deleteRawFrames(ids);
}

}  // namespace VXMediaTrans
