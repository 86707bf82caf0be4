/*
 * Follows each sent packet until it is acknowledged or judged lost, and gathers the rates and
 * delays around it. Sending enters a packet in two tables and an acknowledgement removes it from
 * both; what is left is judged by sequence distance in one and by age in the other, each judgement
 * filling a histogram and possibly naming a reason. The measures of loss and round trip time are
 * written into the waiting packets, so that a later judgement sees the conditions of their
 * sending. The take methods hand a period's counts to the reports and start the next one.
 */
#include "video/uplink/video_upload_statics.h"

#include <algorithm>
#include <numeric>
#include <ranges>

#include "core/state/runtime_info_store.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/media_rates.h"
#include "foundation/sequence.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

// No value may be zero, because analyzeUnack() reads a stored zero as no reason found yet.
enum UnackReason : u32 {
    kNoRecvAckRecently = 1,
    kNoUplinkResend = 2,
    kResendNotEnough = 3,
    kHugeLossRate = 4,
    kHugeRtt = 5,
    kFullUplinkResend = 6,
    kUdpClosedRecently = 8,
};

constexpr u32 kRecentAckMs = 20000;
constexpr u32 kHugeLossPercent = 16;
constexpr u32 kHugeRttMs = 600;
constexpr u32 kFullResends = 6;

// Bounds the samples between two calls of takeRateWindow(); later ones are ignored.
constexpr std::size_t kMaxBitRateSamples = 600;
// With fewer packets a single loss weighs too much: one in 20 is already 5 percent.
constexpr u32 kMinPacketsForLoss = 100;
constexpr u32 kOverRateMargin = 50000;
constexpr u32 kReportPeriodMs = 11000;
constexpr u16 kUnackTimeoutKey = 120;

constexpr u32 kMcsStart = 3;
constexpr u32 kMcsEnd = 4;
constexpr u32 kMcsIsSpeaker = 5;

// The frame id fills the high half, so the map sorts by frame and then by sequence, and begin() is
// the oldest packet. Frame 2 with sequence 10 gives 0x20000000A. Both fields must be the same at
// sending, resending and acknowledgement, or the entry is not found.
u64 keyOf(const PStreamData3& packet) {
    return u64{packet.m_frameId} << 32 | packet.m_seq;
}

// Leaves out samples above the limit, so that one outlier cannot swamp the average and the
// maximum. Stamps in the wrong order wrap to very large differences.
void addDelay(ValueAccumulator& delays, u32 delayMs) {
    if (delayMs <= kMaxDelaySampleMs) {
        delays.add(delayMs);
    }
}

// Rounds down, so 1 of 3 is 33. The product is taken in 64 bits, as 50 million times 100 would
// overflow 32.
u32 percentOf(u32 part, u32 whole) {
    return whole == 0 ? 0 : static_cast<u32>(u64{part} * 100 / whole);
}

RuntimeInfoStore& runtimeInfo() {
    return *MediaManager::instance()->getRuntimeInfoStore();
}

}  // namespace

// Zero means that nothing was sent yet in this period. An older sequence that leaves late still
// moves the start back.
void VideoUploadStatics::JudgedRange::onSent(u32 seq) {
    if (m_firstSeq == 0 || seqNewer(m_firstSeq, seq)) {
        m_firstSeq = seq;
    }
}

// Counts the steps from the last sequence judged in the previous period to the last one judged in
// this period. Without such a span it starts at the first sequence sent. From there, three packets
// are only two steps apart, and includesFirst adds the missing one.
u32 VideoUploadStatics::JudgedRange::count(bool includesFirst) const {
    if (const u32 span = stampSpan(m_prevLastJudgedSeq, m_lastJudgedSeq); span != 0) {
        return span / uplink::kSeqStep;
    }
    const u32 span = stampSpan(m_firstSeq, m_lastJudgedSeq);
    return span == 0 ? 0 : span / uplink::kSeqStep + (includesFirst ? 1 : 0);
}

u32 VideoUploadStatics::UnackTable::takeTotal(const char* prefix) {
    const auto text = StringStreamPool::acquire();
    for (std::size_t resends = 0; resends < m_histogram.size(); ++resends) {
        text->appendFormat("%zu:%u ", resends, m_histogram[resends]);
    }
    const u32 total = std::reduce(m_histogram.begin(), m_histogram.end());
    logMessage(kLogInfo, "%s %sshow unack info: %s%u ", LogTag::kVULRS, prefix, text->c_str(),
               total);
    m_histogram = {};
    return total;
}

// Sequences jump when a publication starts anew, so the newest one is found afresh.
void VideoUploadStatics::onPublishStart() {
    m_newestSentSeq = 0;
    m_mcsStartTime = host::callback().getUnixSeconds();
}

// Leaves m_newestSentSeq and m_mcsStartTime to onPublishStart(). The last camera id and the clocks
// of the report and of the ring also stay as they are.
void VideoUploadStatics::reset() {
    for (UnackTable* table : tables()) {
        table->clear();
    }
    m_ackedSeqs.clear();
    m_lossRate = m_rtt = m_lastAckTime = 0;
    m_interval = m_rateWindow = {};
    m_rateUnackCount = 0;
    m_bitRateSamples.clear();
    m_encodedBytesThisSecond = m_framesThisSecond = m_prevCaptureStamp = m_prevArrivalTime = 0;
    m_sentBitsWindow.clear();
    m_frameCountWindow.clear();
    m_report = {};
    m_codeRateChanges = m_captureCount = m_cameraSwitches = 0;
    m_ackedBytes3s = 0;
    m_ackedRing = {};
    runtimeInfo().set(RuntimeInfoKey::kVideoUplinkTotal, 0);
}

void VideoUploadStatics::onFrameUploaded(u32 size, u32 captureStamp, u32 now) {
    m_encodedBytesThisSecond += size;
    ++m_framesThisSecond;
    ++m_report.m_frames;
    addDelay(m_report.m_encodeDelay, now - captureStamp);

    VideoRecvStatics& statics = m_publisher.getRecvStatics();
    statics.addEncodedBits(size);
    statics.addFrameUploadDelay(now - captureStamp);
    // A previous stamp of zero means there is none, so the first frame after a reset gives no
    // interval.
    if (const u32 previous = std::exchange(m_prevCaptureStamp, captureStamp); previous != 0) {
        statics.addFrameCaptureInterval(captureStamp - previous);
    }
    if (const u32 previous = std::exchange(m_prevArrivalTime, now); previous != 0) {
        statics.addFrameArrivalInterval(now - previous);
    }
}

void VideoUploadStatics::onPacketSent(const PStreamData3& packet, u32 now) {
    advanceTo(m_newestSentSeq, packet.m_seq);
    ++m_report.m_normalPackets;
    addDelay(m_report.m_sendDelay, now - packet.m_prepareTime);

    VideoRecvStatics& statics = m_publisher.getRecvStatics();
    statics.addSentBytes(static_cast<u32>(packet.m_payload.size()));
    if (packet.m_isLastOfFrame) {
        statics.updateMaxFrameTailWait(now - packet.m_prepareTime);
    }
    statics.incSentPacketsTotal();
    statics.incSentPacketsPeriod();

    m_interval.onSent(packet.m_seq);
    m_rateWindow.onSent(packet.m_seq);
    for (UnackTable* table : tables()) {
        auto& packets = table->m_packets;
        // The hint makes insertion cheap, since a new packet normally has the highest key. Each
        // table needs its own entry because the two judgements remove packets at different times.
        packets.emplace_hint(packets.end(), keyOf(packet), PendingPacket{now, m_lossRate, m_rtt});
        // A packet pushed out here is not judged: it appears in neither the histogram nor the
        // unacknowledged count.
        if (packets.size() > uplink::kMaxHeldPackets) {
            packets.erase(packets.begin());
        }
    }
}

void VideoUploadStatics::onResendSent(const PStreamData3& packet, u32 sinceLastSendMs) {
    m_publisher.getRecvStatics().incUplinkResend(/*isStreamData=*/true);
    m_publisher.getRecvStatics().addUplinkResendRto(sinceLastSendMs);
    ++m_report.m_resentPackets;
    for (UnackTable* table : tables()) {
        // A packet already acknowledged or judged has no entry; its resend counts in the report
        // only.
        if (PendingPacket* pending = findValue(table->m_packets, keyOf(packet))) {
            ++pending->m_resendCount;
            pending->m_lossRate = std::max(pending->m_lossRate, m_lossRate);
        }
    }
}

void VideoUploadStatics::onAckReceived(u32 seq, u32 now) {
    m_lastAckTime = now;
    // A sequence that the set does not take in counts as a repeated acknowledgement.
    if (!m_ackedSeqs.insert(seq)) {
        m_publisher.getRecvStatics().incRepeatedSeq();
    }
}

bool VideoUploadStatics::hasRecentAck(u32 withinMs, u32 now) const {
    // Zero stands for no acknowledgement since the reset.
    return m_lastAckTime != 0 && stampSpan(m_lastAckTime, now) < withinMs;
}

// If the packet was judged before this late acknowledgement, erasing finds nothing and the
// judgement stands.
void VideoUploadStatics::onPacketAcked(const PStreamData3& packet, u32 now) {
    const auto size = static_cast<u32>(packet.m_payload.size());
    m_ackedBytes3s += size;
    runtimeInfo().add(RuntimeInfoKey::kVideoUplinkTotal, size);
    for (UnackTable* table : tables()) {
        table->m_packets.erase(keyOf(packet));
    }
    const u32 sinceSend = stampSpan(packet.m_sendTime, now);
    const u32 sincePrepare = stampSpan(packet.m_prepareTime, now);
    m_publisher.getRecvStatics().addAckDelays(sinceSend, sincePrepare);
    m_publisher.getPublishFlowInfo().addAckDelay(sinceSend);
    // Rate control gets the delay since preparation, which also covers the wait before sending, so
    // packets queuing on this side show up in it too.
    m_publisher.getUpFlowCtrlManager().getLossBitrateController().onRtt(sincePrepare);
}

void VideoUploadStatics::onPublishDelay(u32 delayMs) {
    addDelay(m_report.m_publishDelay, delayMs);
}

void VideoUploadStatics::addCodeRateSample(u32 bitrate) {
    if (m_bitRateSamples.size() < kMaxBitRateSamples) {
        m_bitRateSamples.push_back(bitrate);
    }
}

void VideoUploadStatics::onCaptureInfo(u8 cameraId) {
    ++m_captureCount;
    // The first capture compares the id with itself and is no switch. Cameras 0, 0, 1, 0 make two
    // switches.
    m_cameraSwitches += m_lastCameraId.value_or(cameraId) != cameraId ? 1 : 0;
    m_lastCameraId = cameraId;
}

// Too small a sample keeps the earlier rate. More packets received than sent count as no loss
// instead of wrapping; 190 received of 200 sent give 5 percent.
void VideoUploadStatics::setLossRate(u32 sent, u32 received) {
    if (sent < kMinPacketsForLoss) {
        return;
    }
    m_lossRate = percentOf(sent - std::min(sent, received), sent);
    for (UnackTable* table : tables()) {
        // Goes from the newest packet back to the first settled one, since those before it were
        // settled by an earlier measure. Each packet thus takes in one measure after its sending,
        // and a call visits only the packets sent since the last.
        for (auto& [key, packet] : std::views::reverse(table->m_packets)) {
            if (std::exchange(packet.m_isLossSettled, true)) {
                break;
            }
            packet.m_lossRate = std::max(packet.m_lossRate, m_lossRate);
        }
    }
}

// Works as setLossRate() does, but with its own settled flag, because the two measures arrive
// independently.
void VideoUploadStatics::setRtt(u32 rttMs) {
    m_rtt = rttMs;
    for (UnackTable* table : tables()) {
        for (auto& [key, packet] : std::views::reverse(table->m_packets)) {
            if (std::exchange(packet.m_isRttSettled, true)) {
                break;
            }
            packet.m_rtt = std::max(packet.m_rtt, m_rtt);
        }
    }
}

// Must run once a second, as the bytes and frames gathered between two calls are taken as rates
// per second. The windows are updated before the report, so that its averages include the second
// just ended.
void VideoUploadStatics::onTimer(u32 now) {
    checkUnack(now);
    updateSentBitRate();
    m_frameCountWindow.add(std::exchange(m_framesThisSecond, 0));
    reportUploadStatics(now);
    updateAckedRate(now);
}

void VideoUploadStatics::checkUnack(u32 now) {
    const u32 threshold = scaleByBitrate(m_publisher.getBitrate());
    while (!m_unackTable.m_packets.empty()) {
        const auto seq = static_cast<u32>(m_unackTable.m_packets.begin()->first);
        // The unsigned difference stays right when sequences wrap. With the newest at 1000 and a
        // threshold of 300, 700 may still wait and 698 is judged. The first packet within the
        // threshold ends the loop, as those after it are newer.
        if (m_newestSentSeq - seq <= threshold) {
            return;
        }
        // The judged ranges move only here, so they end at the last packet found unacknowledged by
        // distance.
        advanceTo(m_interval.m_lastJudgedSeq, seq);
        advanceTo(m_rateWindow.m_lastJudgedSeq, seq);
        ++m_rateUnackCount;
        m_publisher.getUpFlowCtrlManager().resetBitrateControl();
        judgeOldest(m_unackTable, threshold, now);
    }
}

void VideoUploadStatics::checkNewUnack(u32 now) {
    const auto& packets = m_newUnackTable.m_packets;
    if (packets.empty()) {
        return;
    }
    // A configured timeout wins; zero selects four fifths of the buffer, such as 400 ms for 500
    // ms.
    u32 timeoutMs = m_publisher.getProxyConfig().get(kUnackTimeoutKey, 0);
    if (timeoutMs == 0) {
        const u32 bufferMs = capAt1000(host::settings().getMinVideoBufferMs(),
                                       VXUserInfo::instance()->isLowLatency());
        timeoutMs = static_cast<u32>(u64{bufferMs} * 4 / 5);
    }
    // The reference follows the table, from which judgeOldest() removes the front packet each
    // time. The distance is given as 0 because age alone decides here.
    while (!packets.empty() && stampSpan(packets.begin()->second.m_sendTime, now) > timeoutMs) {
        judgeOldest(m_newUnackTable, 0, now);
    }
}

// The table must not be empty. The packet leaves it before the analysis, so it is judged once per
// table. The last bucket gathers everything from 29 resends up.
void VideoUploadStatics::judgeOldest(UnackTable& table, u32 seqDiff, u32 now) {
    const auto oldest = table.m_packets.extract(table.m_packets.begin());
    ++table.m_histogram[std::min<std::size_t>(oldest.mapped().m_resendCount,
                                              table.m_histogram.size() - 1)];
    analyzeUnack(oldest.key(), oldest.mapped(), seqDiff, &table == &m_newUnackTable, now);
}

void VideoUploadStatics::analyzeUnack(u64 key, const PendingPacket& packet, u32 seqDiff, bool isNew,
                                      u32 now) {
    VideoRecvStatics& statics = m_publisher.getRecvStatics();
    // Only the first reason is kept while the statics hold one; later packets still count in the
    // histogram.
    if (statics.getUnackReason(isNew) != 0) {
        return;
    }
    const auto seq = static_cast<u32>(key);
    logMessage(kLogInfo,
               "%s analyze unack video packet info, seq %u, frameId %u, seqDiff %u, lossRate %u, "
               "rtt %u, resend %u times",
               LogTag::kVideoUnack, seq, static_cast<u32>(key >> 32), seqDiff, packet.m_lossRate,
               packet.m_rtt, packet.m_resendCount);

    UnackReason reason{};
    const auto text = StringStreamPool::acquire();
    // The first match wins, and causes that lie in the connection come before the packet's own
    // resends. A packet with 20 percent loss and no resend is put down to the loss. A loss of
    // exactly 16 percent counts as huge, a round trip of exactly 600 ms does not.
    if (!hasRecentAck(kRecentAckMs, now)) {
        reason = kNoRecvAckRecently;
        text->appendString("NO_RECV_ACK_RECENTLY");
    } else if (packet.m_lossRate >= kHugeLossPercent) {
        reason = kHugeLossRate;
        text->appendFormat("lossRate %u, HUGE_LOSS_RATE", packet.m_lossRate);
    } else if (packet.m_rtt > kHugeRttMs) {
        reason = kHugeRtt;
        text->appendFormat("rtt %u, HUGE_RTT", packet.m_rtt);
    } else if (uplink::links().areAllUdpClosedRecently(now)) {
        reason = kUdpClosedRecently;
        text->appendString("UNACK_UDP_CLOSED_RECENTLY");
    } else if (packet.m_resendCount == 0) {
        reason = kNoUplinkResend;
        text->appendString("NO_UPLINK_RESEND");
    } else {
        const bool isFull = packet.m_resendCount >= kFullResends;
        reason = isFull ? kFullUplinkResend : kResendNotEnough;
        text->appendFormat("resend times %u, %s", packet.m_resendCount,
                           isFull ? "FULL_UPLINK_RESEND" : "RESEND_NOT_ENOUGH");
    }
    statics.setUnackReason(reason, isNew);
    logMessage(kLogInfo, "%s newStat %u seq %u, %s", LogTag::kVideoUnack, isNew, seq,
               text->c_str());
}

void VideoUploadStatics::updateSentBitRate() {
    const u32 bits = std::exchange(m_encodedBytesThisSecond, 0) * 8;
    m_publisher.getRecvStatics().updatePeakSentBits(bits);
    // The sum is taken in 64 bits so that a high target cannot wrap. For a target of 1000000, a
    // second with 1050000 bits is still within the margin.
    if (u64{m_publisher.getBitrate()} + kOverRateMargin < bits) {
        m_publisher.getRecvStatics().incOverRateSeconds();
    }
    m_sentBitsWindow.add(bits);
}

void VideoUploadStatics::reportUploadStatics(u32 now) {
    if (now - m_lastReportTime < kReportPeriodMs) {
        return;
    }
    m_lastReportTime = now;
    const ReportPeriod period = std::exchange(m_report, {});
    // The frame rate assumes the nominal period: 220 frames in 11 seconds give 20. The resend rate
    // is the share of resends in normal and resent packets together, while the failure rate
    // relates the drops to normal packets alone and can pass 100 percent.
    logMessage(kLogInfo,
               "%s %u video upload statics report. (delay encode:%u/%u send:%u publish:%u) "
               "(normal:%u resend:%u fec:%u failure:%u+%u framerate:%u resendrate:%u%% "
               "failrate:%u%%) (code rate:%ukbps actual:%ukbps) (uid:%llu)",
               LogTag::kVideoStatics, m_publisher.getAppId(), period.m_encodeDelay.average(),
               period.m_encodeDelay.max(), period.m_sendDelay.average(),
               period.m_publishDelay.average(), period.m_normalPackets, period.m_resentPackets,
               period.m_fecPackets, period.m_sendDrops, period.m_resendDrops,
               period.m_frames * 1000 / kReportPeriodMs,
               percentOf(period.m_resentPackets, period.m_normalPackets + period.m_resentPackets),
               percentOf(period.m_sendDrops + period.m_resendDrops, period.m_normalPackets),
               m_publisher.getBitrate() / 1000, getSentBitRateAverage() / 1000,
               VXUserInfo::instance()->getUid());
}

void VideoUploadStatics::updateAckedRate(u32 now) {
    // The first call only starts the clock.
    if (m_ringTime == 0) {
        m_ringTime = now;
    } else if (stampSpan(m_ringTime, now) > 1000) {
        m_ringTime = now;
        // m_ackedBytes3s holds the bytes since the last step. The index runs on and the remainder
        // picks the slot, so from the fourth step on the oldest value is overwritten.
        m_ackedRing[m_ringIndex++ % m_ackedRing.size()] = std::exchange(m_ackedBytes3s, 0);
        const u64 bytes = std::reduce(m_ackedRing.begin(), m_ackedRing.end(), u64{0});
        runtimeInfo().set(RuntimeInfoKey::kVideoUplinkKbps, static_cast<u32>(bytes * 8 / 1000));
    }
}

// Without judged packets the rate is 100. The range leaves out its first packet, so the
// unacknowledged count can exceed it and is capped; 10 of 200 give 95.
u32 VideoUploadStatics::getPublishRatePercent() const {
    const u32 sent = m_rateWindow.count(/*includesFirst=*/false);
    return sent == 0 ? 100 : percentOf(sent - std::min(sent, m_rateUnackCount), sent);
}

IReportedPublisher::UploadPeriod VideoUploadStatics::takeUploadPeriod() {
    const IReportedPublisher::UploadPeriod period{
        .sentPackets = m_interval.count(/*includesFirst=*/true),
        .unacked = m_unackTable.takeTotal(""),
        .newUnacked = m_newUnackTable.takeTotal("new "),
        .codeRateChanges = std::exchange(m_codeRateChanges, 0),
        .captureCount = std::exchange(m_captureCount, 0),
        .cameraSwitches = std::exchange(m_cameraSwitches, 0),
    };
    // Only after the count was read, since restarting makes the last judged sequence the base of
    // the next period. m_rateWindow is a separate range, so the two reports can have different
    // periods.
    m_interval.restart();
    return period;
}

// The percentage must be worked out before the count and the range are cleared below. A sample
// equal to minBitRate counts as low.
IReportedPublisher::RateWindow VideoUploadStatics::takeRateWindow(u32 minBitRate) {
    const IReportedPublisher::RateWindow window{
        .lowRateSeconds = static_cast<u32>(
            std::ranges::count_if(m_bitRateSamples, [=](u32 rate) { return rate <= minBitRate; })),
        .publishRatePercent = getPublishRatePercent(),
    };
    m_bitRateSamples.clear();
    m_rateUnackCount = 0;
    m_rateWindow.restart();
    return window;
}

void VideoUploadStatics::assembleSpeakerMcsStatics(Metrics& item) {
    const u32 end = host::callback().getUnixSeconds();
    // The end of one period becomes the start of the next, so the reported times join without a
    // gap.
    const u32 start = std::exchange(m_mcsStartTime, end);
    item[kMcsIsSpeaker] = 1;
    item[kMcsStart] = start;
    item[kMcsEnd] = end;
    logMessage(kLogInfo,
               "%s %u streamId %llu assemble speaker mcs statics info, start %u end %u time %u",
               LogTag::kVideoStatics, m_publisher.getAppId(), m_publisher.getStreamId(), start, end,
               end - start);
}

}  // namespace VXMediaTrans
