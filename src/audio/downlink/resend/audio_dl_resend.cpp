/*
 * Follows one speaker's packets and asks the audio proxy for each missing one separately. An
 * arriving packet closes its own record and opens records for the gap before it. The timeout check
 * copies the due records under the lock and sends their requests after releasing it. A record goes
 * back in the list after each request until it has been asked for often enough and is too old.
 */
#include "audio/downlink/resend/audio_dl_resend.h"

#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/vx_trans_mod.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {
namespace {

/// A packet is asked for more often than this before it is given up, however old it is.
constexpr u32 kLeastRequests = 4;

}  // namespace

u32 AudioDLResend::recvAudio(u32 seq, bool nakKind, u32 now, bool fast) {
    const std::lock_guard lock(m_mutex);
    ++m_counts.m_packets;
    u32& last = lastSeq(fast);
    if (last != 0) {
        onRecvSeq(seq);
        // A late or repeated normal packet has closed its record above. It must not move the
        // newest sequence back, or the next packet would count the same gap again.
        if (!fast && seqNotOlder(last, seq)) {
            return last;
        }
        // From 100 to 106 the packets 102 and 104 are missing; from 100 to 302 the difference is
        // 202, so nothing is recorded and counting goes on from 302.
        if (seq - last <= kMaxGap) {
            onGap(last, seq, nakKind, now, fast);
        }
    }
    last = seq;
    return lastSeq(false);
}

void AudioDLResend::checkResendTimeout(u32 now) {
    for (const ResendRecord& record : takeDueRecords(now)) {
        request(record);
    }
}

std::vector<ResendRecord> AudioDLResend::takeDueRecords(u32 now) {
    const u32 rtoMs = audioRecv::rttEstimator().getRto();
    const u32 maxAliveMs = audioRecv::rttEstimator().getLongTimeout();
    std::vector<ResendRecord> due;
    Records waiting;

    const std::lock_guard lock(m_mutex);
    dropPlayedRecords();
    while (!m_pending.empty() && !seqNewer(m_pending.front()->dueTime(), now)) {
        ResendRecord& record = *m_pending.front();
        // Copied before the record is renewed or given up, so the round that drops a packet still
        // asks for it one last time.
        due.push_back(record);
        ++m_counts.m_requested;
        if (++record.m_times > kLeastRequests && seqNewer(now, record.m_firstTime + maxAliveMs)) {
            m_pending.pop_front();
            continue;
        }
        record.m_sent = true;
        record.m_lastTime = now;
        record.m_interval = rtoMs;
        // Kept apart until the loop ends, since a renewed record put straight back could be met
        // again in this same round.
        waiting.splice(waiting.end(), m_pending, m_pending.begin());
    }
    m_pending.splice(m_pending.end(), waiting);
    return due;
}

void AudioDLResend::request(const ResendRecord& record) {
    // A refused record is not lost: unless it was just given up, it is already back in the list
    // and comes up again.
    if (m_receiver.getResendLimit().canResend(record.m_seq)) {
        sendRequest(record);
        m_receiver.getResendLimit().addResend();
        m_receiver.getQualityStatics().addNaks(1);
    }
}

void AudioDLResend::sendRequest(const ResendRecord& record) const {
    const u32 seq = record.m_seq;
    if (audioRecv::isMergeLinkMode()) {
        PMVoiceNak nak;
        nak.m_counter = seq;
        nak.m_uid = audioRecv::myUid();
        nak.m_speakers[m_receiver.getUid()] = {seq, seq, {{seq, seq}}};
        audioRecv::sendToAudioProxy(
            record.m_fastAccess ? PMFastAccessVoiceNak::kUri : PMVoiceNak::kUri, nak);
        return;
    }
    const auto sendNamed = [&](auto message) {
        message.m_uid = audioRecv::myUid();
        message.m_speakerUid = static_cast<u32>(m_receiver.getUid());
        message.m_seq = seq;
        audioRecv::sendToAudioProxy(message.kUri, message);
    };
    if (record.m_fastAccess) {
        if (!VXTransMod::isQVSMode()) {
            sendNamed(PFastAccessResendVoice());
        }
    } else if (record.m_nakKind != 0) {
        sendNamed(PResendVoice2());
    } else {
        PResendVoice message;
        message.m_speakerUid = m_receiver.getUid();
        message.m_seq = seq;
        audioRecv::sendToAudioProxy(PResendVoice::kUri, message);
    }
}

}  // namespace VXMediaTrans
