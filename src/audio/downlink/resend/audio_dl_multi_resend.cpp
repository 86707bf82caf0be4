/*
 * Finds the missing voice packets of one speaker and asks the proxy to send them again. Each
 * arrival goes through recvAudio, which compares it with the newest packet of its kind, normal or
 * fast access, and requests a fresh gap at once. checkResendTimeout later walks the pending
 * records and asks again for those that are due. Both build their requests under m_mutex and pass
 * them to send after releasing it; send chooses the message by merge link mode. The setters supply
 * the timeout that helps to limit a record's life.
 */
#include "audio/downlink/resend/audio_dl_multi_resend.h"

#include <algorithm>

#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/resend/resend_param_keys.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice_repair.h"
#include "video/link/video_proxy_config.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxPacketsInGapRequest = 40;
// Takes the place of the newest sequence number in a request for a fresh gap; sendRangeReport
// passes it on as m_lastSeq.
constexpr u32 kFreshGapMark = 0xffffffff;
/// So long without a new fast-access packet, and the burst counts as over.
constexpr u32 kFastAccessQuietMs = 200;
constexpr u32 kMinResendTimeoutMs = 400;
constexpr u32 kDefaultResendIntervalMs = 100;
constexpr u32 kDefaultNakIntervalMs = 200;
constexpr u32 kLowLatencyNakIntervalMs = 50;

// The proxy's configuration.
constexpr u16 kMaxRequestsKey = 603;
constexpr u32 kDefaultMaxRequests = 5;
constexpr u16 kMaxRequestIntervalKey = 604;
constexpr u32 kDefaultMaxRequestIntervalMs = 100;

// Lowers the interval to 50 ms in low latency mode but does not raise it: 200 becomes 50, while 30
// stays 30.
u32 cappedNakInterval(u32 intervalMs) {
    return audioRecv::isLowLatency() ? std::min(intervalMs, kLowLatencyNakIntervalMs) : intervalMs;
}

}  // namespace

// Returns the newest normal sequence number, even when the packet itself came by fast access.
u32 AudioDLMultiResend::recvAudio(u32 seq, bool nakKind, u32 now, bool fast) {
    Requests requests;
    std::unique_lock lock(m_mutex);
    noteArrival(seq, nakKind, now, fast, requests);
    const u32 newest = lastSeq(false);
    lock.unlock();

    for (const Request& request : requests) {
        send(request, now);
        m_receiver.getResendLimit().addResend();
    }
    return newest;
}

void AudioDLMultiResend::noteArrival(u32 seq, bool nakKind, u32 now, bool fast,
                                     Requests& requests) {
    ++m_counts.m_packets;
    const u32 last = lastSeq(fast);
    // Kept because the lowest number may change just below, and checkBeforeLowest needs both ends
    // of the range that this opens.
    const u32 formerLowest = m_lowestNormalSeq;
    if (fast && seq > last) {
        m_lastNewFastStamp = now;
    } else if (!fast && (m_lowestNormalSeq == 0 || seqNewer(m_lowestNormalSeq, seq))) {
        m_lowestNormalSeq = seq;
    }
    // last is 0 before the first packet of a kind. Such a packet shows no gap and only sets the
    // starting point.
    if (last != 0) {
        onRecvSeq(seq);
        if (!seqNewer(seq, last)) {
            if (m_lowestNormalSeq != formerLowest) {
                checkBeforeLowest(formerLowest, nakKind, now, requests);
            }
            return;
        }
        if (seq - last <= kMaxGap) {
            onGap(last, seq, nakKind, now, fast);
            checkFastToNormal(nakKind, now, requests);
            requestGap(last, seq, fast, requests);
        } else {
            logMessage(
                kLogInfo,
                "%s %llu AudioDLMultiResend::recvAudio seq gap too large curSeq %u maxRecvSeq %u",
                LogTag::kADLRS, m_receiver.getUid(), seq, last);
        }
    }
    // Set at the end, since the steps above measure the gap from the former value. It moves after
    // too large a jump as well, so the next packet is measured from here.
    lastSeq(fast) = seq;
}

// A session's first packets come after the next ones when they were lost and sent again, as the
// proxy does with the oldest: nothing newer shows what lay between it and the first that came.
void AudioDLMultiResend::checkBeforeLowest(u32 formerLowest, bool nakKind, u32 now,
                                           Requests& requests) {
    // A burst of fast access accounts for what lies before its normal packets, and a jump this
    // long is no loss.
    if (lastSeq(true) != 0 || formerLowest - m_lowestNormalSeq > kMaxGap) {
        return;
    }
    onGap(m_lowestNormalSeq, formerLowest, nakKind, now, false);
    requestGap(m_lowestNormalSeq, formerLowest, false, requests);
}

// When the end of the burst is lost, no later packet of its kind shows the gap.
void AudioDLMultiResend::checkFastToNormal(bool nakKind, u32 now, Requests& requests) {
    u32& lastFast = lastSeq(true);
    if (m_lowestNormalSeq == 0 || !seqNewer(m_lowestNormalSeq, lastFast + kSeqStep) ||
        stampSpan(m_lastNewFastStamp, now) < kFastAccessQuietMs) {
        return;
    }
    const bool isTooLarge = m_lowestNormalSeq - lastFast > kMaxGap;
    logMessage(kLogInfo, "%s %llu %s fastmaxseq:%u minnormalseq:%u", LogTag::kADLRS,
               m_receiver.getUid(),
               isTooLarge ? "fast access seq gap too large" : "nak the last fast access", lastFast,
               m_lowestNormalSeq);
    if (!isTooLarge) {
        // Both ends have arrived, so only the numbers strictly between them are lost: with the
        // normal packet four steps ahead, the loop reports offsets of one, two and three steps.
        for (u32 offset = kSeqStep; offset < m_lowestNormalSeq - lastFast; offset += kSeqStep) {
            onPacketLoss(lastFast + offset, nakKind, now, true);
        }
        requestGap(lastFast, m_lowestNormalSeq, true, requests);
    }
    // lastFast is a reference, so this moves the stored number to just before the first normal
    // packet. The next call then finds no gap there, and a gap that was too large is not logged
    // again.
    lastFast = m_lowestNormalSeq - kSeqStep;
}

void AudioDLMultiResend::requestGap(u32 last, u32 seq, bool fast, Requests& requests) {
    const u32 steps = (seq - last) / kSeqStep;
    if (steps < 2) {
        return;
    }
    // Counting back from seq makes the cap keep the newest packets: with 60 missing, the latest 40
    // are requested and the 20 oldest stay out of this request.
    const u32 count = std::min(steps - 1, kMaxPacketsInGapRequest);
    Request& request = requests.emplace_back(Request{fast, kFreshGapMark, {}});
    for (u32 back = 1; back <= count; ++back) {
        request.m_counts[seq - back * kSeqStep] = 0;
    }
    m_counts.m_requested += count;
}

// Normal and fast-access packets go in separate requests, because a request has one kind and one
// newest number. send ignores a request that stayed empty.
void AudioDLMultiResend::checkResendTimeout(u32 now) {
    Request normal;
    Request fast;
    fast.m_fast = true;
    takeDueRecords(now, normal, fast);
    send(normal, now);
    send(fast, now);
}

void AudioDLMultiResend::takeDueRecords(u32 now, Request& normal, Request& fast) {
    const RttEstimator& rtt = audioRecv::rttEstimator();
    const VideoProxyConfig& config = audioRecv::app().getVideoConfig().getProxyConfig();
    // The longest of the three wins: a set timeout of 400 ms, a long RTT timeout of 700 and a
    // minimum buffer of 200 allow 700 ms. It matters only in merge link mode, where expires is
    // true.
    const u32 maxAliveMs =
        std::max({m_resendTimeoutMs.load(), rtt.getLongTimeout(), m_minBufferMs});
    const u32 intervalMs =
        std::min(rtt.getRto(), config.get(kMaxRequestIntervalKey, kDefaultMaxRequestIntervalMs));
    // The record's count is one byte wide.
    const u32 maxRequests = std::min(config.get(kMaxRequestsKey, kDefaultMaxRequests), 254u);
    const bool expires = audioRecv::isMergeLinkMode();

    const std::lock_guard lock(m_mutex);
    dropPlayedRecords();
    normal.m_lastSeq = lastSeq(false);
    fast.m_lastSeq = lastSeq(true);
    for (auto entry = m_pending.begin(); entry != m_pending.end();) {
        ResendRecord& record = **entry;
        // The interval is tested first, so a record that is not yet due stays even when its life
        // is over. One not yet sent skips the wait.
        if (record.m_sent && now - record.m_lastTime < intervalMs) {
            ++entry;
        } else if (record.m_times > maxRequests ||
                   (expires && seqNewer(now, record.m_firstTime + maxAliveMs))) {
            entry = m_pending.erase(entry);
        } else {
            // With a limit of 5, a record whose count is 5 is requested once more as number 6 and
            // erased when next due. The cap of 254 lets the count end at 255, the most a byte
            // holds, instead of wrapping to 0.
            record.m_sent = true;
            record.m_lastTime = now;
            (record.m_fastAccess ? fast : normal).m_counts[record.m_seq] = ++record.m_times;
            ++m_counts.m_requested;
            ++entry;
        }
    }
}

void AudioDLMultiResend::send(const Request& request, u32 now) {
    if (request.m_counts.empty()) {
        return;
    }
    if (audioRecv::isMergeLinkMode()) {
        sendRangeReport(request);
    } else {
        sendStreamRequest(request, now);
    }
    // Counts packets, not messages, so the extra copies from sendRangeReport add nothing.
    m_receiver.getQualityStatics().addNaks(static_cast<u32>(request.m_counts.size()));
}

void AudioDLMultiResend::sendRangeReport(const Request& request) {
    PMVoiceNak nak;
    nak.m_counter = m_reportCounter++;
    nak.m_uid = audioRecv::myUid();
    VoiceNakRanges& speaker = nak.m_speakers[m_receiver.getUid()];
    speaker.m_lastSeq = request.m_lastSeq;
    for (const auto& [seq, count] : request.m_counts) {
        // Relies on the counts being walked in ascending order. Packets at steps 1, 2, 3 and 5
        // become the ranges 1 to 3 and 5 to 5.
        if (!speaker.m_ranges.empty() && speaker.m_ranges.back().m_last + kSeqStep == seq) {
            speaker.m_ranges.back().m_last = seq;
        } else {
            speaker.m_ranges.push_back({seq, seq});
        }
    }
    // The report may be lost too, and the more it names the more that costs.
    const u32 copies = request.m_counts.size() > 2 ? 3 : 2;
    // The copies are identical and share one m_counter value. A fast-access request uses the same
    // message body under its own uri.
    for (u32 copy = 0; copy < copies; ++copy) {
        audioRecv::sendToAudioProxy(request.m_fast ? PMFastAccessVoiceNak::kUri : PMVoiceNak::kUri,
                                    nak);
    }
}

void AudioDLMultiResend::sendStreamRequest(const Request& request, u32 now) {
    PReSendStreamDataExtend message;
    message.m_streamGroupId = m_receiver.getStreamGroupId();
    message.m_uid = audioRecv::myUid();
    message.m_requestStamp = now;
    message.m_requestCounts = request.m_counts;
    for (const auto& [seq, count] : request.m_counts) {
        m_receiver.addRequestedSeq(seq, now);
    }
    if (!request.m_fast) {
        audioRecv::linkStatus().fillRequest(message, m_receiver.getStreamId(), now);
    }
    audioRecv::sendToMediaProxy(message.kUri, message);
}

void AudioDLMultiResend::reset() {
    AudioDLResendBase::reset();
    const std::lock_guard lock(m_mutex);
    // At 0, the next normal packet becomes the lowest one whatever its number.
    m_lowestNormalSeq = 0;
    m_lastNewFastStamp = 0;
}

// Only the jitter buffer length has a lasting effect here: it becomes the resend timeout, raised
// to 400 ms when shorter, so 250 gives 400 and 900 stays 900.
void AudioDLMultiResend::setMultiResendParams(const PSetMultiResendParams& params) {
    const u32 timeoutMs = std::max(params.m_jitterBufferLen, kMinResendTimeoutMs);
    const u32 nakIntervalMs = cappedNakInterval(
        params.m_minNoDataInterval != 0 ? params.m_minNoDataInterval : kDefaultNakIntervalMs);
    // Stored without m_mutex. takeDueRecords loads the value once per pass, so a pass under way
    // finishes with the timeout it has read.
    m_resendTimeoutMs = timeoutMs;
    logMessage(
        kLogInfo,
        "%s %llu multiresend:%hhu resendintv:%u nakintv:%u timeout:%u maxalivetime:%u minbuffer:%u",
        LogTag::kADLRS, m_receiver.getUid(), params.m_enableMultiResend, params.m_minResendInterval,
        nakIntervalMs, timeoutMs, std::max(timeoutMs, m_minBufferMs), m_minBufferMs);
}

void AudioDLMultiResend::setQVSResendParam(const MediaParams& params) {
    applyMediaParams(params, "non merge link", "AudioDLMultiResend::setQVSResendParam");
}

void AudioDLMultiResend::setMergeLinkMultiResendParam(const MediaParams& params) {
    applyMediaParams(params, "merge link", "setMergeLinkMultiResendParam");
}

void AudioDLMultiResend::applyMediaParams(const MediaParams& params, const char* linkName,
                                          const char* operation) {
    const u32* timeoutMs = findValue(params, SIT_MULTI_RESEND_TIMEOUT);
    if (timeoutMs == nullptr) {
        logMessage(kLogInfo, "%s %llu %s multi resend should never be here!!!", LogTag::kADLRS,
                   m_receiver.getUid(), operation);
        // Parameters without a timeout clear the resend state, and no new timeout is stored.
        reset();
        return;
    }
    m_resendTimeoutMs = std::max(*timeoutMs, kMinResendTimeoutMs);
    logMessage(
        kLogInfo,
        "%s %llu enable %s multi m_resendInterval = %u, m_resendNakInterval = %u, m_resendTimeout "
        "= %u",
        LogTag::kADLRS, m_receiver.getUid(), linkName,
        valueOr(params, SIT_MULTI_RESEND_INTERVAL, kDefaultResendIntervalMs),
        cappedNakInterval(valueOr(params, SIT_MULTI_RESEND_NAK_INTERVAL, kDefaultNakIntervalMs)),
        m_resendTimeoutMs.load());
}

}  // namespace VXMediaTrans
