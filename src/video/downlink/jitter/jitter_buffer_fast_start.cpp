// Fast mode: playing the server's backlog at once, in step with the partner buffer.

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/jitter/jitter_trace_logger.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxBacklogMs = 29999;
constexpr u32 kLongPartnerWaitMs = 200;
constexpr u32 kMaxPartnerLeadMs = 10000;

bool isUsableStamp(u32 stamp) {
    return stamp != 0 && stamp != FrameBufferInfo::kUnset;
}

}  // namespace

void JitterBuffer::setFastAccessStampInfo(u32 firstStamp, u32 lastStamp) {
    if (!isUsableStamp(firstStamp) || !isUsableStamp(lastStamp)) {
        logMessage(kLogInfo, "%s %llu setFastAccessStampInfo stamp invalid %u %u", m_tag, m_uid,
                   firstStamp, lastStamp);
        return;
    }
    // Unsigned subtraction holds across a wrap of the clock, and it turns a reversed pair into a
    // huge interval that the next test refuses: 5000 and 4000 give 4294966296. An interval of
    // exactly 29999 still passes.
    const u32 interval = lastStamp - firstStamp;
    if (interval > kMaxBacklogMs) {
        logMessage(kLogInfo, "%s %llu setFastAccessStampInfo ingore invalid interval %u", m_tag,
                   m_uid, interval);
        return;
    }

    const Lock lock(m_lock);
    // The first accepted announcement stays; later ones are dropped until this field is 0 again. A
    // 0 can serve as the mark because isUsableStamp has already refused it.
    if (m_play.m_announcedFirstFastStamp != 0) {
        return;
    }
    logMessage(kLogInfo,
               "%s %u %llu setFastAccessStampInfo firstFastCapstamp %u lastFastCapstamp %u "
               "interval %u minBuffer %u",
               m_tag, m_appId, m_uid, firstStamp, lastStamp, interval, m_maxJitterMinGate);
    m_play.m_announcedFirstFastStamp = firstStamp;
    m_play.m_announcedLastFastStamp = lastStamp;
}

void JitterBuffer::setRecvFirstFastStamp(u32 recvStamp) {
    if (m_play.m_firstFastRecvStamp != 0) {
        return;
    }
    m_play.m_firstFastRecvStamp = recvStamp;
    logMessage(kLogInfo, "%s %u %llu setRecvFirstFastStamp %u", m_tag, m_appId, m_uid, recvStamp);
}

void JitterBuffer::setEnableFastPlayHightQualityMode(bool enable) {
    const Lock lock(m_lock);
    if (m_highQualityMode == enable) {
        return;
    }
    logMessage(kLogInfo, "%s %u %llu setEnableFastPlayHightQualityMode %s", m_tag, m_appId, m_uid,
               boolText(enable));
    m_highQualityMode = enable;
}

void JitterBuffer::setWaitPartnerJitter(bool wait) {
    const Lock lock(m_lock);
    logMessage(kLogInfo, "%s %u %llu set wait parner jitter %s", m_tag, m_appId, m_uid,
               boolText(wait));
    m_play.m_waitPartnerJitter = wait;
}

// A negative external jitter becomes a large unsigned number, yet the sum wraps back to the right
// result: delta 5000, jitter -20 and m_beforeHand 100 give 4880.
u32 JitterBuffer::getFastEffectiveDelta() const {
    const Lock lock(m_lock);
    return m_play.m_fastDecodeDelta + static_cast<u32>(getFastExternalJitter()) -
           m_play.m_beforeHand;
}

u32 JitterBuffer::getFastCaptureSpan() const {
    const Lock lock(m_lock);
    if (m_play.m_oldestFastCapture == 0 || m_play.m_newestFastCapture == 0) {
        return 0;
    }
    return m_play.m_newestFastCapture - m_play.m_oldestFastCapture;
}

bool JitterBuffer::isWithinFirstFastWait(u32 now, u32 waitMs) const {
    return now - m_play.m_firstFastRecvStamp < waitMs;
}

// Copies the records newer than frameId into the normal queue and leaves the fast queue as it is.
// The frame with that id is not copied, as leaveFastMode passes the one that has just been taken
// out.
void JitterBuffer::moveFastAccessFramesToNormal(u32 frameId) {
    u32 moved = 0;
    for (const FrameBufferInfo& record : m_fastQueue) {
        if (record.m_frameId > frameId) {
            m_normalQueue.insert(record);
            ++moved;
        }
    }
    logMessage(
        kLogInfo,
        "%s %u %llu move fast access frame to noraml queue, moved %u total %u readyPlayTime %u",
        m_tag, m_appId, m_uid, moved, m_fastQueue.size(), getDecodedBufferTime());
}

// With the flag down, popFastFrame and waitsForFastFrames return at once, so records left in the
// fast queue are no longer played from there.
void JitterBuffer::endFastMode(u32 now) {
    m_play.m_fastMode = false;
    m_trace->traceEnd(true, now);
}

// Whichever partner starts first picks a capture stamp that both can play ("co-capture stamp");
// the other one copies the resulting delta.
void JitterBuffer::calcFastFirstDecodeDeltaWithPartner() {
    if (m_play.m_firstFastRecvStamp == 0) {
        return;
    }
    const u32 now = host::tickCount();
    // A partner that already has a delta decides, since both buffers need the same one to stay in
    // step; a stamp is worked out here only when it has none.
    if (m_play.m_partner.m_fastDecodeDelta != 0 || m_play.m_partner.m_decodeDelta != 0) {
        copyPartnerDecodeDelta(now);
        return;
    }

    const u32 first = getFirstFastCaptureStamp();
    const u32 last = getLastFastCaptureStamp();
    if (!canCalcCoCapStamp(first, last, now)) {
        return;
    }
    if (const u32 coCapStamp = calcCoCapStamp(first, last, now); coCapStamp != 0) {
        applyCoCapStamp(now, first, last, coCapStamp);
    }
}

void JitterBuffer::copyPartnerDecodeDelta(u32 now) {
    const JitterBufferInfo& partner = m_play.m_partner;
    // The partner's fast delta counts only while it still plays fast. With fast delta 7000, normal
    // delta 7200 and its fast mode over, 7200 is taken.
    const bool partnerPlaysFast = partner.m_fastDecodeDelta != 0 && partner.m_fastMode;
    m_play.m_fastDecodeDelta = partnerPlaysFast ? partner.m_fastDecodeDelta : partner.m_decodeDelta;

    const u32 first = getFirstFastCaptureStamp();
    const u32 last = getLastFastCaptureStamp();
    logMessage(kLogInfo,
               "%s %u %llu fast first decodeDelta: %u copy partner decodeDelta[%u %u] "
               "firstWaitTime %u mineFastStamp[%u %u] partnerFastStamp[%u %u] fastBuffer %u now %u",
               m_tag, m_appId, m_uid, m_play.m_fastDecodeDelta, partner.m_fastDecodeDelta,
               partner.m_decodeDelta, getFirstWaitTime(first, now), first, last,
               partner.m_firstFastCapStamp, partner.m_lastFastCapStamp, last - first, now);
}

bool JitterBuffer::canCalcCoCapStamp(u32 first, u32 last, u32 now) const {
    return first != 0 && last != 0 && !isWithinFirstFastWait(now, m_play.m_partnerWaitMs);
}

u32 JitterBuffer::calcCoCapStamp(u32 first, u32 last, u32 now) {
    const u32 partnerFirst = m_play.m_partner.m_firstFastCapStamp;
    const u32 partnerLast = m_play.m_partner.m_lastFastCapStamp;

    // Where the two backlogs overlap, both sides settle on the start of the video: with video at
    // [1000, 3000] and audio at [500, 4000], video returns its own first stamp 1000 and audio
    // returns its partner's first, also 1000. A result of 0 means keep waiting.
    u32 coCapStamp = first;
    const char* finding = "";
    if (partnerFirst == 0 || partnerLast == 0) {
        finding = " parterner no fast frame";
        if (keepWaitingForPartner(now)) {
            coCapStamp = 0;
        }
    } else if (isSeqInRange(first, partnerFirst, partnerLast) ||
               isSeqInRange(partnerFirst, first, last)) {
        // Video can only start at its key frame, so audio follows it.
        coCapStamp = m_type == Type::kVideo ? first : partnerFirst;
    } else {
        // After the longer wait, a buffer that starts at most 10000 ms after its partner takes the
        // partner's start. With an own first of 9000, a partner's first of 4000 is used; a partner
        // that starts later leaves 9000 in place.
        finding = " no intersection";
        if (keepWaitingForPartner(now)) {
            coCapStamp = 0;
        } else if (seqNewer(first, partnerFirst) && first - partnerFirst <= kMaxPartnerLeadMs) {
            coCapStamp = partnerFirst;
        }
    }
    logMessage(
        kLogInfo, "%s %u %llu calcCoCapStamp mine[%u %u] parterner[%u %u]%s coCapStamp %u now %u",
        m_tag, m_appId, m_uid, first, last, partnerFirst, partnerLast, finding, coCapStamp, now);
    return coCapStamp;
}

// Does more than answer: raising m_partnerWaitMs to 200 makes canCalcCoCapStamp refuse until that
// time is over. The next attempt then gets false here and has to settle on a stamp, so the wait is
// extended once.
bool JitterBuffer::keepWaitingForPartner(u32 now) {
    if (!isWithinFirstFastWait(now, kLongPartnerWaitMs)) {
        return false;
    }
    m_play.m_partnerWaitMs = kLongPartnerWaitMs;
    return true;
}

void JitterBuffer::applyCoCapStamp(u32 now, u32 first, u32 last, u32 coCapStamp) {
    // A backlog shorter than the gate starts late by the difference.
    const u32 backlogMs = getBacklogAfter(coCapStamp);
    // A backlog of 0 means that its end is unknown and is not treated as short. With co-capture
    // stamp 10000, gate 800 and backlog 300, the expected stamp is 9500, which makes the delta 500
    // ms larger.
    const bool isShort = backlogMs > 0 && backlogMs < m_maxJitterMinGate;
    const u32 expectedStamp = isShort ? coCapStamp - m_maxJitterMinGate + backlogMs : coCapStamp;
    logMessage(kLogInfo,
               "%s %u %llu calcExpectCapStamp coCapStamp %u actualInterval %u minBuffer %u "
               "expectCapStamp %u",
               m_tag, m_appId, m_uid, coCapStamp, backlogMs, m_maxJitterMinGate, expectedStamp);

    const u32 hardDecodeMs = m_owner != nullptr ? m_owner->getHardDecodeInterval() : 0;
    // popFastFrame and the partner read a delta of 0 as not set yet, hence nonZero. With now
    // 50000, expected stamp 9500, m_beforeHand 100 and hardware decoding 20, the delta is 40380.
    m_play.m_fastDecodeDelta = nonZero(now - expectedStamp - m_play.m_beforeHand - hardDecodeMs);

    const JitterBufferInfo& partner = m_play.m_partner;
    logMessage(kLogInfo,
               "%s %u %llu fast first decodeDelta: %u on HightQualityMode firstWaitTime %u "
               "mineFastStamp[%u %u] myFastPlayTime %u partnerFastStamp[%u %u] "
               "partnerFastPlayTime %u coCapStamp %u actualInterval %u hardDecodeInterval %u "
               "beforeHandDecodeTime %u minBuffer %u expectCapStamp %u now %u",
               m_tag, m_appId, m_uid, m_play.m_fastDecodeDelta, getFirstWaitTime(first, now), first,
               last, last - first, partner.m_firstFastCapStamp, partner.m_lastFastCapStamp,
               partner.m_lastFastCapStamp - partner.m_firstFastCapStamp, coCapStamp, backlogMs,
               hardDecodeMs, m_play.m_beforeHand, m_maxJitterMinGate, expectedStamp, now);
    setUpdateParterInfoStatus(true);
}

// The announced end is preferred; the oldest normal frame stands in when no end was announced or
// when that end is not newer than the stamp. With neither, the result is 0.
u32 JitterBuffer::getBacklogAfter(u32 captureStamp) const {
    for (const u32 end : {m_play.m_announcedLastFastStamp, m_play.m_oldestNormalCapture}) {
        if (end != 0 && seqNewer(end, captureStamp)) {
            return end - captureStamp;
        }
    }
    return 0;
}

u32 JitterBuffer::getFirstWaitTime(u32 first, u32 now) const {
    const u32 dueAt = first + m_play.m_fastDecodeDelta;
    return first == 0 || seqNewer(now, dueAt) ? 0 : dueAt - now;
}

}  // namespace VXMediaTrans
