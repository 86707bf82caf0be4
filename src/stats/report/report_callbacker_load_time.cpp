// The one-off reports of a stream. Each load-time report goes out once: when its last stamp has
// come, when its time-out has passed, or at the latest when the collector ends (`force`).

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include <vxmediatrans/events/core.h>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "stats/report/load_stages.h"
#include "stats/report/report_callbacker.h"

namespace VXMediaTrans {
namespace {

using enum ReportKey;

// Both limits are in milliseconds and count from m_createTick. This one serves the stream and
// signal load times.
constexpr u32 kLoadTimeoutMs = 10000;
constexpr u32 kPublishStatusTimeoutMs = 60000;

constexpr char kVideoText[] = "video, ";
constexpr char kAudioText[] = "audio, ";

/// The values of the dimension "media_type".
enum class ReportedMedia { kUnknown = 0, kAudio = 1, kVideo = 2, kAudioAndVideo = 3 };

// A missing dimension gives kUnknown, and so does text that does not start with a number, since
// strtol returns 0 for it. A number without an enumerator, such as 7, passes through the cast and
// ends in the default branch of isPublished.
ReportedMedia reportedMedia(const ReportData& data) {
    const std::string* text = data.dimension(DimensionKey::kMediaType);
    return static_cast<ReportedMedia>(text ? std::strtol(text->c_str(), nullptr, 10) : 0);
}

// The two ack words are merged before the masks are applied, so a mask bit counts in whichever
// word it was set. For audio and video together one of the two acks is enough. An unknown media
// type is never published, which leaves its status report to the time-out or to force.
bool isPublished(const ReportData& data) {
    const u64 acked = data[kAudioPublishAcked] | data[kVideoPublishAcked];
    switch (reportedMedia(data)) {
        case ReportedMedia::kAudio:
            return (acked & kAudioPublishAckedMask) != 0;
        case ReportedMedia::kVideo:
            return (acked & kVideoPublishAckedMask) != 0;
        case ReportedMedia::kAudioAndVideo:
            return (acked & (kAudioPublishAckedMask | kVideoPublishAckedMask)) != 0;
        default:
            return false;
    }
}

// "1" marks a report sent because the collector ended, "0" one sent from a tick.
const char* streamState(bool force) {
    return force ? "1" : "0";
}

/// How many frames have passed each station of the player.
std::string frameSumsText(const ReportData& data) {
    static constexpr std::pair<const char*, ReportKey> kStations[] = {
        {"v_loss:", kVideoLossFrames},
        {"v_recv:", kVideoRecvFrames},
        {"v_pending:", kVideoPendingFrames},
        {"v_pushToDecode:", kVideoToDecodeFrames},
        {"v_deoceSuccess:", kVideoDecodeFrames},
        {"v_deoceFail:", kVideoDecodeFailFrames},
        {"v_pushToRender:", kVideoToPlayFrames},
        {"v_renderSuccess:", kVideoPlayFrames},
        {"a_recv:", kAudioRecvFrames},
        {"a_pending:", kAudioPendingFrames},
        {"a_pushToDecode:", kAudioToDecodeFrames},
        {"a_deoceSuccess:", kAudioDecodeFrames},
        {"a_pushToPlay:", kAudioToPlayFrames},
        {"a_playSuccess:", kAudioPlayFrames},
    };
    // Gives text such as "v_loss:0,v_recv:50," and so on, in table order. The table is not empty,
    // so there is always a last comma for pop_back to remove.
    std::string text;
    for (const auto& [label, key] : kStations) {
        text += label + std::to_string(data.list(key).sum()) + ',';
    }
    text.pop_back();
    return text;
}

}  // namespace

// The sum may wrap in 32 bits, so a plain comparison would not do. With m_createTick at 4294960000
// and a time-out of 10000 the limit wraps to 2704, and `now > limit` would be true at once.
bool ReportCallbacker::hasTimedOut(u32 now, u32 timeoutMs) const {
    return seqNewer(now, m_createTick + timeoutMs);
}

// The three checks share one copy, so they judge the same state. It also means m_dataLock is free
// again when a report is built, which fillCommonDimensions needs because it locks the mutex
// itself.
void ReportCallbacker::checkLoadTimeReports(u32 now, bool force) {
    const ReportData data = snapshot();
    checkStreamLoadTime(data, now, force);
    checkSignalLoadTime(data, now, force);
    checkPublishStatus(data, now, force);
}

void ReportCallbacker::checkStreamLoadTime(const ReportData& data, u32 now, bool force) {
    // Once the audio report of an audio-only stream is out, its video report is dropped. If audio
    // completes after 3 seconds, the time-out at 10 seconds sends nothing more. If audio never
    // completes, neither flag is set by then and both reports go out in the same call, the video
    // one first.
    if (m_audioLoadSent && reportedMedia(data) == ReportedMedia::kAudio) {
        return;
    }
    const bool overdue = force || hasTimedOut(now, kLoadTimeoutMs);
    const auto has = [&data](ReportKey key) { return data[key] != 0; };
    // True at most once for each report.
    const auto claim = [overdue](bool& sent, bool complete) {
        // The exchange must stay behind the `&&`: it runs only when the report is due, so a check
        // that comes too early does not mark the report as sent.
        return (overdue || complete) && !std::exchange(sent, true);
    };

    switch (m_streamType) {
        case StreamType::kVod:
            // A shown frame is not enough here: the video size must have been stored too, or the
            // report waits for the time-out.
            if (claim(m_mainLoadSent,
                      has(kFirstFrameShownStamp) && data.dimension(DimensionKey::kVideoSize))) {
                reportVODLoadTime(data);
            }
            break;
        case StreamType::kFlvLive:
        case StreamType::kP2pLive:
            if (claim(m_mainLoadSent, has(kFirstFrameShownStamp))) {
                reportLoadTime(data);
            }
            break;
        case StreamType::kProxyLine:
            // Video and audio have separate flags, so each goes out when its own pair of stamps is
            // there, in either order.
            if (claim(m_mainLoadSent,
                      has(kFirstFrameShownStamp) && has(kVideoDownStreamNoticeStamp))) {
                reportLine4VideoDownStreamLoadTime(data, force);
            }
            if (claim(m_audioLoadSent,
                      has(kFirstAudioFrameStamp) && has(kAudioDownStreamNoticeStamp))) {
                reportLine4AudioDownStreamLoadTime(data, force);
            }
            break;
        case StreamType::kPublish:
            // As with the proxy line, each medium is reported by itself, here after its first ack
            // and its send notification.
            if (claim(m_mainLoadSent, has(kVideoFirstAckStamp) && has(kVideoSendNotifyStamp))) {
                reportLine4VideoUpStreamLoadTime(data, force);
            }
            if (claim(m_audioLoadSent, has(kAudioFirstAckStamp) && has(kAudioSendNotifyStamp))) {
                reportLine4AudioUpStreamLoadTime(data, force);
            }
            break;
        default:
            break;
    }
}

// Any non-zero first data tick completes this report. If it goes out through force or the time-out
// without one, reportSignalLoadTime sends kNotReached.
void ReportCallbacker::checkSignalLoadTime(const ReportData& data, u32 now, bool force) {
    if (m_streamType != StreamType::kP2pSignal || m_signalLoadSent) {
        return;
    }
    if (force || data[kFirstSignalDataTick] != 0 || hasTimedOut(now, kLoadTimeoutMs)) {
        m_signalLoadSent = true;
        reportSignalLoadTime(data);
    }
}

// Sends once, at the first tick that sees the stream published, after 60 seconds, or at the end.
// The value is 1 or 0 for published or not, and value1 is the time used.
void ReportCallbacker::checkPublishStatus(const ReportData& data, u32 now, bool force) {
    if (m_streamType != StreamType::kPublish || m_publishStatusSent) {
        return;
    }
    const u64 published = isPublished(data) ? 1 : 0;
    if (!force && published == 0 && !hasTimedOut(now, kPublishStatusTimeoutMs)) {
        return;
    }
    m_publishStatusSent = true;
    // Measured up to this check, not up to the ack itself, so it is only as fine as the timer. A
    // stream that was never acked reports how long it was waited for.
    const u64 usedMs = seqNewer(now, m_createTick) ? now - m_createTick : kNotReached;
    reportLoadEvent("stream_pub_status", published, {&usedMs, 1}, "", m_pending);
    logMessage(kLogInfo,
               "ReportCallbacker::reportStreamPublishStatus, publishDone:%llu useTime = %llu, ",
               published, usedMs);
}

// Position gives a delay its meaning, because reportUserEventData numbers them: value1 is the
// connect delay and value6 the end of DNS. A new delay belongs at the end, or the later ones
// change their numbers.
void ReportCallbacker::reportLoadTime(const ReportData& data) {
    const u64 totalMs = loadTime(data[kFirstFrameShownStamp], data[kFlvStartStamp]);
    const std::string text = frameSumsText(data);
    std::vector<u64> delays;
    for (const ReportKey key : {kConnectedStamp, kHeaderCompleteStamp, kRecvIFrameStamp,
                                kDecoderRecvIFrameStamp, kDnsStartStamp, kDnsEndStamp}) {
        delays.push_back(stageDelay(data, key, kFlvStartStamp));
    }
    // The six delays before this one are measured from kFlvStartStamp. This seventh one covers the
    // time before it, from the UI's begin to that start.
    delays.push_back(stageDelay(data, kFlvStartStamp, kUiBeginStamp));

    reportLoadEvent("video_load_ts", totalMs, delays, text, m_pending);
    logMessage(kLogInfo,
               "ReportCallbacker::reportLoadTime, value = %llu, exp_string = %s UIBegintime:%llu, "
               "setFlv:%llu",
               totalMs, text.c_str(), data[kUiBeginStamp], data[kFlvStartStamp]);
}

void ReportCallbacker::reportVODLoadTime(const ReportData& data) {
    const u64 totalMs = loadTime(data[kFirstFrameShownStamp], data[kFlvStartStamp]);
    const std::string text = "MEU8_FILE_BW:" + std::to_string(data[kM3u8FileBytes]);
    // Stage 12 is measured from the later of stages 9 and 11. With stage 9 at 500 and stage 11 at
    // 650 it starts from 650; with stage 11 still 0 it starts from 500.
    const ReportKey beforeStage12 =
        data[kVodStage11Stamp] > data[kVodStage9Stamp] ? kVodStage11Stamp : kVodStage9Stamp;
    // The report has room for twelve delays; the last three are always 0.
    const std::array<u64, 12> delays = {
        stageDelay(data, kStreamParamsStamp, kVodRequestStamp),
        stageDelay(data, kVodStage4Stamp, kVodStage3Stamp),
        stageDelay(data, kVodStage6Stamp, kVodStage5Stamp),
        stageDelay(data, kVodStage9Stamp, kVodStage7Stamp),
        std::min(stageDelay(data, kVodStage10Stamp, kVodStage9Stamp), kNotReached),
        std::min(stageDelay(data, kVodStage11Stamp, kVodStage9Stamp), kNotReached),
        stageDelay(data, kVodStage12Stamp, beforeStage12),
        stageDelay(data, kVodStage13Stamp, kVodStage12Stamp),
        stageDelay(data, kVodStage14Stamp, kVodStage13Stamp),
    };

    // The whole array is passed, so value1 to value12 are present in each of these reports,
    // whichever stages were reached.
    reportLoadEvent("video_load_ts", totalMs, delays, text, m_pending);
    logMessage(kLogInfo,
               "ReportCallbacker::reportVODLoadTime, value = %llu, exp_string = %s value1=%llu "
               "value2=%llu value3=%llu value4=%llu value5=%llu value6=%llu value7=%llu "
               "value8=%llu value9=%llu %llu",
               totalMs, text.c_str(), delays[0], delays[1], delays[2], delays[3], delays[4],
               delays[5], delays[6], delays[7], delays[8], data[kM3u8FileBytes]);
}

// The stages are computed against m_createTime, the 64-bit tick that the constructor also wrote as
// the base stamp. The signal report uses the 32-bit m_createTick instead.
void ReportCallbacker::reportLine4VideoDownStreamLoadTime(const ReportData& data, bool force) {
    const LoadStages stages = computeVideoDownloadStages(data, m_createTime);
    logMessage(kLogInfo,
               "qemo-debug recvIFrame:%llu, decoderRecvIFrame:%llu, createStreamTime:%llu",
               data[kRecvIFrameStamp], data[kDecoderRecvIFrameStamp], m_createTime);
    reportUserEventData("line4_down_load_ts", stages.m_totalMs, stages.m_delaysMs, kVideoText,
                        {{"is_video", "1"},
                         {"stream_state", streamState(force)},
                         {"download_step", std::to_string(stages.m_step)}},
                        m_pending);
    logMessage(
        kLogInfo,
        "ReportCallbacker::reportLine4VideoDownStreamLoadTime, value = %llu, exp_string = %s",
        stages.m_totalMs, kVideoText);
}

// Shares its act type with the video report; is_video and the text tell the two apart. No
// download_step is sent for audio.
void ReportCallbacker::reportLine4AudioDownStreamLoadTime(const ReportData& data, bool force) {
    const LoadStages stages = computeAudioDownloadStages(data, m_createTime);
    reportUserEventData("line4_down_load_ts", stages.m_totalMs, stages.m_delaysMs, kAudioText,
                        {{"is_video", "0"}, {"stream_state", streamState(force)}}, m_pending);
    logMessage(
        kLogInfo,
        "ReportCallbacker::reportLine4AudioDownStreamLoadTime, value = %llu, exp_string = %s",
        stages.m_totalMs, kAudioText);
}

void ReportCallbacker::reportLine4VideoUpStreamLoadTime(const ReportData& data, bool force) {
    const LoadStages stages = computePublishStages(data);
    // A reference into `stages`, which therefore has to outlive both the report and the log call.
    const auto& delays = stages.m_delaysMs;
    reportUserEventData("line4_up_load_ts", stages.m_totalMs, delays, kVideoText,
                        {{"publish_step", std::to_string(stages.m_step)},
                         {"is_video", "1"},
                         {"stream_state", streamState(force)},
                         {"publish_type", "0"}},
                        m_pending);
    // Reads delays 0 to 10, so computePublishStages must provide at least eleven. The labels
    // follow the order of the stages, and a change there has to be repeated here.
    logMessage(kLogInfo,
               "ReportCallbacker::reportLine4VideoUpStreamLoadTime, value = %llu, exp_string = %s, "
               "getVp = %llu, startTcpCon = %llu, EndTcpCon = %llu, startUdpCon = %llu, endUdpCon "
               "= %llu, VTcpLoginReq = %llu, VTcpLoginRsp = %llu, VUdpLoginReq = %llu, "
               "VUdpLoginRsp = %llu, VSendNotify = %llu, SendIFrame = %llu",
               stages.m_totalMs, kVideoText, delays[0], delays[1], delays[2], delays[3], delays[4],
               delays[5], delays[6], delays[7], delays[8], delays[9], delays[10]);
}

// Has its own stage computation but the same layout of eleven logged delays as the video report.
// It carries no publish_step.
void ReportCallbacker::reportLine4AudioUpStreamLoadTime(const ReportData& data, bool force) {
    const LoadStages stages = computeAudioPublishStages(data);
    const auto& delays = stages.m_delaysMs;
    reportUserEventData(
        "line4_up_load_ts", stages.m_totalMs, delays, kAudioText,
        {{"is_video", "0"}, {"stream_state", streamState(force)}, {"publish_type", "0"}},
        m_pending);
    logMessage(kLogInfo,
               "ReportCallbacker::reportLine4AudioUpStreamLoadTime, value = %llu, exp_string = %s, "
               "getVp = %llu, startTcpCon = %llu, EndTcpCon = %llu, startUdpCon = %llu, endUdpCon "
               "= %llu, ATcpLoginReq = %llu, ATcpLoginRsp = %llu, AUdpLoginReq = %llu, "
               "AUdpLoginRsp = %llu, VSendNotify = %llu, SendIFrame = %llu",
               stages.m_totalMs, kAudioText, delays[0], delays[1], delays[2], delays[3], delays[4],
               delays[5], delays[6], delays[7], delays[8], delays[9], delays[10]);
}

void ReportCallbacker::reportSignalLoadTime(const ReportData& data) {
    const auto firstDataTick = static_cast<u32>(data[kFirstSignalDataTick]);
    // A tick of 0 means that no data came. A tick that does not count as newer than the creation
    // is treated the same way, since the unsigned difference would turn into a huge time. Created
    // at 5000 with data at 5340, the total is 340.
    const bool reached = firstDataTick != 0 && seqNewer(firstDataTick, m_createTick);
    const u64 totalMs = reached ? firstDataTick - m_createTick : kNotReached;
    reportLoadEvent("signal_load_ts", totalMs, {}, "", m_pending);
    logMessage(kLogInfo, "ReportCallbacker::reportLoadTime, value = %llu", totalMs);
}

// Takes the event list from the caller because m_pending belongs to the timer's thread. What it
// reads of the collector is constant or copied under m_dataLock, so other threads can call it with
// a list of their own.
void ReportCallbacker::reportLoadEvent(const std::string& actType, u64 value,
                                       std::span<const u64> values, const std::string& extraText,
                                       PendingEvents& events) const {
    reportUserEventData(actType, value, values, extraText, {}, events);
}

// Every one-off report ends up here. The caller must not hold m_dataLock, because
// fillCommonDimensions takes it.
void ReportCallbacker::reportUserEventData(const std::string& actType, u64 value,
                                           std::span<const u64> values,
                                           const std::string& extraText,
                                           const Dimensions& extraDimensions,
                                           PendingEvents& events) const {
    ReportEvent report;
    report.m_name = getReportName(ReportKind::kAct);
    fillCommonDimensions(0, HeartType::kNone, report.m_dimensions);
    // Inserting does not replace, so an entry from the common dimensions wins over an extra one of
    // the same name. For a publisher that holds for publish_type, which is already set. The act
    // type is assigned afterwards and does overwrite.
    report.m_dimensions.insert(extraDimensions.begin(), extraDimensions.end());
    report.m_dimensions["act_type"] = actType;
    if (!extraText.empty()) {
        report.m_dimensions["exp_string"] = extraText;
    }

    // Numbering starts at 1: the delays 120 and 45 with a total of 300 become value1 = 120, value2
    // = 45 and value = 300. An empty span leaves only the total and create_time.
    for (std::size_t i = 0; i < values.size(); ++i) {
        report.m_values["value" + std::to_string(i + 1)] = values[i];
    }
    report.m_values["value"] = value;
    // The age of the collector in milliseconds when the report is built, not a point in time.
    report.m_values["create_time"] = host::tickCount() - m_createTick;

    logMessage(kLogInfo, "%s type:%s", "reportUserEventData", actType.c_str());
    events.add(std::move(report));
}

}  // namespace VXMediaTrans
