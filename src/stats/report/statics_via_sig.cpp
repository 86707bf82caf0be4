/*
 * Turns audio and P2P findings into named metrics, each with a flag, a value and text dimensions.
 * The report functions check and shape their input and pass it to send, which scales the value and
 * hands the item to sendMetric; there it is marshalled and given to VideoManager. A P2P error
 * takes a second path too: it becomes a MetricsEvent for the host, which one host switch recasts
 * as a NewReportEvent.
 */
#include "stats/report/statics_via_sig.h"

#include <vxmediatrans/events/metrics.h>
#include <vxmediatrans/events/new_report.h>
#include <vxmediatrans/requests/stream.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/system/host_switches.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/wire/packet_writer.h"
#include "stats/video/stream_description.h"
#include "video/downlink/playout/video_playout.h"
#include "video/video_manager.h"

namespace VXMediaTrans::StaticsViaSig {
namespace {

constexpr u32 kMetricEventKind = 100;
constexpr u32 kItemKind = 3;
// Highest diagnosis that is reported under its own number.
constexpr i32 kLastDiagnosis = 15;
// A longer delay makes reportAudioFrameStats drop both of its metrics, not the delay alone.
constexpr u32 kMaxAudioDelayMs = 99999;
constexpr u32 kSdkRevisionCounter = 61;

enum AudioKey : u32 { kTotalAudioDelay = 417, kIsAudioOnly = 509, kBadFrameRate = 510 };

// Takes the value in whole units and turns it into the hundredths that sendMetric expects: a score
// of 100 leaves as 10000.
void send(const char* name, u32 flag, u64 value, Dimensions dimensions) {
    StaticsViaSigItem item;
    item.m_name = name;
    item.m_flag = flag;
    item.m_kind = kItemKind;
    item.m_value = value * 100;
    item.m_dims = std::move(dimensions);
    sendMetric(std::move(item));
}

void reportSdkP2PError(VideoAppManager& app, const MetricsEvent& metrics) {
    NewReportEvent event;
    event.m_name = "sdk";
    event.m_dims = {
        {"anchorUid", std::to_string(metrics.m_anchorUid)},
        {"line", std::to_string(metrics.m_lineId)},
        {"codeRate", std::to_string(metrics.m_codeRate)},
        {"originalPainting", flagText(metrics.m_codeRate == 0)},
        {"p2p", "1"},
        {"appid", std::to_string(metrics.m_appId)},
        {"sdkver", std::to_string(VXUserInfo::kTransVersion)},
        {"simcardtype", VXUserInfo::instance()->getSimCardType()},
    };
    // A stream without a playout has no decoder to ask, so its report goes out without the
    // hardDecode entry.
    if (const VideoPlayout* playout = findPlayout(app, metrics.m_streamId)) {
        event.m_dims["hardDecode"] = flagText(!playout->getDecoderHandle().isSoftwareDecoding());
    } else {
        logMessage(kLogWarning, "getStreamManager fail then not to get is hardDecode\n");
    }
    event.m_values = metrics.m_values;
    event.m_bases = metrics.m_bases;
    host::deliver(event);
}

}  // namespace

void sendMetric(StaticsViaSigItem item) {
    PStaticsViaSig message;
    message.m_platform = getPlatformType();
    message.m_items.push_back(std::move(item));
    // A message that fails to marshal is dropped here, and the caller is not told.
    if (std::string packet; marshalToString(message, message.kUri, packet)) {
        VideoManager::instance()->sendMediaStaticsViaSig(kMetricEventKind, message.kUri, packet);
    }
}

u32 scoreAudioDiagnosis(u32 diagnosis) {
    // Whatever is not listed scores 100, even a number past kLastDiagnosis, so a caller limits the
    // range first.
    return diagnosis == 0 || diagnosis == 1 || diagnosis == 3 || diagnosis == 8 ? 0 : 100;
}

void reportAudioNoAudio(u64 speakerUid, i32 diagnosis, u32 lineId, u64 transVersion) {
    // Negative numbers and those above 15 become 0, which scores 0: 16 goes out with flag 0 and
    // value 0, while 5 keeps its flag and scores 100.
    const u32 result =
        diagnosis > 0 && diagnosis <= kLastDiagnosis ? static_cast<u32>(diagnosis) : 0;
    const u32 score = scoreAudioDiagnosis(result);
    send("audio.no_audio", result, score,
         {{"anchorUid", std::to_string(speakerUid)},
          {"line", std::to_string(lineId)},
          {"transVer", std::to_string(transVersion)}});
    logMessage(kLogInfo, "%s,uSpeakerUid=%llu,uLineId=%u,audioDiagResult=%ld,audioDiagValue=%u",
               LogTag::kStaticsViaSig, speakerUid, lineId, long{result}, score);
}

void reportAudioFrameStats(u64 speakerUid, const std::map<u32, u32>& statistics, u64 transVersion) {
    const unsigned long audioOnly = valueOr(statistics, kIsAudioOnly);
    const unsigned long badFrameRate = valueOr(statistics, kBadFrameRate);
    const unsigned long delayMs = valueOr(statistics, kTotalAudioDelay);
    // A key missing from the map reads as 0, so without kIsAudioOnly nothing is sent.
    if (audioOnly == 0 || delayMs > kMaxAudioDelayMs) {
        return;
    }
    const Dimensions dimensions{{"anchorId", std::to_string(speakerUid)},
                                {"transVer", std::to_string(transVersion)}};
    send("audio.bad_frame_rate", 0, badFrameRate, dimensions);
    send("audio.total_audio_delay", 0, delayMs, dimensions);
    logMessage(kLogInfo,
               "%s,uSpeakerUid:%llu,uBadFrameRate:%lu,uTotalAudioDelay:%lu,uIsAudioOnly:%lu",
               LogTag::kStaticsViaSig, speakerUid, badFrameRate, delayMs, audioOnly);
}

void reportP2PSave(i32 sdkVersion) {
    send("video.p2pSave", 1, 0, {{"sdkVer", std::to_string(sdkVersion)}});
}

void reportP2PError(u64 streamId, u32 errorType, u32 lineId) {
    send("video.p2pError", 1, 1,
         {{"sdkVer", std::to_string(VXUserInfo::kTransVersion)},
          {"errorType", std::to_string(errorType)},
          {"lineId", std::to_string(lineId)}});

    VideoAppManager& app = VideoManager::instance()->getMyAppManager();
    const StreamSource source = describeSource(app, streamId, StreamKind::kP2P);
    MetricsEvent event;
    event.m_streamId = streamId;
    event.m_appId = VXUserInfo::instance()->getAppId();
    // The event takes its line from describeSource; the lineId argument goes into the signal
    // metric alone.
    event.m_lineId = source.line;
    event.m_anchorUid = source.anchorUid.value_or(0);
    event.m_codeRate = source.codeRate;
    event.m_codeType = p2p::manager().getVideoDecoderType(streamId);
    event.m_values["video.p2p_err_type"] = static_cast<i32>(errorType);
    // Reaches the host in the plain event only, as reportSdkP2PError copies values and bases but
    // no counters.
    event.m_counters[kSdkRevisionCounter] = VXUserInfo::kTransVersion;
    if (isHostSwitch407On()) {
        reportSdkP2PError(app, event);
    } else {
        host::deliver(event);
    }
}

}  // namespace VXMediaTrans::StaticsViaSig
