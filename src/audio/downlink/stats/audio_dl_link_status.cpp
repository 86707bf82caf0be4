/*
 * Gathers RTT samples and runs of lost packets for the audio downlink, and reports them to the
 * proxy with a receive mask for each stream. Stream packets update the loss window, and a change
 * in the loss triggers a report at once; otherwise reports keep a minimum spacing. The same
 * figures also go into resend requests. All of it shares one recursive mutex, as the methods call
 * each other while holding it.
 */
#include "audio/downlink/stats/audio_dl_link_status.h"

#include <algorithm>

#include "audio/cs_seq_stauts.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/vx_stream_group_id_books.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "protocol/messages/audio_statics.h"
#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxRttMs = 599999;
constexpr u32 kRttGrainMs = 10;
constexpr u32 kLossLookBack = 64;
constexpr u32 kReportSpacingMs = 50;
constexpr u32 kReportFlowBytes = 25;
constexpr u32 kStreamFlowBytes = 36;
constexpr u32 kLogPeriodTicks = 10;

}  // namespace

AudioDLLinkStatus::AudioDLLinkStatus() = default;
// Defined here because destroying the map's unique_ptrs needs the complete CSSeqStautsDL, which
// the header only declares.
AudioDLLinkStatus::~AudioDLLinkStatus() = default;

void AudioDLLinkStatus::addRtt(u32 rttMs, u32 now) {
    if (!audioRecv::isDownlinkFecOn() || rttMs > kMaxRttMs) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    // 0 stands for no value yet, so the first sample is taken as it is instead of being averaged
    // with 0.
    if (const u32 old = m_smoothRtt; old == 0) {
        m_smoothRtt = rttMs;
    } else {
        // Low latency gives a new sample a fifth of the weight: 200 after 100 makes (200 + 400) /
        // 5 = 120.
        m_smoothRtt = audioRecv::isLowLatency() ? (rttMs + 4 * old) / 5 : smoothRtt(old, rttMs);
    }
    // Rounds to the nearest 10 ms but never below 10: 44 becomes 40, 45 becomes 50 and 3 becomes
    // 10.
    m_rtts.add(std::max((rttMs + kRttGrainMs / 2) / kRttGrainMs, 1u) * kRttGrainMs, now);
}

void AudioDLLinkStatus::onStreamData(u64 streamId, u32 seq, u32 now, u32 sentBitmap, u32 step) {
    if (!audioRecv::isDownlinkFecOn()) {
        return;
    }
    std::unique_lock lock(m_mutex);
    auto& status = m_streams[streamId];
    if (!status) {
        status = std::make_unique<CSSeqStautsDL>();
        logMessage(kLogInfo, "%s audio DL create CSSeqStauts %llu", LogTag::kAudioLink, streamId);
    }
    status->markReceived(seq, sentBitmap, step);
    m_lossRuns.add(status->maxLossRun(seq, kLossLookBack * step), now);
    if (getDownlinkLoss(now) != m_lastReportedLoss) {
        // Clears the spacing, so that a changed loss is not held back by a report sent just
        // before.
        m_lastReportStamp = 0;
        // The mutex is recursive: if it were still held here, the unlock in reportStatus() would
        // undo only its own level and the message would be sent under the lock.
        lock.unlock();
        reportStatus(now);
    }
}

void AudioDLLinkStatus::deleteStream(u64 streamId) {
    const std::lock_guard lock(m_mutex);
    if (m_streams.erase(streamId) != 0) {
        logMessage(kLogInfo, "%s audio DL delete CSSeqStauts %llu", LogTag::kAudioLink, streamId);
    }
}

void AudioDLLinkStatus::reset() {
    const std::lock_guard lock(m_mutex);
    m_rtts.clear();
    m_lossRuns.clear();
    m_lastReportStamp = 0;
    m_lastReportedLoss = 0;
    m_smoothRtt = 0;
    for (const auto& [streamId, status] : std::exchange(m_streams, {})) {
        logMessage(kLogInfo, "%s audio clearSeqStatusMap CSSeqStauts %llu", LogTag::kAudioLink,
                   streamId);
    }
}

void AudioDLLinkStatus::reportStatus(u32 now) {
    std::unique_lock lock(m_mutex);
    // The transport and media-task threads report, each with the clock as it read it: a `now` a
    // moment before the last report's is within the spacing too, not long after it.
    if (m_streams.empty() || !audioRecv::isDownlinkFecOn() ||
        (m_lastReportStamp != 0 && !isSpanOver(m_lastReportStamp, now, kReportSpacingMs))) {
        return;
    }
    // Stamped before the RTT check, so a try without samples also starts the spacing. The last
    // reported loss stays as it was, and the next stream packet tries again if the loss still
    // differs from it.
    m_lastReportStamp = now;
    if (m_rtts.empty()) {
        return;
    }
    PLiveDownlinkStatus report;
    for (const auto& [streamId, status] : m_streams) {
        DownlinkStreamStatus& entry = report.m_streams.emplace_back();
        entry.m_streamGroupId = audioRecv::books().getStreamGroupId(streamId, false);
        status->getReceivedMask(1, entry.m_newestSeq, entry.m_recvBitmap);
    }
    m_lastReportedLoss = getDownlinkLoss(now);
    report.m_uid = audioRecv::myUid();
    report.m_downlinkLoss = m_lastReportedLoss;
    report.m_maxRtt = getMaxRtt(now);
    report.m_smoothRtt = m_smoothRtt;
    report.m_packetDurationMs = m_packetDurationMs;
    // The report is a local copy by now, so other threads need not wait while it is sent.
    lock.unlock();
    audioRecv::sendCounted(
        report.kUri, report,
        kReportFlowBytes + kStreamFlowBytes * static_cast<u32>(report.m_streams.size()));
}

void AudioDLLinkStatus::logStatus(u32 tick, u32 now) {
    const std::lock_guard lock(m_mutex);
    if (tick % kLogPeriodTicks == 0 && !m_streams.empty() && audioRecv::isDownlinkFecOn()) {
        logMessage(
            kLogInfo,
            "%s audio downlink status statics: downlinkLoss %u, max1MinRtt %u curSmoothRtt %u ",
            LogTag::kAudioLink, getDownlinkLoss(now), getMaxRtt(now), getSmoothRtt());
    }
}

void AudioDLLinkStatus::fillRequest(PReSendStreamDataExtend& request, u64 streamId, u32 now) {
    const std::lock_guard lock(m_mutex);
    request.m_maxRtt = getMaxRtt(now);
    request.m_downlinkLoss = getDownlinkLoss(now);
    request.m_smoothRtt = m_smoothRtt;
    // For a stream that has no status yet, the link's figures are still filled in and the mask
    // fields keep what the caller had in them.
    if (const auto* status = findValue(m_streams, streamId)) {
        (*status)->getReceivedMask(1, request.m_newestSeq, request.m_recvBitmap);
    }
}

u32 AudioDLLinkStatus::getDownlinkLoss(u32 now) {
    const std::lock_guard lock(m_mutex);
    return m_lossRuns.kthLargest(1, now, 0);
}

u32 AudioDLLinkStatus::getMaxRtt(u32 now) {
    const std::lock_guard lock(m_mutex);
    return m_rtts.trimmedMax(now, kRttGrainMs);
}

}  // namespace VXMediaTrans
