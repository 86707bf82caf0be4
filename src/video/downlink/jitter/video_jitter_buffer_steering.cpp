// How a video buffer follows the network. Arriving frames decide on a change of the decode delta,
// and released frames carry it out in steps.

#include <algorithm>
#include <array>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/jitter/video_jitter_buffer.h"

namespace VXMediaTrans {
namespace {

// Floor for the mapped jitter target: a measured spread of 12 ms still maps to 50, while 80 stays
// 80.
constexpr u32 kMinTargetJitterMs = 50;

// Normal mode.
constexpr i32 kSmoothStepMs = 5;
// Caps an increase chosen by decideSmoothChange; the urgent one in onNormalSample is not capped.
// At 5 ms a step, 800 ms takes 160 steps.
constexpr u32 kMaxSmoothIncreaseMs = 800;
constexpr u32 kMaxSmoothDecreaseMs = 600;
constexpr u32 kDecreaseGateMs = 100;
constexpr u32 kMaxHighQualityDecreaseGateMs = 15000;
/// By whole seconds of the gate: the shortfall that is borne until the window has filled.
constexpr std::array<i32, 6> kToleratedShortfallMs = {200, 200, 200, 500, 1000, 1500};

// Low latency.
constexpr u32 kTargetCheckPeriodMs = 4000;
// Passing this distance only adds a warning to the log; the change is prepared all the same.
constexpr u32 kSuspectTargetDistanceMs = 1000;
// Ceiling for one prepared increase, but for a decrease it is the least allowance, so a larger
// surplus permits a larger cut.
constexpr u32 kPreparedChangeMs = 200;
constexpr u32 kChangeSpreadMs = 2000;
constexpr u32 kMinLowLatencyStepMs = 20;
constexpr u32 kMaxFrameRate = 60;
// The test is "at or below", so an unforced cut starts at 3000 ms.
constexpr u32 kCutDownAboveMs = 2999;
constexpr u32 kMaxKeptAfterCutMs = 500;

// Widening to 64 bits first keeps the absolute value of the lowest i32 defined; the result,
// 2147483648, fits a u32.
u32 magnitude(i32 value) {
    return static_cast<u32>(std::abs(i64{value}));
}

}  // namespace

u32 VideoJitterBuffer::mapTargetJitter(u32 spreadMs) const {
    return std::max(spreadMs, kMinTargetJitterMs);
}

// Takes the lock itself, whereas smoothIncrease takes none and relies on its caller.
void VideoJitterBuffer::increaseDecodeDelta(u32 ms) {
    const Lock lock(m_lock);
    smoothIncrease(ms, true);
}

void VideoJitterBuffer::decreaseDecodeDelta(u32 ms) {
    const Lock lock(m_lock);
    smoothDecrease(ms, true);
}

// Replaces whatever change was still to be made instead of adding to it: with 300 ms left, a call
// with 100 leaves 100. The delta itself moves only in applySmoothStep.
void VideoJitterBuffer::smoothIncrease(u32 ms, bool force) {
    m_video.m_smoothChange = static_cast<i32>(ms);
    m_video.m_smoothForced = force;
    logMessage(kLogInfo, "%s %u %llu smooth increase decodeDelta: %u + %d,force: %d", m_tag,
               m_appId, m_uid, m_play.m_decodeDelta, static_cast<i32>(ms), force);
}

void VideoJitterBuffer::smoothDecrease(u32 ms, bool force) {
    // The unsigned subtraction wraps and the cast turns it back into a negative number, so 600 is
    // stored as -600.
    m_video.m_smoothChange = static_cast<i32>(0 - ms);
    m_video.m_smoothForced = force;
    logMessage(kLogInfo, "%s %u %llu smooth decrease decodeDelta: %u - %d,force: %d", m_tag,
               m_appId, m_uid, m_play.m_decodeDelta, static_cast<i32>(ms), force);
}

// Moves the delta by one step and keeps the rest for later calls. A change of 12 ms is made as 5,
// 5 and 2.
void VideoJitterBuffer::applySmoothStep() {
    i32& change = m_video.m_smoothChange;
    if (change == 0) {
        return;
    }
    const i32 step = std::clamp(change, -kSmoothStepMs, kSmoothStepMs);
    // A negative step becomes a huge unsigned number, and the wrapping addition then subtracts it:
    // 1000 plus -5 gives 995.
    storeDecodeDelta(m_play.m_decodeDelta + static_cast<u32>(step));
    change -= step;

    if (change == 0) {
        logMessage(kLogInfo, "%s %u %llu cur videoDecodeDelta:(%u %u %u),stop channge", m_tag,
                   m_appId, m_uid, m_play.m_decodeDelta, static_cast<u32>(m_play.m_externalJitter),
                   m_play.m_firstDecodeDelta);
    } else if (!m_video.m_smoothForced) {
        // An unforced change is judged again after each step, since the need for it may have
        // passed before its full amount is used up.
        stopNeedlessSmoothChange();
    }
}

// Ends an increase once there is delay to spare, and a decrease once delay is lacking. A spare of
// exactly 0 ends neither.
void VideoJitterBuffer::stopNeedlessSmoothChange() {
    i32& change = m_video.m_smoothChange;
    const bool increasing = change > 0;
    // A decrease is measured with the gate included, as in decideSmoothChange, so it stops at the
    // same boundary that allowed it to start.
    const i32 spare = getDecreasableDelta(1, !increasing);
    if (increasing ? spare <= 0 : spare >= 0) {
        return;
    }
    logMessage(
        kLogInfo,
        "%s %u %llu decodeDelta:(%u %u %u),stop channge because %s(%d) && normalDelta(%d) %s",
        m_tag, m_appId, m_uid, m_play.m_decodeDelta, static_cast<u32>(m_play.m_externalJitter),
        m_play.m_beforeHand, increasing ? "incDelta" : "decDelta", spare, change,
        increasing ? ">0" : "<0");
    change = 0;
}

void VideoJitterBuffer::onNormalSample(u32 recvStamp) {
    // A gate of 3400 ms picks row 3 and so bears a shortfall of 500 ms; from 5000 ms upward the
    // last row applies.
    const auto row =
        std::min<std::size_t>(m_maxJitterMinGate / 1000, kToleratedShortfallMs.size() - 1);
    const i32 spare = getDecreasableDelta(1, false);
    if (spare >= -kToleratedShortfallMs[row]) {
        decideSmoothChange(recvStamp);
        return;
    }

    const i32 change = m_video.m_smoothChange;
    // A running increase is not restarted by each late sample, and a forced decrease is left
    // alone. An unforced decrease is replaced by the increase below.
    if (change > 0 || (change < 0 && m_video.m_smoothForced)) {
        return;
    }
    // Restarts the count, so that the next regular decision waits for a newly filled window
    // instead of following at once on this increase.
    m_window.clearSampleCount();
    logMessage(kLogInfo,
               "%s %u %llu try change decode delta:%s, decodedBuf %d, beforeHand %u, minbuffer:%u, "
               "ready increase:%u",
               m_tag, m_appId, m_uid, describeDelay().c_str(), m_play.m_externalJitter,
               m_play.m_beforeHand, m_maxJitterMinGate, magnitude(spare));
    smoothIncrease(magnitude(spare), false);
}

// Once per window of frames: grow when the slowest frame came too late, shrink when the delay
// exceeds both its need and the gate.
void VideoJitterBuffer::decideSmoothChange(u32 now) {
    if (!m_window.isWindowFilled()) {
        return;
    }
    // The count restarts whatever is decided below, even when the delta stays as it is.
    m_window.clearSampleCount();

    const i32 spare = getDecreasableDelta(1, false);
    const i32 spareOverGate = getDecreasableDelta(1, true);
    const u32 decreaseGateMs = m_highQualityMode
                                   ? std::min(kMaxHighQualityDecreaseGateMs, m_maxJitterMinGate)
                                   : kDecreaseGateMs;
    const std::string state = formatText(
        "smooth change video decode delta:%s decodedBuf %d beforeHand %u bufferSize %u minbuffer",
        describeDelay().c_str(), m_play.m_externalJitter, m_play.m_beforeHand,
        getBufferPlayTime(now));

    // Between need and gate lies a band where nothing changes: a spare of 80 with -40 over the
    // gate is kept, which stops the delta from swinging back and forth.
    if (spareOverGate <= 0 && spare >= 0) {
        logMessage(kLogInfo, "%s %u %llu %s %u delta %d %d, no decrease", m_tag, m_appId, m_uid,
                   state.c_str(), getMaxMinBuffer(), spare, spareOverGate);
    } else if (spareOverGate <= 0) {
        const u32 amount = std::min(magnitude(spare), kMaxSmoothIncreaseMs);
        logMessage(kLogInfo, "%s %u %llu [normal] %s %u delta: %d ready to increase: %u", m_tag,
                   m_appId, m_uid, state.c_str(), m_maxJitterMinGate, spare, amount);
        smoothIncrease(amount, false);
    } else if (magnitude(spareOverGate) < decreaseGateMs) {
        logMessage(kLogInfo, "%s %u %llu %s %u delta:%d kDecreaseGate:%u, no decrease", m_tag,
                   m_appId, m_uid, state.c_str(), m_maxJitterMinGate, spareOverGate,
                   decreaseGateMs);
    } else {
        // A surplus of 700 ms is cut to 600; what remains is left for a later window to judge.
        const u32 amount = std::min(magnitude(spareOverGate), kMaxSmoothDecreaseMs);
        logMessage(kLogInfo, "%s %u %llu [normal] %s %u delta: %d ready to decrease: %u", m_tag,
                   m_appId, m_uid, state.c_str(), m_maxJitterMinGate, spareOverGate, amount);
        smoothDecrease(amount, false);
    }
}

std::string VideoJitterBuffer::describeDelay() const {
    return formatText("(%u,%u,%u,%u)", m_play.m_decodeDelta, m_play.m_partner.m_decodeDelta,
                      m_window.getLargest(),
                      m_window.nthSmallest(kFastTransitRank) + m_resendJitter);
}

// Works off the change that compareWithTarget has queued, in larger steps while much remains. At
// 25 frames a second the divisor is 80: 2400 ms left gives a step of 30, 900 gives 11 and is
// raised to 20, and a last 15 is taken whole.
void VideoJitterBuffer::applyLowLatencyStep() {
    i32& pending = m_play.m_pendingChange;
    if (pending == 0) {
        return;
    }
    // The lower bound prevents a division by zero, and the upper one keeps the divisor below from
    // reaching 0, as it would above 2000 frames a second.
    const u32 frameRate =
        std::clamp(saturatingCast<u32>(m_owner->getFrameRate()), 1U, kMaxFrameRate);
    const u32 remaining = magnitude(pending);
    const u32 step = std::min(
        std::max(remaining / (kChangeSpreadMs / frameRate), kMinLowLatencyStepMs), remaining);
    if (pending > 0) {
        // The qualified call bypasses this class's override, which would take the lock and start a
        // smooth change instead.
        JitterBuffer::increaseDecodeDelta(step);
        pending -= static_cast<i32>(step);
    } else {
        JitterBuffer::decreaseDecodeDelta(step);
        pending += static_cast<i32>(step);
    }
}

// The comparison comes first, so a cut that lowers the delta also discards the change just
// prepared.
void VideoJitterBuffer::onLowLatencySample(u32 recvStamp) {
    compareWithTarget(recvStamp);
    checkCutDown(recvStamp, false);
}

void VideoJitterBuffer::compareWithTarget(u32 now) {
    // Unsigned subtraction keeps the elapsed time right when the millisecond stamp wraps around.
    if (!m_play.m_hasTarget || now - m_play.m_lastSmoothCheckStamp < kTargetCheckPeriodMs) {
        return;
    }
    m_play.m_lastSmoothCheckStamp = now;

    const u32 target = getTargetDecodeDelta();
    const u32 current = getEffectiveDecodeDelta();
    // The difference wraps and is read back as signed: a target of 300 against a current 500 gives
    // -200.
    const auto distance = static_cast<i32>(target - current);
    if (magnitude(distance) > kSuspectTargetDistanceMs) {
        logMessage(kLogWarning,
                   "%s %llu %u exception video decode delta.(play:%u=%u+%u-%u new:%u ndelta:%d)",
                   m_tag, m_uid, m_appId, current, m_play.m_decodeDelta,
                   static_cast<u32>(m_play.m_externalJitter), m_play.m_beforeHand, target,
                   distance);
    }
    if (distance > 0) {
        prepareIncrease(magnitude(distance), now);
    } else if (distance < 0) {
        prepareDecrease(magnitude(distance), now);
    }
}

// Asks for no more than the buffer lacks. With a target jitter of 400, a play time of 350 and 300
// wanted, only 50 is queued; if the buffer already reaches the target, the wanted amount counts,
// up to 200.
void VideoJitterBuffer::prepareIncrease(u32 wantedMs, u32 now) {
    const u32 playTime = getBufferPlayTime(now);
    const u32 target = m_play.m_targetJitter;
    const u32 missingMs = target > playTime ? target - playTime : wantedMs;
    const u32 amount = std::min({missingMs, wantedMs, kPreparedChangeMs});
    logMessage(kLogInfo,
               "%s %u %llu prepare increase video decode delta. (incrdelta:[%d %u %d] framerate:%u "
               "totalplaytime:%u,%u) (targetjitter:%u minbuffer:%u) (playdelta:%u+%u-%u)",
               m_tag, m_appId, m_uid, static_cast<i32>(wantedMs), amount, m_play.m_pendingChange,
               saturatingCast<u32>(m_owner->getFrameRate()), playTime, m_normalQueue.size(), target,
               m_maxJitterMinGate, m_play.m_decodeDelta, static_cast<u32>(m_play.m_externalJitter),
               m_play.m_beforeHand);
    addPendingChange(amount);
}

// Wanting 900 with a surplus of 1100 queues 900, while wanting 500 with a surplus of 50 queues
// 200.
void VideoJitterBuffer::prepareDecrease(u32 wantedMs, u32 now) {
    const u32 playTime = getBufferPlayTime(now);
    const u32 target = m_play.m_targetJitter;
    const u32 surplusMs = playTime > target ? playTime - target : 0;
    const u32 amount = std::min(wantedMs, std::max(surplusMs, kPreparedChangeMs));
    logMessage(kLogInfo,
               "%s %u %llu prepare decrease video decode delta. (decrdelta:[%d -%u %d] "
               "framerate:%u totalplaytime:%u,%u) (targetjitter:%u frameminbuffer:%u "
               "playdelta:%u+%u-%u)",
               m_tag, m_appId, m_uid, static_cast<i32>(0 - wantedMs), amount,
               m_play.m_pendingChange, saturatingCast<u32>(m_owner->getFrameRate()), playTime,
               m_normalQueue.size(), target, m_maxJitterMinGate, m_play.m_decodeDelta,
               static_cast<u32>(m_play.m_externalJitter), m_play.m_beforeHand);
    // Widened before negation, because negating a u32 would give a large positive number.
    addPendingChange(-i64{amount});
}

// Force skips the 3000 ms threshold but not the lower limit, so a buffer of 500 ms or less is
// never cut.
void VideoJitterBuffer::checkCutDown(u32 now, bool force) {
    const u32 playTime = getBufferPlayTime(now);
    if (!force && playTime <= kCutDownAboveMs) {
        return;
    }
    if (playTime <= kMaxKeptAfterCutMs) {
        logMessage(kLogInfo, "%s %u %llu miss video frame cut down event.(total:%u<=%ums)", m_tag,
                   m_appId, m_uid, playTime, kMaxKeptAfterCutMs);
        return;
    }
    if (m_normalQueue.size() == 1) {
        reset();  // A lone frame that far ahead means that the sender's clock has jumped.
        return;
    }
    const u32 keptMs = std::min(m_play.m_targetJitter, kMaxKeptAfterCutMs);
    // Cannot wrap, as playTime is above 500 here and keptMs at most 500. With 3200 ms buffered and
    // a target jitter of 350, the delta is lowered by 2850.
    JitterBuffer::decreaseDecodeDelta(playTime - keptMs);
    // The queued change was worked out against the delta before the cut and would otherwise be
    // applied on top of it.
    m_play.m_pendingChange = 0;
    logMessage(kLogWarning,
               "%s %u %llu cut down buffer play time,since limit.(jitterbuffer:%u->%u)", m_tag,
               m_appId, m_uid, playTime, keptMs);
}

}  // namespace VXMediaTrans
