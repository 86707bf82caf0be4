/*
 * Turns the events of one jitter buffer into log lines: frames received, erased and handed out,
 * periodic summaries in JSON, and sudden changes of the delay. onJitter gathers a range that the
 * next summary of normal frames prints and clears, while traceInFrame and traceEnd feed separate
 * distribution loggers for fast and normal frames. The buffer's own fields are read directly, so
 * the summaries and the delay comparison run with the buffer's lock held.
 */
#include "video/downlink/jitter/jitter_trace_logger.h"

#include <string>

#include "foundation/counters.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "foundation/text/string_builder.h"
#include "foundation/text/text_utils.h"
#include "video/downlink/jitter/jitter_buffer.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kFastPeriodMs = 500;
constexpr u32 kFastPeriods = 6;
constexpr u32 kNormalPeriodMs = 1000;
constexpr u32 kNormalPeriods = 20;
constexpr u32 kLongSilenceMs = 20000;
constexpr u32 kLogEveryNthErasure = 300;
constexpr u32 kLoggedFramesOut = 5;
constexpr u32 kNotableChangeMs = 50;
constexpr u32 kLogEveryNthChange = 100;

// Takes the shorter way round the number circle, so a wrap causes no false alarm: 5 and 4294967290
// are 11 apart.
u32 distanceBetween(u32 a, u32 b) {
    return seqNewer(a, b) ? a - b : b - a;
}

/// The JSON member for one term of the delay, or nothing when the term hardly moved.
std::string describeChange(const char* name, const char* lastKey, const char* currentKey, u32 last,
                           u32 current) {
    // The text begins with a comma so that it can follow the last JSON member; an empty one leaves
    // the line well formed.
    const u32 change = distanceBetween(last, current);
    if (change <= kNotableChangeMs) {
        return {};
    }
    return formatText(R"(, "%s": {"%s": %u, "%s": %u, "Change": %u})", name, lastKey, last,
                      currentKey, current, change);
}

}  // namespace

JitterTraceLogger::JitterTraceLogger(const JitterBuffer& buffer)
    : m_buffer(buffer),
      m_fastFrames(kFastPeriodMs, kFastPeriods),
      m_normalFrames(kNormalPeriodMs, kNormalPeriods) {}

void JitterTraceLogger::logRecvRaw(const AVFrame& frame) {
    const std::lock_guard lock(m_buffer.m_lock);
    // Silence is measured from the previous frame, logged or not, because the stamp below is
    // renewed each time. After a frame at 1000, one at 21000 is not logged and one at 21001 is.
    if (!m_lastRecvStamp || seqNewer(frame.m_recvStamp, *m_lastRecvStamp + kLongSilenceMs)) {
        logFrame("recv", frame);
    }
    m_lastRecvStamp = frame.m_recvStamp;
}

void JitterTraceLogger::logEraseRaw(const AVFrame& frame) const {
    if (frame.m_idx % kLogEveryNthErasure == 0) {
        logFrame("erase", frame);
    }
}

void JitterTraceLogger::logFrame(const char* action, const AVFrame& frame) const {
    logMessage(kLogInfo,
               "%s %u %llu %s raw frameId %u packetId %u frameType %u, ssrc %u captureStamp %u "
               "recvStamp %u",
               m_buffer.m_tag, m_buffer.m_appId, m_buffer.m_uid, action, frame.m_idx,
               frame.m_endSeq, frame.m_frameType, u32{frame.m_ssrc}, frame.m_capStamp,
               frame.m_recvStamp);
}

void JitterTraceLogger::onJitter(u32 jitterMs, bool accepted) {
    const std::lock_guard lock(m_buffer.m_lock);
    // A refused jitter widens only the range of all jitters seen, so the summary shows how far the
    // outliers lay beyond the accepted ones.
    advanceTo(m_jitterRange.m_largestSeen, jitterMs);
    if (!accepted) {
        return;
    }
    advanceTo(m_jitterRange.m_largestAccepted, jitterMs);
    u32& smallest = m_jitterRange.m_smallestAccepted;
    if (smallest == 0 || seqNewer(smallest, jitterMs)) {
        smallest = jitterMs;
    }
}

void JitterTraceLogger::traceInFrame(u32 frameId, bool isFast, u32 now) {
    const std::lock_guard lock(m_buffer.m_lock);
    const auto text = StringStreamPool::acquire();
    if ((isFast ? m_fastFrames : m_normalFrames).logIn(*text, frameId, now)) {
        printTraceLine("TraceInFrame", text->c_str(), isFast, now);
    }
}

void JitterTraceLogger::traceEnd(bool isFast, u32 now) {
    const std::lock_guard lock(m_buffer.m_lock);
    const auto text = StringStreamPool::acquire();
    if ((isFast ? m_fastFrames : m_normalFrames).flush(*text, now)) {
        printTraceLine("TraceEnd", text->c_str(), isFast, now);
    }
}

// The value is inserted without quotes and must be JSON itself. The lock is already held here and
// getBufferPlayTime takes it again on a video buffer, so m_lock must allow its owner to lock it
// twice.
void JitterTraceLogger::printTraceLine(const char* type, const char* value, bool isFast, u32 now) {
    const JitterBuffer::PlayState& play = m_buffer.m_play;
    if (isFast) {
        logMessage(kLogInfo,
                   R"({"JitterBufferTraceLog": {"Prefix": "%s", "AppID": %u, "UID": %llu, )"
                   R"("Type": "Fast", "Value": {"Type": "%s", "Value": %s}, "DecodeDelta": %u, )"
                   R"("BeforeHandDecode": %u, "Now": %u}})",
                   m_buffer.m_tag, m_buffer.m_appId, m_buffer.m_uid, type, value,
                   play.m_fastDecodeDelta, play.m_beforeHand, now);
        return;
    }

    const u32 delta = play.m_decodeDelta;
    // The ranges are measured from the smallest accepted jitter: with 10 as smallest, 60 as
    // largest accepted and 2000 as largest seen, they are 50 and 1990. The casts to i32 show a
    // delta below its partner's as a negative number, such as -200 for 5000 against 5200.
    const u32 smallest = m_jitterRange.m_smallestAccepted;
    logMessage(kLogInfo,
               R"({"JitterBufferTraceLog": {"Prefix": "%s", "AppID": %u, "UID": %llu, )"
               R"("Type": "Normal", "Value": {"Type": "%s", "Value": %s}, "MinJitter": %u, )"
               R"("ValidJitterRange": %u, "JitterRange": %u, "CurrentRange": %d, )"
               R"("BufPlayTime": %u, "DecodeDelta": %u, "MyDeltaDiff": %d, )"
               R"("PartnerDeltaDiff": %d, "BeforeHand": %u, "ExternalJitter": %u, )"
               R"("MaxJitterMinGate": %u, "ResendJitter": %u, "Now": %u}})",
               m_buffer.m_tag, m_buffer.m_appId, m_buffer.m_uid, type, value, smallest,
               m_jitterRange.m_largestAccepted - smallest, m_jitterRange.m_largestSeen - smallest,
               static_cast<i32>(delta - smallest), m_buffer.getBufferPlayTime(now), delta,
               static_cast<i32>(delta - m_buffer.m_window.getLargest()),
               static_cast<i32>(delta - play.m_partner.m_decodeDelta), play.m_beforeHand,
               static_cast<u32>(play.m_externalJitter), m_buffer.m_maxJitterMinGate,
               m_buffer.m_resendJitter, now);
    // Only a normal line clears the range; fast lines return earlier and leave it to the next
    // normal one.
    m_jitterRange = {};
}

void JitterTraceLogger::logFrameOut(u32 frameId, bool isFast, u32 recvStamp, u32 now) {
    const std::lock_guard lock(m_buffer.m_lock);
    // Fast frames are skipped because the comparison uses m_decodeDelta, the delta of normal play.
    // The count of logged frames below is shared by both kinds and starts again only at reset.
    if (!isFast) {
        traceDecodeDeltaChange();
    }
    if (m_loggedFramesOut >= kLoggedFramesOut) {
        return;
    }
    logMessage(
        kLogInfo,
        "%s %u %llu %uth frame out jitter buffer frameId %u bFast %s recvStamp %u pending %u "
        "now %u",
        m_buffer.m_tag, m_buffer.m_appId, m_buffer.m_uid, ++m_loggedFramesOut, frameId,
        boolText(isFast), recvStamp, now - recvStamp, now);
}

void JitterTraceLogger::traceDecodeDeltaChange() {
    static constinit EveryNth s_changeLogs(kLogEveryNthChange);

    const JitterBuffer::PlayState& play = m_buffer.m_play;
    const Delay current{play.m_decodeDelta, play.m_beforeHand,
                        static_cast<u32>(play.m_externalJitter)};
    // The call to pass comes last so that only changes of at least 50 ms count towards the limit.
    // Successive normal frames are compared, so a drift of 30 ms per frame is not reported; a last
    // delta of 0 means that there is nothing to compare with yet.
    if (m_lastDelay.m_decodeDelta != 0 &&
        distanceBetween(m_lastDelay.total(), current.total()) >= kNotableChangeMs &&
        s_changeLogs.pass()) {
        logDelayChange(m_lastDelay, current);
    }
    m_lastDelay = current;
}

void JitterTraceLogger::logDelayChange(const Delay& last, const Delay& current) const {
    // A term is listed only above 50 ms, so a total that moved by 60, as 30 from the delta and 30
    // from the external jitter, is logged without terms.
    const std::string terms =
        describeChange("DeltaChange", "LastDecodeDelta", "DecodeDelta", last.m_decodeDelta,
                       current.m_decodeDelta) +
        describeChange("BeforeHandChage", "LastBeforeHand", "BeforeHand:", last.m_beforeHand,
                       current.m_beforeHand) +
        describeChange("ExternalJitterChange", "LastExternalJitter", "ExternalJitter",
                       last.m_externalJitter, current.m_externalJitter);
    logMessage(kLogInfo,
               R"({ "JitterBufferTraceLog": {"Prefix": "%s", "AppID": %u, "UID": %llu, )"
               R"("DecodeDeltaChangeTooMuch": { "TraceDecodeDeltaChange": {"LastTotalDelta": %u, )"
               R"("CurTotalDelta": %u, "Change": %u%s}}}})",
               m_buffer.m_tag, m_buffer.m_appId, m_buffer.m_uid, last.total(), current.total(),
               distanceBetween(last.total(), current.total()), terms.c_str());
}

// Afterwards the next frame received and the next five handed out are logged again.
void JitterTraceLogger::reset() {
    const std::lock_guard lock(m_buffer.m_lock);
    m_fastFrames.reset();
    m_normalFrames.reset();
    m_jitterRange = {};
    m_lastDelay = {};
    m_lastRecvStamp.reset();
    m_loggedFramesOut = 0;
}

}  // namespace VXMediaTrans
