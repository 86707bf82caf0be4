#include "audio/uplink/audio_upload_resender.h"

#include <algorithm>
#include <atomic>

#include "audio/audio_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/fec/rs_sender_fec_queue.h"
#include "audio/uplink/uplink_send.h"
#include "core/state/runtime_info_store.h"
#include "foundation/counters.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "protocol/messages/stream_data.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioUpload;
constexpr size_t kMaxPackets = 400;
constexpr u32 kAckIntervalSamples = 10;
constexpr u32 kCycleMs = 30;
constexpr u32 kMaxBatch = 15;
constexpr u32 kMaxBudget = 100;
constexpr u32 kBudgetPercent = 80;
constexpr u32 kReportPeriodMs = 10000;

void logUdpNotReady(const ResendRecord& record, size_t poolSize, u32 now) {
    constexpr u32 kLogPeriodMs = 5000;
    static std::atomic<u32> s_lastLogTime = 0;
    if (now - s_lastLogTime > kLogPeriodMs) {
        s_lastLogTime = now;
        logMessage(kLogWarning, "%s Not resend since udp not ready.(seqnum:%u times:%u list:%u)",
                   kTag, record.m_seq, record.m_times, static_cast<u32>(poolSize));
    }
}

}  // namespace

AudioUploadResender::AudioUploadResender(u64 streamId, RsSenderFecQueue& fecQueue)
    : m_streamId(streamId),
      m_fecQueue(fecQueue),
      m_resendCounter(audio::kClosedFlowPeriods),
      m_ackIntervals(kAckIntervalSamples) {}

void AudioUploadResender::pushVideoLinkAudio(PoolPtr<PStreamData3> packet, u32 now) {
    constexpr u32 kLogPeriodSeqs = 100;
    const u32 seq = packet->m_seq;
    auto& pool = m_state.m_pool;
    if (pool.contains(seq)) {
        return;
    }
    ++m_state.m_counters.m_pushPkgCnt;
    auto record = ObjectPool<ResendRecord>::acquire();
    *record = {.m_seq = seq, .m_firstTime = now, .m_lastTime = now, .m_times = 1};
    pool[seq] = {std::move(record), std::move(packet)};
    m_state.m_sent[seq] = {now};

    if (pool.size() > kMaxPackets) {
        if (seq % kLogPeriodSeqs == 0) {
            logMessage(kLogInfo, "pushVideoLinkAudio, queue full, seq:%u", seq);
        }
        pool.erase(pool.begin());
        audio::counters().countPrepareFailure();
    }
}

std::vector<u32> AudioUploadResender::onAck(std::optional<u32> base,
                                            const std::vector<AckedRange>& ranges, u32 now) {
    if (m_state.m_lastAckTime != 0) {
        m_ackIntervals.add(now - m_state.m_lastAckTime);
    }
    m_state.m_lastAckTime = now;

    std::vector<u32> acked;
    if (base) {
        if (const ResendPoolEntry* entry = findValue(m_state.m_pool, *base)) {
            MediaManager::instance()->getRuntimeInfoStore()->add(
                RuntimeInfoKey::kAudioResendBytes,
                static_cast<u32>(entry->m_packet->m_payload.size()));
        }
        advanceTo(m_state.m_ackedUpTo, *base);
        m_state.m_counters.m_contAckCnt += acknowledge({0, *base}, acked, now);
    }
    for (const AckedRange& range : ranges) {
        m_state.m_counters.m_segAckCnt += acknowledge(range, acked, now);
    }
    return acked;
}

u32 AudioUploadResender::acknowledge(AckedRange range, std::vector<u32>& acked, u32 now) {
    advanceTo(m_state.m_highestAcked, range.m_last);
    u32 count = 0;
    auto entry = m_state.m_pool.lower_bound(range.m_first);
    while (entry != m_state.m_pool.end() && entry->first <= range.m_last) {
        const PStreamData3& packet = *entry->second.m_packet;
        audio::counters().addPublishDelay(now - packet.m_captureStamp);
        audio::report(m_streamId, ReportKey::kAudioUploadFrameRate, 1);
        audio::report(m_streamId, ReportKey::kAudioUploadCodeRate, packet.m_payload.size());
        if (SentPacket* sent = findValue(m_state.m_sent, packet.m_seq)) {
            sent->m_acked = true;
        }
        acked.push_back(packet.m_seq);
        ++count;
        entry = m_state.m_pool.erase(entry);
    }
    return count;
}

void AudioUploadResender::onMediaCycle(u32 now) {
    if (m_state.m_lastCycle != 0 && now - m_state.m_lastCycle < kCycleMs) {
        return;
    }
    m_state.m_lastCycle = now;
    audio::rollFlowPeriod(m_resendCounter, m_state.m_periodStart, now);
    scan(now);
    if (m_state.m_nextReportTime == 0 || seqNotOlder(now, m_state.m_nextReportTime)) {
        updateAndLog(now);
    }
    resendStep(now);
}

void AudioUploadResender::scan(u32 now) {
    for (auto entry = m_state.m_pool.begin(); entry != m_state.m_pool.end();) {
        ResendRecord& record = *entry->second.m_record;
        if (!checkResendPacketLife(record, now)) {
            entry = m_state.m_pool.erase(entry);
            ++m_state.m_counters.m_timeoutCnt;
            audio::counters().countResendPrepareFailure();
            continue;
        }
        if (needResendPacket(record, now)) {
            queueResend(record);
        }
        ++entry;
    }
}

void AudioUploadResender::queueResend(const ResendRecord& record) {
    if (record.m_times == 1) {
        m_fecQueue.markResend(record.m_seq);
    }
    auto& pending = m_state.m_pending;
    pending.push_back(record.m_seq);
    if (pending.size() > kMaxPackets) {
        pending.pop_front();
    }
    m_state.m_batch = std::clamp(static_cast<u32>(pending.size() / 3), 1U, kMaxBatch);
}

bool AudioUploadResender::checkResendPacketLife(const ResendRecord& record, u32 now) const {
    const u32 ageMs = now - record.m_firstTime;
    const bool isYoung = !m_params.m_pureAudio && ageMs <= m_params.m_maxResendTimeout;
    if (m_params.m_mode == ResendParams::Mode::kHold || isYoung ||
        record.m_times < m_params.m_maxResendTimes) {
        return true;
    }
    static EveryNth s_dropLog(50);
    if (s_dropLog.pass()) {
        logMessage(kLogInfo,
                   "AudioUploadResender::checkResendPacketLife seq:%u, resendInterval:%u, "
                   "resendTimeout:%u, times:%u, maxResendTimes\xA3\xBA%u%s",
                   record.m_seq, ageMs, m_params.m_maxResendTimeout, record.m_times,
                   m_params.m_maxResendTimes, m_params.m_pureAudio ? ", isPureAudio :1" : "");
    }
    return false;
}

bool AudioUploadResender::needResendPacket(ResendRecord& record, u32 now) const {
    if (!audio::videoLinks().isAnyChannelReady(Channel::kUdp)) {
        logUdpNotReady(record, m_state.m_pool.size(), now);
        return false;
    }
    if (m_params.m_mode != ResendParams::Mode::kResend) {
        return false;
    }
    const std::optional<Reason> reason = resendReason(record, now - record.m_lastTime);
    if (reason) {
        record.m_reason = *reason;
    }
    return reason.has_value();
}

auto AudioUploadResender::resendReason(const ResendRecord& record, u32 elapsedMs) const
    -> std::optional<Reason> {
    constexpr u32 kDoubleSendDelayMs = 40;
    constexpr u32 kMaxSendsForEarlyResend = 3;

    const bool sentOnce = record.m_times == 1;
    if (m_params.m_enableDouble && sentOnce && elapsedMs > kDoubleSendDelayMs &&
        !m_fecQueue.isEnabled()) {
        return kDoubleSend;
    }
    u32 timeoutMs = m_params.m_resendInterval;
    if (m_params.m_pureAudio) {
        const u32 rtoMs = audio::manager().getRttEstimator().getRto();
        if (sentOnce && elapsedMs >= std::min(rtoMs, m_params.m_minResendInterval)) {
            return kFirstResend;
        }
        timeoutMs = std::min(rtoMs, timeoutMs);
    } else if (m_state.m_highestAcked == 0 || seqNewer(m_state.m_highestAcked, record.m_seq)) {
        // A later packet has overtaken it, or nothing at all has got through yet.
        if (sentOnce) {
            return kFirstResend;
        }
        if (record.m_times <= kMaxSendsForEarlyResend && elapsedMs >= timeoutMs / 2) {
            return kEarlyResend;
        }
    }
    return elapsedMs >= timeoutMs ? std::optional(kTimeoutResend) : std::nullopt;
}

void AudioUploadResender::resendStep(u32 now) {
    u32 resent = 0;
    while (!m_state.m_pending.empty() && resent < m_state.m_batch) {
        const u32 seq = m_state.m_pending.front();
        m_state.m_pending.pop_front();
        ResendPoolEntry* entry = findValue(m_state.m_pool, seq);
        if (entry == nullptr || seq <= m_state.m_ackedUpTo) {
            continue;
        }
        if (!m_params.m_pureAudio && m_resendCounter.total() >= m_state.m_budget) {
            audio::counters().countMissedResend();
            continue;
        }
        resend(*entry, now);
        ++resent;
    }
}

void AudioUploadResender::resend(ResendPoolEntry& entry, u32 now) {
    ResendRecord& record = *entry.m_record;
    PStreamData3& packet = *entry.m_packet;
    ++record.m_times;
    record.m_lastTime = now;
    packet.m_flags |= PStreamData3::kFlagResend;
    packet.m_stamp = now;
    audio::sendStreamPacket(packet, now);

    const u32 size = audio::accountedSize(packet);
    audio::report(m_streamId, ReportKey::kAudioResendFlow, size);
    audio::counters().addUplinkResendBytes(size);
    audio::counters().countTimeoutResend(record.m_reason);
    record.m_reason = ResendRecord::kNoReason;
    ++m_state.m_counters.m_totalResendCnt;
    m_resendCounter.add(1);
}

void AudioUploadResender::updateAndLog(u32 now) {
    if (!m_params.m_pureAudio) {
        m_params.updateParam(audio::videoLinks().getLinkRtt(),
                             m_ackIntervals.getAverage(m_params.expectedAckInterval()));
    }
    const Counters counters = std::exchange(m_state.m_counters, {});
    logMessage(
        kLogInfo,
        "%s pushPkgCnt/totalResendCnt/timeoutCnt, %u/%u/%u, totalAckCnt/segAckCnt/contAckCnt "
        "%u/%u/%u, resend pool size %u",
        kTag, counters.m_pushPkgCnt, counters.m_totalResendCnt, counters.m_timeoutCnt,
        counters.m_segAckCnt + counters.m_contAckCnt, counters.m_segAckCnt, counters.m_contAckCnt,
        static_cast<u32>(m_state.m_pool.size()));
    m_state.m_nextReportTime = now + kReportPeriodMs;
}

void AudioUploadResender::onTimer(u32 now) {
    constexpr u32 kDefaultRttMs = 100;
    constexpr u32 kMaxRttMs = 500;
    constexpr u32 kLossScale = 10000;

    const u32 rttMs = audio::videoLinks().getAverageSrtt();
    const u32 graceMs = 2 * (rttMs == 0 ? kDefaultRttMs : std::min(rttMs, kMaxRttMs));
    u32 lost = 0;
    const size_t judged = std::erase_if(m_state.m_sent, [&](const auto& entry) {
        const bool isOverdue = !seqNewer(entry.second.m_sendTime + graceMs, now);
        lost += isOverdue && !entry.second.m_acked ? 1 : 0;
        return isOverdue;
    });
    audio::report(m_streamId, ReportKey::kAudioPublishLossRate, mulDiv(lost, kLossScale, judged));
}

void AudioUploadResender::setResendBudget(u32 packets) {
    m_state.m_budget = std::clamp(mulDiv(packets, kBudgetPercent, 100), kMinBudget, kMaxBudget);
}

void AudioUploadResender::reset() {
    m_state = {};
    m_ackIntervals.clear();
    m_resendCounter.reset();
}

}  // namespace VXMediaTrans
