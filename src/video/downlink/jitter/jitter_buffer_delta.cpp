// How a jitter buffer first sets its decode delta, and what then steers it.

#include <algorithm>
#include <cstdlib>

#include "core/media_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "stats/report/report_callback_manager.h"
#include "video/downlink/jitter/capture_stamp_modifier.h"
#include "video/downlink/jitter/jitter_buffer.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kImplausibleExcessMs = 10000;
constexpr u32 kFirstDeltaComplaintMs = 10000;
constexpr u32 kMaxForcedChangeMs = 10000;
constexpr i32 kRejudgeThresholdMs = 100;
constexpr i32 kMaxExternalJitterMs = 10000;
constexpr u32 kLowLatencyGateMs = 50;
/// How far past its ready point a queue that fills at the stream's pace is found at most: a few
/// frames that came late, and a resend round. A backlog that came at once reaches further, and
/// starts as before, at its newest frame.
constexpr u32 kMostOvershootMs = 300;

constexpr u32 kTargetPeriodMs = 4000;
constexpr u32 kMinVideoTargetSamples = 20;
constexpr u32 kMinAudioTargetSamples = 50;
constexpr u32 kFewTargetSamples = 20;
constexpr i64 kMaxLowestTransitJumpMs = 10000;
constexpr u32 kMaxTargetJitterMs = 1000;
constexpr u32 kLoggedTargetsPercent = 30;

/// The first sample as it is, then an eighth of the way to each new one.
u32 smoothed(u32 current, u32 sample) {
    return current == 0 ? sample : (sample + 7 * current) / 8;
}

bool isValidExternalJitter(i32 ms) {
    return ms >= -kMaxExternalJitterMs && ms <= kMaxExternalJitterMs;
}

}  // namespace

void JitterBuffer::advanceStatus(u32 recvStamp) {
    switch (m_play.m_status) {
        case Status::kNew:
            setJitterStatus(Status::kWaitingForDelta);
            break;
        case Status::kWaitingForDelta:
            takeUnplayedFastFrames();
            if (m_play.m_decodeDelta == 0 && m_highQualityMode) {
                firstDecodeDeltaHighQuality(host::tickCount());
            } else if (m_play.m_decodeDelta == 0) {
                firstDecodeDeltaCommon(host::tickCount());
            }
            if (m_play.m_decodeDelta != 0) {
                setJitterStatus(Status::kRunning);
            }
            break;
        case Status::kRunning:
            if (m_play.m_fastMode) {
                break;
            }
            sampleTarget(recvStamp);
            if (isLowLatency()) {
                onLowLatencySample(recvStamp);
            } else {
                onNormalSample(recvStamp);
            }
            break;
    }
}

void JitterBuffer::setJitterStatus(Status status) {
    logMessage(kLogInfo, "%s %u %llu set jitterStatus: %d", m_tag, m_appId, m_uid,
               static_cast<int>(status));
    m_play.m_status = status;
}

bool JitterBuffer::checkTimestamps(u32 now) {
    return getBufferPlayTime(now) <= m_maxJitterMinGate + kImplausibleExcessMs ||
           CaptureStampModifier::modify(static_cast<u64>(m_type), m_normalQueue);
}

bool JitterBuffer::isReadyForFirstDelta(u32 now) {
    u32& waitingSince = m_play.m_firstCheckStamp;
    if (!checkTimestamps(now)) {
        logMessage(kLogInfo, "%s %u %llu check timestamp failed", m_tag, m_appId, m_uid);
        waitingSince = now;
        return false;
    }

    const u32 playTime = getBufferPlayTime(now);
    const u32 needed = getMaxMinBuffer() - getHeadStarts(getMaxMinBuffer());
    const auto surplus = static_cast<i32>(playTime - needed);
    if (surplus >= 0) {
        waitingSince = now;
        logMessage(kLogInfo,
                   "lowlatcy-trace obj %p still buffer some frame to start first delta:%d, "
                   "bufferPlayTime:%d, maxJitter:%d",
                   static_cast<void*>(this), surplus, static_cast<i32>(playTime),
                   static_cast<i32>(needed));
        return true;
    }

    if (waitingSince == 0) {
        waitingSince = now;
    } else if (seqNewer(now, waitingSince + kFirstDeltaComplaintMs)) {
        logMessage(kLogInfo,
                   "%s %u %llu check calc deocodeDelta failed buffPlayTime %u resendJitter %u "
                   "maxJitterMinGate %u now %u",
                   m_tag, m_appId, m_uid, playTime, m_resendJitter, m_maxJitterMinGate, now);
        waitingSince = now;
    }
    return false;
}

void JitterBuffer::firstDecodeDeltaCommon(u32 now) {
    if (isReadyForFirstDelta(now)) {
        calcFirstNormalDecodeDelta(now);
    }
}

void JitterBuffer::firstDecodeDeltaHighQuality(u32 now) {
    if (m_play.m_fastDecodeDelta != 0) {
        startDecodeDeltaAt(m_play.m_fastDecodeDelta);
        logMessage(kLogInfo,
                   "%s %u %llu normal first decodedelta:%u buffPlayTime:%u OnHightQualityMode copy "
                   "fastDecodeDelta",
                   m_tag, m_appId, m_uid, m_play.m_decodeDelta, getBufferPlayTime(now));
        return;
    }
    if (!isReadyForFirstDelta(now)) {
        return;
    }
    calcFirstNormalDecodeDelta(now);
    const u32 partnerDelta = m_play.m_partner.m_decodeDelta;
    if (partnerDelta != 0 && seqNewer(partnerDelta, m_play.m_decodeDelta)) {
        logMessage(kLogInfo,
                   "%s %u %llu normal first decodedelta:%u channnge to partnerDecodeDelta %u",
                   m_tag, m_appId, m_uid, m_play.m_decodeDelta, partnerDelta);
        startDecodeDeltaAt(partnerDelta);
    }
}

// Sound that came through fast access ahead of the first normal frame, where no fast delta plays
// it, would go when the fast mode ends; it plays ahead of the normal frames instead, from the
// picture where the backlog began.
void JitterBuffer::takeUnplayedFastFrames() {
    if (m_type != Type::kAudio || !m_play.m_fastMode || m_play.m_fastDecodeDelta != 0 ||
        m_normalQueue.empty()) {
        return;
    }
    const u32 firstNormalId = m_normalQueue.front().m_frameId;
    u32 taken = 0;
    for (auto record = m_fastQueue.begin(); record != m_fastQueue.end();) {
        if (seqNewer(firstNormalId, record->m_frameId)) {
            m_normalQueue.insert(*record);
            record = m_fastQueue.erase(record);
            ++taken;
        } else {
            ++record;
        }
    }
    if (taken != 0) {
        logMessage(kLogInfo, "%s %u %llu play %u fast access frames before normal frame %u", m_tag,
                   m_appId, m_uid, taken, firstNormalId);
    }
}

// The first delta gives each frame two head starts: the before-hand taken off the delta, and that
// of the due test. The queue is ready that much short of the gate, so that its oldest frame is due
// as the delta is set, and none is late for it: the newest still plays one gate from now, less the
// head starts, as where the queue filled the gate.
u32 JitterBuffer::getHeadStarts(u32 needed) const {
    const u32 headStarts = 2 * m_play.m_beforeHand;
    return isLowLatency() || headStarts >= needed ? 0 : headStarts;
}

// The newest queued frame is to play one gate from now; the before-hand taken off here comes on
// top of the head start that the due test gives every frame. A queue whose span jumps at one
// arrival (frames at its ready point were lost or came out of order, or fast frames moved in at
// once) is found past its ready point, and that delta would make its oldest frames late at once,
// for the sound's first skip to drop though they came in time: outside low latency, where the
// ready point keeps every frame in time, the sound's oldest frame is then due now, as it is when
// the queue reaches its ready point frame by frame, unless the queue holds a backlog
// (`kMostOvershootMs`). That keeps those frames at the cost of the overshoot in delay. Late
// pictures are shown, not dropped, so the pictures' first delta is left as it was.
void JitterBuffer::calcFirstNormalDecodeDelta(u32 now) {
    if (m_normalQueue.empty()) {
        return;
    }
    const FrameBufferInfo& oldest = m_normalQueue.front();
    const FrameBufferInfo& newest = m_normalQueue.back();
    const auto external = static_cast<u32>(m_play.m_externalJitter);
    setFirstFrame(newest.m_frameId, newest.m_captureStamp);
    const u32 newestInAGate =
        now + m_maxJitterMinGate - newest.m_captureStamp - m_play.m_beforeHand - external;
    const u32 oldestDueNow = now - oldest.m_captureStamp + m_play.m_beforeHand - external;
    const u32 overshoot = oldestDueNow - newestInAGate;
    const bool isOvershot = m_type == Type::kAudio && !isLowLatency() &&
                            seqNewer(oldestDueNow, newestInAGate) && overshoot <= kMostOvershootMs;
    startDecodeDeltaAt(isOvershot ? oldestDueNow : newestInAGate);
    logMessage(kLogInfo,
               "%s %u %llu normal first decodedelta:%u %u first %u %u last %u %u size %u "
               "buffPlayTime %u m_maxJitterMinGate %u resendJitter %u externalJitter %u "
               "beforeHand %u",
               m_tag, m_appId, m_uid, m_play.m_decodeDelta, now, oldest.m_frameId,
               oldest.m_captureStamp, newest.m_frameId, newest.m_captureStamp, m_normalQueue.size(),
               getBufferPlayTime(now), m_maxJitterMinGate, m_resendJitter, external,
               m_play.m_beforeHand);
}

// A stream that stops, or pauses, before its queue spans the gate would otherwise never start:
// no frame comes to run the status step, nor to fill the queue. Once its oldest frame has waited
// as long as a queue that goes on takes to be ready, that frame is due, as it would be there.
void JitterBuffer::startWhenWaitedOut(u32 now) {
    if (m_play.m_status != Status::kWaitingForDelta || m_play.m_decodeDelta != 0 ||
        m_normalQueue.empty()) {
        return;
    }
    takeUnplayedFastFrames();
    const FrameBufferInfo& oldest = m_normalQueue.front();
    const u32 needed = getMaxMinBuffer();
    if (seqNewer(oldest.m_recvStamp + needed - getHeadStarts(needed), now)) {
        return;
    }
    const auto external = static_cast<u32>(m_play.m_externalJitter);
    u32 delta = now - oldest.m_captureStamp + m_play.m_beforeHand - external;
    const u32 partnerDelta = m_play.m_partner.m_decodeDelta;
    if (m_highQualityMode && partnerDelta != 0 && seqNewer(partnerDelta, delta)) {
        delta = partnerDelta;
    }
    setFirstFrame(oldest.m_frameId, oldest.m_captureStamp);
    startDecodeDeltaAt(delta);
    logMessage(kLogInfo,
               "%s %u %llu normal first decodedelta:%u %u after a wait, first %u %u size %u "
               "buffPlayTime %u m_maxJitterMinGate %u resendJitter %u",
               m_tag, m_appId, m_uid, m_play.m_decodeDelta, now, oldest.m_frameId,
               oldest.m_captureStamp, m_normalQueue.size(), getBufferPlayTime(now),
               m_maxJitterMinGate, m_resendJitter);
    setJitterStatus(Status::kRunning);
}

void JitterBuffer::startDecodeDeltaAt(u32 delta) {
    m_play.m_decodeDelta = nonZero(delta);
    m_play.m_firstDecodeDelta = m_play.m_decodeDelta;
    MediaManager::instance()->getReportCallbackManager()->addReportData(
        m_streamId, m_type == Type::kVideo ? ReportKey::kVideoDelta : ReportKey::kAudioDelta,
        m_play.m_decodeDelta);
}

void JitterBuffer::storeDecodeDelta(u32 delta) {
    m_play.m_decodeDelta = nonZero(delta);
    m_play.m_firstDecodeDelta = std::min(m_play.m_firstDecodeDelta, m_play.m_decodeDelta);
}

void JitterBuffer::addPendingChange(i64 ms) {
    m_play.m_pendingChange = static_cast<i32>(m_play.m_pendingChange + ms);
}

void JitterBuffer::resetDecodeDelta(u32 delta) {
    logMessage(kLogInfo, "%s reset decode delta.(%u->%u=%d)", m_tag, m_play.m_decodeDelta, delta,
               static_cast<i32>(delta - m_play.m_decodeDelta));
    m_play.m_pendingChange = 0;
    m_play.m_externalJitter = 0;
    startDecodeDeltaAt(delta);
}

void JitterBuffer::resetDecodeDeltaToLowlate() {
    if (!m_play.m_hasTarget) {
        logMessage(kLogWarning, "%s %u %llu Not ready to reset as lowlate decode delta.", m_tag,
                   m_appId, m_uid);
        return;
    }
    const u32 target = getTargetDecodeDelta();
    logMessage(kLogInfo, "%s %u %llu meet reset decode delta to lowlate.(%u->%u = %d)", m_tag,
               m_appId, m_uid, m_play.m_decodeDelta, target,
               static_cast<i32>(target - m_play.m_decodeDelta));
    resetDecodeDelta(target);
}

void JitterBuffer::resetOnStampJump(u32 now) {
    if (isLowLatency() || m_play.m_lastNormalOutFrameId == 0 || m_normalQueue.empty()) {
        return;
    }
    const FrameBufferInfo& next = m_normalQueue.front();
    if (next.m_frameId == m_play.m_lastNormalOutFrameId + 1 &&
        next.m_captureStamp >= m_play.m_lastNormalOutStamp + kStampJumpMs) {
        resetDecodeDelta(now + m_play.m_beforeHand - next.m_captureStamp);
    }
}

void JitterBuffer::increaseDecodeDelta(u32 ms) {
    const Lock lock(m_lock);
    const u32 before = m_play.m_decodeDelta;
    logMessage(kLogInfo, "%s %u %llu increase decode delta: %d, %u to %u", m_tag, m_appId, m_uid,
               static_cast<i32>(ms), before, before + ms);
    storeDecodeDelta(before + ms);
}

void JitterBuffer::decreaseDecodeDelta(u32 ms) {
    const Lock lock(m_lock);
    const u32 before = m_play.m_decodeDelta;
    logMessage(kLogInfo, "%s %u %llu decrease decode delta: -%d, %u to %u", m_tag, m_appId, m_uid,
               static_cast<i32>(ms), before, before - ms);
    storeDecodeDelta(before - ms);
}

void JitterBuffer::forceIncreaseDecodeDelta(u32 ms) {
    const Lock lock(m_lock);
    const u32 before = m_play.m_decodeDelta;
    logMessage(kLogInfo, "%s %u %llu force increase decodeDelta: %d, %u to %u", m_tag, m_appId,
               m_uid, static_cast<i32>(ms), before, before + ms);
    storeDecodeDelta(before + ms);
}

void JitterBuffer::forceDecreaseDecodeDelta(u32 ms) {
    const Lock lock(m_lock);
    const u32 before = m_play.m_decodeDelta;
    logMessage(kLogInfo, "%s %u %llu force decrease decode delta: -%d, %u to %u", m_tag, m_appId,
               m_uid, static_cast<i32>(ms), before, before - ms);
    storeDecodeDelta(before - ms);
}

void JitterBuffer::changeDecodeDeltaTo(u32 target, bool force) {
    const Lock lock(m_lock);
    const u32 current = m_play.m_decodeDelta;
    if (seqNewer(current, target)) {
        const u32 distance = current - target;
        if (force && distance <= kMaxForcedChangeMs) {
            forceDecreaseDecodeDelta(distance);
        } else {
            decreaseDecodeDelta(distance);
        }
    } else if (seqNewer(target, current)) {
        const u32 distance = target - current;
        if (force && distance <= kMaxForcedChangeMs) {
            forceIncreaseDecodeDelta(distance);
        } else {
            increaseDecodeDelta(distance);
        }
    }
}

void JitterBuffer::rejudgeDecodeDelta() {
    const Lock lock(m_lock);
    const i32 spare = getDecreasableDelta(1, true);
    if (spare <= kRejudgeThresholdMs) {
        return;
    }
    storeDecodeDelta(m_play.m_decodeDelta - static_cast<u32>(spare));
    logMessage(kLogInfo, "%s %u %llu rejudge decode delta %u externalJitter %u beforeHand %u",
               m_tag, m_appId, m_uid, m_play.m_decodeDelta, static_cast<u32>(spare),
               m_play.m_beforeHand);
}

void JitterBuffer::onAutoLowlateSwitch(bool toLowlate, u32 gateMs) {
    const Lock lock(m_lock);
    logMessage(kLogInfo, "%s meet media auto lowlate switch.(%s)", m_tag,
               toLowlate ? "normal >> lowlate" : "lowlate >> normal");
    if (!toLowlate) {
        setMaxJitterMinGate(gateMs);
        return;
    }
    setMaxJitterMinGate(kLowLatencyGateMs);
    m_play.m_externalJitter = 0;
    resetDecodeDeltaToLowlate();
    checkCutDown(host::tickCount(), true);
}

void JitterBuffer::sampleTarget(u32 stamp) {
    if (m_play.m_hasTarget &&
        !seqNotOlder(stamp, m_play.m_lastTargetSampleStamp + kTargetPeriodMs)) {
        return;
    }
    m_play.m_lastTargetSampleStamp = stamp;
    estimateTarget();
}

void JitterBuffer::estimateTarget() {
    const u32 count = m_history.size();
    const u32 minCount = m_type == Type::kVideo ? kMinVideoTargetSamples : kMinAudioTargetSamples;
    if (!m_play.m_hasTarget && count < minCount) {
        return;
    }
    const auto estimate = m_history.estimate();
    if (!estimate) {
        return;
    }

    const u32 spread = mapTargetJitter(estimate->m_spreadMs);
    const u32 jitter = std::min(spread, kMaxTargetJitterMs);
    const i32 previousLowest = m_play.m_lowestTransit;
    const i64 lowestStep = i64{estimate->m_lowestTransit} - previousLowest;
    if (!m_play.m_hasTarget) {
        m_play.m_lowestTransit = estimate->m_lowestTransit;
        m_play.m_targetJitter = jitter;
        m_play.m_hasTarget = true;
    } else if (std::abs(lowestStep) > kMaxLowestTransitJumpMs) {
        logMessage(kLogWarning, "%s %u %llu drop except jitter sample.(jitter:%u rcjitter:%d,%d)",
                   m_tag, m_appId, m_uid, spread, previousLowest, estimate->m_lowestTransit);
        return;
    } else {
        const i32 inertia = count <= kFewTargetSamples ? 8 : 4;
        const auto jitterStep = static_cast<i32>(jitter - m_play.m_targetJitter);
        m_play.m_lowestTransit += static_cast<i32>(lowestStep / 8);
        m_play.m_targetJitter += static_cast<u32>(jitterStep / inertia);
    }
    logTargetDecodeDelta(previousLowest, estimate->m_lowestTransit, count);
}

void JitterBuffer::logTargetDecodeDelta(i32 previousLowest, i32 sampledLowest,
                                        u32 sampleCount) const {
    const u32 target = getTargetDecodeDelta();
    const u32 effective = getEffectiveDecodeDelta();
    const auto distance = static_cast<i32>(target - effective);
    if (previousLowest == 0) {
        logMessage(kLogInfo, "%s %u %llu Generate first target decode delta.(%u-%u=%d)", m_tag,
                   m_appId, m_uid, target, effective, distance);
    }
    const bool lowLatency = isLowLatency();
    if (!lowLatency && randomBelow(100) >= kLoggedTargetsPercent) {
        return;
    }
    logMessage(kLogInfo,
               "%s%s %u %llu Generate target decode delta.(newdecodedelta:%u %d lowestrc:%d,%d "
               "jitter:%d targetjitter:%u minbuffer:%u samples:%u)",
               m_tag, lowLatency ? "[lowlate]" : "[normal]", m_appId, m_uid, target, distance,
               m_play.m_lowestTransit, sampledLowest,
               previousLowest == 0 ? 0 : m_play.m_lowestTransit - previousLowest,
               m_play.m_targetJitter, m_maxJitterMinGate, sampleCount);
}

u32 JitterBuffer::getEffectiveDecodeDelta() const {
    const Lock lock(m_lock);
    return m_play.m_decodeDelta + static_cast<u32>(m_play.m_externalJitter) - m_play.m_beforeHand;
}

u32 JitterBuffer::getTargetDecodeDelta() const {
    const Lock lock(m_lock);
    return static_cast<u32>(m_play.m_lowestTransit) + m_play.m_targetJitter;
}

std::optional<u32> JitterBuffer::getPlayDelay() const {
    const Lock lock(m_lock);
    if (!m_play.m_hasTarget || m_play.m_decodeDelta == 0) {
        return std::nullopt;
    }
    // Both count from the sender's capture stamps, so their difference is on this clock alone.
    const auto delayMs =
        static_cast<i32>(getEffectiveDecodeDelta() - static_cast<u32>(m_play.m_lowestTransit));
    return static_cast<u32>(std::max(delayMs, 0));
}

u32 JitterBuffer::getJitterSize() const {
    const Lock lock(m_lock);
    const u32 lowest = m_play.m_firstDecodeDelta;
    const u32 current = m_play.m_decodeDelta;
    const u32 size = m_maxJitterMinGate + (lowest < current ? current - lowest : 0);
    logMessage(kLogInfo, "%s firstDecDelta:%u, curDecDelta:%u, maxJitterGate:%u jitterSz:%u", m_tag,
               lowest, current, m_maxJitterMinGate, size);
    return size;
}

i32 JitterBuffer::getSpareDelay(u32 rank, bool withGate) const {
    const Lock lock(m_lock);
    if (m_play.m_decodeDelta == 0) {
        return 0;
    }
    const u32 reserveMs = withGate ? getMaxMinBuffer() : m_resendJitter;
    const u32 floor = m_window.nthSmallest(kFastTransitRank) + reserveMs;
    u32 needed = m_window.nthLargest(rank);
    if (reserveMs != 0 && seqNewer(floor, needed)) {
        needed = floor;
    }
    return static_cast<i32>(getEffectiveDecodeDelta() - needed);
}

i32 JitterBuffer::getPartnerDeltaDistance() const {
    const Lock lock(m_lock);
    if (m_play.m_decodeDelta == 0 || m_play.m_partner.m_decodeDelta == 0) {
        return 0;
    }
    return static_cast<i32>(m_play.m_decodeDelta - m_play.m_partner.m_decodeDelta);
}

i32 JitterBuffer::getDecreasableDelta(u32 rank, bool withGate) const {
    const Lock lock(m_lock);
    const i32 spare = getSpareDelay(rank, withGate);
    return m_play.m_partner.m_decodeDelta != 0 ? std::min(spare, getPartnerDeltaDistance()) : spare;
}

i32 JitterBuffer::getReducibleNow(u32 now) const {
    const Lock lock(m_lock);
    if (m_play.m_decodeDelta == 0) {
        return 0;
    }
    const auto queuedSurplus = static_cast<i32>(getBufferPlayTime(now) - getMaxMinBuffer());
    return std::min(queuedSurplus, getSpareDelay(1, true));
}

void JitterBuffer::setMaxJitterMinGate(u32 ms) {
    const Lock lock(m_lock);
    m_maxJitterMinGate = ms;
    logMessage(kLogInfo, "%s %u %llu m_maxJitterMinGate set to:%u", m_tag, m_appId, m_uid, ms);
}

u32 JitterBuffer::getMaxMinBuffer() const {
    const Lock lock(m_lock);
    return std::max(m_maxJitterMinGate, m_resendJitter);
}

void JitterBuffer::updateResendJitter(u32 ms) {
    if (isLowLatency()) {
        return;
    }
    const Lock lock(m_lock);
    m_resendJitter = nonZero(smoothed(m_resendJitter, ms));
}

void JitterBuffer::updateBeforeHand(u32 ms) {
    const Lock lock(m_lock);
    if (ms != m_play.m_beforeHand) {
        m_play.m_beforeHand = std::max(smoothed(m_play.m_beforeHand, ms), getMinBeforeHand());
    }
}

void JitterBuffer::setExternalJitterTarget(i32 ms) {
    const Lock lock(m_lock);
    if (isValidExternalJitter(ms)) {
        moveExternalJitter(ms, ms - m_play.m_externalJitter);
    }
}

void JitterBuffer::addExternalJitterDelta(i32 ms) {
    const Lock lock(m_lock);
    if (!isValidExternalJitter(ms)) {
        logMessage(kLogInfo, "%s addExternalJitterDelta failed delta too long delta=%d",
                   LogTag::kAvSync, ms);
        return;
    }
    moveExternalJitter(ms, ms);
}

// A quarter of the request while it does not yet affect any picture, later an eighth of the way.
void JitterBuffer::moveExternalJitter(i32 requestedMs, i32 distanceMs) {
    i32& external = m_play.m_externalJitter;
    const bool isUnused = m_play.m_fastMode && !m_highQualityMode;
    if (isUnused || (external == 0 && requestedMs != 0)) {
        external = requestedMs / 4;
    } else {
        external += distanceMs / 8;
    }
    if (external == 0) {
        external = 1;
    }
}

}  // namespace VXMediaTrans
