/*
 * Judges each packet header against the newest sequence number and capture time accepted so far.
 * Contradictions are counted as a run: `classify` updates the run and gives a verdict, then
 * `check` compares the run with limits scaled to the packet duration. A run that reaches its limit
 * makes the check adopt the current packet as its new reference and report a reset.
 */
#include "audio/downlink/receive/audio_recv_session_check.h"

#include <algorithm>

#include "audio/downlink/receive/audio_packet.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

/// A number of packets that stands for a stretch of time.
struct Limit {
    // At 20 ms a packet, `kResetEvents` gives 500 / 20 = 25. At 60 ms the division gives 8, so the
    // minimum of 10 holds. An unknown duration (0) gives 20 and avoids dividing by zero.
    u32 forDuration(u32 packetMs) const {
        return packetMs == 0 ? m_whenUnknown : std::max(m_spanMs / packetMs, m_least);
    }

    u32 m_spanMs;
    u32 m_least;
    u32 m_whenUnknown;
};

constexpr Limit kResetEvents{500, 10, 20};
constexpr Limit kOtherEvents{5000, 100, 200};
constexpr Limit kSeqLag{10000, 500, 1000};

const char* kindText(const AudioPacketHeader& packet) {
    return packet.m_bFast ? "fast" : "normal";
}

}  // namespace

AudioRecvSessionCheck::Verdict AudioRecvSessionCheck::check(const AudioPacketHeader& packet,
                                                            u32 packetDurationMs) {
    if (m_captime == 0) {
        m_captime = packet.m_captime;
        m_maxSeq = packet.m_seq;
        logMessage(kLogInfo,
                   "%s uid:%llu, recv first audio packet, or revise captime & seq.(times:%u ssrc "
                   "%u captime:%u seqnum:%u %s)",
                   LogTag::kAudioRecv, m_speakerUid, m_run.m_mismatchTimes, packet.m_ssrc,
                   m_captime, m_maxSeq, kindText(packet));
        return Verdict::kAccept;
    }

    // Must come before the limits are tested, since it counts this packet into the run.
    const Verdict verdict = classify(packet, kSeqLag.forDuration(packetDurationMs));
    if (m_run.m_resetTimes < kResetEvents.forDuration(packetDurationMs) &&
        m_run.m_mismatchTimes + m_run.m_exceptionTimes <
            kOtherEvents.forDuration(packetDurationMs)) {
        return verdict;
    }
    logMessage(kLogWarning,
               "%s meet reset audio receive session.(reset:%u mismatch:%u exception:%u "
               "netmaxseqnum:%u captime:%u ssrc:%u %s)",
               LogTag::kAudioRecv, m_run.m_resetTimes, m_run.m_mismatchTimes,
               m_run.m_exceptionTimes, m_maxSeq, m_captime, m_ssrc, kindText(packet));
    // Unlike in `classify`, this may move the highest sequence backwards, which is how a session
    // that restarted at low numbers is taken over. The packet itself is still dropped.
    follow(packet);
    m_run = {};
    return Verdict::kDropAndReset;
}

AudioRecvSessionCheck::Verdict AudioRecvSessionCheck::classify(const AudioPacketHeader& packet,
                                                               u32 maxSeqLag) {
    const u32 seq = packet.m_seq;
    const u32 captime = packet.m_captime;
    // Captured earlier, yet numbered the same or higher. Assigning a fresh `Run` zeroes the other
    // two counters, so a change of kind starts the count again.
    if (seqNewer(m_captime, captime) && seqNotOlder(seq, m_maxSeq)) {
        m_run = {.m_mismatchTimes = m_run.m_mismatchTimes + 1};
        logMessage(kLogInfo,
                   "%s meet mismatch audio session packet.(times:%u ssrc %u,%u) (captime:%u,%u "
                   "seqnum:%u,%u %s)",
                   LogTag::kAudioRecv, m_run.m_mismatchTimes, m_ssrc, packet.m_ssrc, m_captime,
                   captime, m_maxSeq, seq, kindText(packet));
        return Verdict::kDrop;
    }
    // Captured later, yet not numbered higher, as after a restart: with 1000 / 50000 held,
    // sequence 5 at capture time 60000 lands here. At 20 ms a packet, the 25th such packet in a
    // row brings the reset.
    if (seqNewer(captime, m_captime) && seqNotOlder(m_maxSeq, seq)) {
        m_run = {.m_resetTimes = m_run.m_resetTimes + 1};
        logMessage(kLogInfo,
                   "%s meet audio session reset event.(times:%u)(captime:%u,%u seqnum:%u,%u ssrc "
                   "%u,%u %s)",
                   LogTag::kAudioRecv, m_run.m_resetTimes, m_captime, captime, m_maxSeq, seq,
                   m_ssrc, packet.m_ssrc, kindText(packet));
        return Verdict::kDrop;
    }
    // Far behind in sequence but not captured later. It counts towards a reset, yet is accepted
    // until the limit is reached.
    if (seqNewer(m_maxSeq, seq) && m_maxSeq - seq > maxSeqLag) {
        m_run = {.m_exceptionTimes = m_run.m_exceptionTimes + 1};
        logMessage(kLogInfo,
                   "%s meet exception small audio session packet.(times:%u)(captime:%u,%u "
                   "seqnum:%u,%u ssrc %u,%u %s)",
                   LogTag::kAudioRecv, m_run.m_exceptionTimes, m_captime, captime, m_maxSeq, seq,
                   m_ssrc, packet.m_ssrc, kindText(packet));
        return Verdict::kAccept;
    }
    m_run = {};
    // A late packet or a duplicate ends the run too, but must not pull the reference back.
    if (seqNewer(seq, m_maxSeq)) {
        follow(packet);
    }
    return Verdict::kAccept;
}

void AudioRecvSessionCheck::follow(const AudioPacketHeader& packet) {
    m_maxSeq = packet.m_seq;
    m_captime = packet.m_captime;
    m_ssrc = packet.m_ssrc;
}

}  // namespace VXMediaTrans
