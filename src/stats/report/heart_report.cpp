/*
 * Turns the data gathered for one stream into the named entries of a report. Each public function
 * is a recipe for one kind of stream, put together from smaller fill functions that several
 * recipes share. The data is only read, and the results go into two maps of the report, text into
 * the dimensions and numbers into the values. Recipes may overlap, because nearly every entry is
 * assigned by name and writing it again just replaces it.
 */
#include "stats/report/heart_report.h"

#include <initializer_list>
#include <utility>

#include <vxmediatrans/events/core.h>

#include "foundation/system/cpu_mem_monitor.h"
#include "stats/report/report_data.h"

namespace VXMediaTrans {
namespace {

using enum ReportKey;

// 64 bits wide, so that a count multiplied by it is computed in 64 bits too.
constexpr u64 kPercent = 100;
constexpr u64 kBytesPerMiB = 1024 * 1024;
constexpr u32 kSystemSampleCount = 20;

/// Joins labels and their counts: "try_cnt:4,fail_cnt:1".
std::string countsText(std::initializer_list<std::pair<const char*, u64>> counts) {
    std::string text;
    for (const auto& [label, count] : counts) {
        // The label brings its own colon, so only the number and the comma are added here.
        text += label + std::to_string(count) + ',';
    }
    // Drops the comma after the last count. The list must not be empty, because pop_back on an
    // empty string is undefined.
    text.pop_back();
    return text;
}

}  // namespace

void HeartReport::fillFlvLive() {
    fillVideoFrameInfo();
    fillAudioFrameInfo();
    fillStampInfo();
    fillPlayDelayInfo();
    fillPlayQuality();
    fillDelayMeans();
    addValues({kCdnTotalBytes});
}

// The CDN total is written by both the first and the second call, with the same value each time.
void HeartReport::fillP2pLive() {
    fillFlvLive();
    fillP2pInfo();
    fillSubSelectInfo();
}

void HeartReport::fillP2pSignal() {
    fillP2pInfo();
    addValues({kSignalLossCount, kSignalLateCount, kSignalRecvCount});
}

void HeartReport::fillVod() {
    fillStampInfo();
    fillDelayMeans();
    addValues({kM3u8FileBytes, kCdnTotalBytes, kForwardSeeks, kBackwardSeeks, kCacheSeeks,
               kEndSeeks, kVodNoPicture, kVodNoPictureReason, kVodDtsJump});
    // Uses the same verdict as fillPlayQuality, but under names of its own, so a reader of the
    // report has to look up VOD quality separately.
    m_report.m_values["vod_bad_quality"] = badQuality();
    m_report.m_values["vod_bad_reason"] = m_data[kBadQualityReason];
}

void HeartReport::fillProxyLine() {
    fillFlvLive();
    fillLinkInfo();
    fillTotalDelayInfo();
    fillAudioFlowInfo();
    fillSystemInfo();
    // Adds up frame lists that fillFlvLive has already written as text, so this report holds both
    // the samples and their sums.
    fillFrameSums();
    addValues(keyRange(kAudioPlayNormalCount, kAudioPlayLossCount));
    addValues({kSignalDownBytes, kUplinkStreamCount, kDownlinkStreamCount});
}

void HeartReport::fillPublish() {
    fillLinkInfo();
    fillPublishInfo();
    fillAudioFlowInfo();
    fillStampInfo();
    fillSystemInfo();
    addValues({kUplinkStreamCount, kDownlinkStreamCount});
    // These two delays are reduced to one mean each, while the delays in fillPublishInfo keep
    // their samples.
    addMeans({kVideoPushEncodeDelay, kVideoPushSdkDelay});
}

void HeartReport::fillCloudGame() {
    // The range follows the order of the enum, so moving a key there changes what is reported.
    addValues(keyRange(kTotalDelayAvg, kTClientRenderDelayMax));
}

void HeartReport::addLists(const std::vector<ReportKey>& keys) {
    for (const ReportKey key : keys) {
        m_report.m_dimensions[std::string(reportName(key))] = m_data.list(key).toText();
    }
}

void HeartReport::addValues(const std::vector<ReportKey>& keys) {
    for (const ReportKey key : keys) {
        m_report.m_values[std::string(reportName(key))] = m_data[key];
    }
}

// Writes into the same map as addValues and under the same names, so a key handed to both would
// keep only the later result.
void HeartReport::addMeans(const std::vector<ReportKey>& keys) {
    for (const ReportKey key : keys) {
        m_report.m_values[std::string(reportName(key))] = m_data.list(key).mean();
    }
}

// All or nothing for a period: a count of 1 gives 100 and a count of 7 gives 100 as well. Averaged
// over several reports, the value becomes the percentage of periods that had bad quality.
u64 HeartReport::badQuality() const {
    return m_data[kBadQualityCount] != 0 ? kPercent : 0;
}

void HeartReport::fillVideoFrameInfo() {
    addLists(keyRange(kVideoLossFrames, kVideoPlayFrames));
}

void HeartReport::fillAudioFrameInfo() {
    addLists(keyRange(kAudioRecvFrames, kAudioFastPlayTime));
}

// The names are spelled out because the name of each key already belongs to its list.
void HeartReport::fillFrameSums() {
    auto& values = m_report.m_values;
    values["a_recv_frames_sum"] = m_data.list(kAudioRecvFrames).sum();
    values["a_decode_frame_sum"] = m_data.list(kAudioDecodeFrames).sum();
    values["a_play_frame_sum"] = m_data.list(kAudioPlayFrames).sum();
    values["v_recv_frames_sum"] = m_data.list(kVideoRecvFrames).sum();
    values["v_decode_frame_sum"] = m_data.list(kVideoDecodeFrames).sum();
    values["v_play_frame_sum"] = m_data.list(kVideoPlayFrames).sum();
}

void HeartReport::fillStampInfo() {
    // For the two FLAC kinds none of the stamp entries are written, not even an empty a_dts.
    if (m_streamType == StreamType::kFlacLive || m_streamType == StreamType::kP2pFlacLive) {
        return;
    }
    m_report.m_dimensions["a_dts"] = SampleList().toText();  // audio has no decode stamps
    addLists({kAudioPts, kVideoDts, kVideoPts});
    // A publish report goes without the delta lists.
    if (m_streamType != StreamType::kPublish) {
        addLists({kAudioDelta, kVideoDelta});
    }
}

void HeartReport::fillTotalDelayInfo() {
    addLists({kTotalAudioDelay, kTotalVideoDelay});
}

void HeartReport::fillPlayDelayInfo() {
    addLists({kPlayAudioDelay, kPlayVideoDelay});
}

void HeartReport::fillDelayMeans() {
    addMeans(
        {kNetworkDelay, kServerDelay, kVideoPushDecodeDelay, kVideoDecodeDelay, kVideoRenderDelay});
}

void HeartReport::fillPlayQuality() {
    m_report.m_values["video_bad_quality"] = badQuality();
    addValues({kBadQualityReason, kAudioPlayBuffer, kVideoPlayBuffer});
}

void HeartReport::fillLinkInfo() {
    auto& dimensions = m_report.m_dimensions;
    dimensions["rtts_wifi"] = m_data.m_wifi.m_rtts.toText();
    dimensions["rtos_wifi"] = m_data.m_wifi.m_rtos.toText();
    dimensions["tcp_status_wifi"] = m_data.m_wifi.m_tcpStatus.toText();
    dimensions["udp_status_wifi"] = m_data.m_wifi.m_udpStatus.toText();
    dimensions["rtts_4g"] = m_data.m_cellular.m_rtts.toText();
    dimensions["rtos_4g"] = m_data.m_cellular.m_rtos.toText();
    dimensions["tcp_status_4g"] = m_data.m_cellular.m_tcpStatus.toText();
    dimensions["udp_status_4g"] = m_data.m_cellular.m_udpStatus.toText();
    addLists({kLinkDownLossRate});
}

void HeartReport::fillPublishInfo() {
    addLists(keyRange(kVideoRawFrameRate, kAudioPublishLossRate));
    addLists(keyRange(kEncodeAudioDelay, kSendVideoDelay));
    addLists(keyRange(kBandwidth, kLinkUpLossRate));
}

void HeartReport::fillAudioFlowInfo() {
    addValues({kAudioFecFlow, kAudioNormalFlow, kAudioResendFlow, kAudioContinuousLossCount,
               kAudioMaxRtt});
}

void HeartReport::fillP2pInfo() {
    fillPunchInfo();
    fillSubscribeInfo();
    fillResendInfo();
    fillP2pTraffic();
    addValues({kHasPunchNodes});

    // The check avoids a division by zero, and without any frames the entry is left out.
    // Multiplying before dividing keeps the integer result useful: 2 full frames of 3 give 200 / 3
    // = 66, where dividing first would give 0.
    if (const u64 total = m_data[kFullCount] + m_data[kNotFullCount]; total != 0) {
        m_report.m_values["full_ratio"] = m_data[kFullCount] * kPercent / total;
    }
    // Both error entries exist only when the status is not 0.
    if (m_data[kP2pLinkStatus] != 0) {
        m_report.m_dimensions["p2p_err_type"] = std::to_string(m_data[kP2pLinkStatus]);
        m_report.m_dimensions["p2p_err_msg"] = m_data.m_text;
    }
}

void HeartReport::fillP2pTraffic() {
    addValues(keyRange(kCdnTotalBytes, kSignalDownBytes));

    // Adds up the bytes that have a known reason, so that the rest of the CDN total can be
    // reported by itself.
    u64 explained = 0;
    for (const ReportKey key : {kHttpHeaderBytes, kFullStreamBytes, kCompeteBytes, kFixedBytes,
                                kForceBytes, kRangeTotalBytes}) {
        explained += m_data[key];
    }
    const u64 total = m_data[kCdnTotalBytes];
    // With a total of 1000 and 900 explained, 100 is left. When the parts exceed the total the
    // result is 0, since an unsigned subtraction would wrap to a huge number.
    m_report.m_values["default_bw"] = total > explained ? static_cast<u32>(total - explained) : 0;
}

void HeartReport::fillPunchInfo() {
    m_report.m_dimensions["punch_info"] =
        countsText({{"try_cnt:", m_data[kPunchTries]}, {"fail_cnt:", m_data[kPunchFailures]}});
}

void HeartReport::fillSubscribeInfo() {
    // The peer total is derived from the three outcomes, so attempts still waiting for an answer
    // are not in it: 1 timeout, 2 failures and 5 successes give 8.
    const u64 peerTotal = m_data[kPeerSubscribeTimeouts] + m_data[kPeerSubscribeFailures] +
                          m_data[kPeerSubscribeSuccesses];
    m_report.m_dimensions["sub_info"] = countsText({
        {"total_cnt:", m_data[kSubscribeTotal]},
        {"succ_cnt:", m_data[kSubscribeSuccesses]},
        {"fail_cnt:", m_data[kSubscribeFailures]},
        {"timeout_cnt:", m_data[kSubscribeTimeouts]},
        {"peer_total_cnt:", peerTotal},
        {"peer_succ_cnt:", m_data[kPeerSubscribeSuccesses]},
        {"peer_fail_cnt:", m_data[kPeerSubscribeFailures]},
        {"peer_timeout_cnt:", m_data[kPeerSubscribeTimeouts]},
        {"cmp_total_cnt:", m_data[kCompeteSubscribeTotal]},
        {"cmp_succ_cnt:", m_data[kCompeteSubscribeSuccesses]},
        {"cmp_fail_cnt:", m_data[kCompeteSubscribeFailures]},
        {"cmp_timeout_cnt:", m_data[kCompeteSubscribeTimeouts]},
        {"force_cnt:", m_data[kForceSubscribes]},
    });
}

void HeartReport::fillResendInfo() {
    m_report.m_dimensions["resend_info"] = countsText({
        {"resend_cnt:", m_data[kResends]},
        {"timeout_cnt:", m_data[kResendTimeouts]},
        {"error_cnt:", m_data[kResendErrors]},
    });
}

void HeartReport::fillSubSelectInfo() {
    // Taking the reference creates the entry, so it is present but empty when nothing was
    // selected. The loop appends to it, so a second call on the same report would repeat the text.
    // Unlike countsText, the last comma stays.
    std::string& text = m_report.m_dimensions["sub_select"];
    for (const auto& [selection, count] : m_data.m_subSelectCounts) {
        text += selection + ':' + std::to_string(count) + ',';
    }
}

void HeartReport::fillSystemInfo() {
    SampleList systemCpu;
    SampleList processCpu;
    SampleList systemMemory;
    SampleList processMemory;
    // One pass feeds all four lists, so they get their samples in the same order.
    for (const CpuMemSample& sample : cpuMemMonitorUsage(kSystemSampleCount)) {
        systemCpu.add(sample.m_systemCpuPercent);
        processCpu.add(sample.m_processCpuPercent);
        // Divides before narrowing to 32 bits, so that sizes of 4 GiB and more still fit.
        // Fractions are cut off: 1.5 MiB becomes 1.
        systemMemory.add(static_cast<u32>(sample.m_usedMemoryBytes / kBytesPerMiB));
        processMemory.add(static_cast<u32>(sample.m_processMemoryBytes / kBytesPerMiB));
    }
    auto& dimensions = m_report.m_dimensions;
    dimensions["sys_cpu_cores"] = std::to_string(cpuMemMonitorCpuCount());
    dimensions["sys_total_memory"] = std::to_string(cpuMemMonitorTotalMemory() / kBytesPerMiB);
    dimensions["sys_cpu_usage"] = systemCpu.toText();
    dimensions["proc_cpu_usage"] = processCpu.toText();
    dimensions["sys_used_memory"] = systemMemory.toText();
    dimensions["proc_used_memory"] = processMemory.toText();
}

}  // namespace VXMediaTrans
