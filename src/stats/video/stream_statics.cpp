/*
 * Ties together the measuring parts of one stream and does the periodic work on them. Each onTimer
 * call takes the capture-to-play records gathered by the play tracer since the last one, averages
 * their delays for the report manager, and adds one entry of frame counts to a list that is logged
 * and emptied when it has ten. The taking calls use up what they return, so a second caller would
 * split the figures.
 */
#include "stats/video/stream_statics.h"

#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/text/text_utils.h"
#include "stats/report/report_callback_manager.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

using FrameCounts = VideoPlayStatics::FrameCounts;

constexpr u64 kMaxDelayMs = 60000;
constexpr u32 kLogDelayEveryTicks = 20;
constexpr size_t kFrameInfoSeconds = 10;

/// Also a difference of clocks that disagree, which has wrapped, gives 0.
u32 plausible(u64 delayMs) {
    // The subtraction is unsigned, so a receive time of 1000 against a send time of 1005 wraps to
    // a huge number and ends as 0.
    return delayMs <= kMaxDelayMs ? static_cast<u32>(delayMs) : 0;
}

std::string listText(const char* name, const std::vector<FrameCounts>& seconds,
                     u32 FrameCounts::*count) {
    // The member pointer chooses which count is listed, one number for each entry: "[recvFrame :
    // 25 24 25]".
    std::string text = formatText("[%s :", name);
    for (const FrameCounts& second : seconds) {
        text += " " + std::to_string(second.*count);
    }
    return text + "]";
}

}  // namespace

// The parts read ids and parameters from the playout while they are built, so it must have these
// ready before it creates this object. The tracer gets *this while later members do not exist yet;
// its constructor just stores the reference.
StreamStatics::StreamStatics(VideoPlayout& playout)
    : m_playout(playout),
      m_playStatics(playout.getVideoAppManager(), playout.getSpeakerUid(), playout.getStreamId()),
      m_videoSenceQuality(playout.getAppId(), playout.getStreamId()),
      m_renderSenceQuality(playout.getAppId(), playout.getStreamId()),
      m_errorStatics(playout.getAppId(), playout.getStreamId()),
      m_playTracer(playout, *this),
      m_playDelay(playout),
      m_timeCollector(playout),
      m_discontinuityAnalyzer(playout) {
    m_playStatics.setFrameRate(playout.getParams().m_frameRate);
}

void StreamStatics::onFrameDiscarded(u32 frameId) {
    // Both quality checks must learn of the drop. If one were left out, it would take the missing
    // id for a loss.
    m_videoSenceQuality.addDiscardedFrameId(frameId);
    m_renderSenceQuality.addDiscardedFrameId(frameId);
}

void StreamStatics::setIgnoreBadQualityStamp(u32 now) {
    m_videoSenceQuality.setIgnoreBadQualityStamp(now);
    m_renderSenceQuality.setIgnoreBadQualityStamp(now);
}

void StreamStatics::onTimer(u32 tick, u32 now) {
    // The render delay part runs only when the configuration asks for it; the delays and frame
    // counts below do not depend on that switch.
    if (MediaTransConfig::instance()->getOpenVideoRenderStatics()) {
        m_playDelay.onTimer(tick, now);
    }
    calculateTotalDelay(tick);
    logFrameInfo(/*force=*/false);
}

void StreamStatics::reset(u32 now) {
    // Play statistics, error flags and tracer start afresh, and both quality checks get the time
    // from which to ignore the jump. The frame count list and the number of quality reports carry
    // on.
    m_playStatics.reset();
    setIgnoreBadQualityStamp(now);
    m_errorStatics.clearErrors();
    m_playTracer.reset();
}

void StreamStatics::calculateTotalDelay(u32 tick) {
    ValueAccumulator total;
    ValueAccumulator network;
    ValueAccumulator lastP;
    for (const auto& [frameId, record] : m_playStatics.takeCapToPlayRecords()) {
        // A capture time later than the draw time wraps to a huge value, so the check below drops
        // such a record along with delays above a minute. A dropped record enters none of the
        // averages.
        const u64 totalMs = record.drawTime - record.captureTime;
        if (totalMs > kMaxDelayMs) {
            continue;
        }
        // What is added here is the part from receipt to draw. Take capture 1000, server send
        // 1200, receipt 1260, draw 1400 and lastPStamp 20: this adds 140, while total is 400,
        // network 60 and lastP 40.
        m_playStatics.addTotalDelay(static_cast<u32>(record.drawTime - record.recvTime));
        const u32 networkMs = plausible(record.recvTime - record.serverSendTime);
        total.add(static_cast<u32>(totalMs));
        network.add(networkMs);
        // If lastPStamp exceeds the network delay the difference wraps and counts as 0. The entry
        // is still added, so the three averages have the same number of values.
        lastP.add(plausible(networkMs - record.lastPStamp));
    }

    const u64 streamId = m_playout.getStreamId();
    const u32 playDelay = m_playStatics.takePlayDelay();
    ReportCallbackManager& reports = *MediaManager::instance()->getReportCallbackManager();
    // The reports go out on each call, also when no record came in; only the log line below is
    // thinned to every twentieth tick.
    reports.addReportData(streamId, ReportKey::kTotalVideoDelay, total.average());
    reports.addReportData(streamId, ReportKey::kPlayVideoDelay, playDelay);
    reports.addReportData(streamId, ReportKey::kServerDelay, lastP.average());
    reports.addReportData(streamId, ReportKey::kNetworkDelay, network.average());
    if (tick % kLogDelayEveryTicks == 0) {
        logMessage(kLogInfo,
                   "MediadelayInfo video streamID:%llu, totalDelay:%u, playDelay:%u, "
                   "networkDelay:%u, lastPDelay:%u",
                   streamId, total.average(), playDelay, network.average(), lastP.average());
    }
}

void StreamStatics::logFrameInfo(bool force) {
    // The entry is added before the size test, so a forced call also shows the frames since the
    // last tick, and its list may be shorter than ten.
    m_frameCounts.push_back(m_playStatics.takeFrameCounts());
    if (!force && m_frameCounts.size() < kFrameInfoSeconds) {
        return;
    }
    std::string decoderText;
    if (!force) {
        decoderText = formatText(
            "decodeType: %s%s", m_playout.isH265() ? "[H265]" : "[h264]",
            m_playout.getDecoderHandle().isSoftwareDecoding() ? "[softDecoder]" : "[hardDecoder]");
    }
    const u64 streamId = m_playout.getStreamId();
    VideoStreamHolder& holder = m_playout.getVideoStreamHolder();
    const VideoStreamHolder::ListStatus raw = holder.getRawStatus();
    const VideoStreamHolder::ListStatus pending = holder.getPendingStatus();
    // The number of seconds in the text is the size of the list, which is right as long as onTimer
    // comes once a second.
    logMessage(
        kLogInfo,
        "%s %s running,streamID:%llu speakerUid:%llu %s, frame info for last %ds %s %s %s "
        "realFrameRate=%u raw[%u,%u] pending[%u,%u] JitterSz:%u",
        LogTag::kVideoRecv,
        m_playout.getVideoAppManager().getAppIdInfo().getStreamTypeName(streamId), streamId,
        m_playout.getSpeakerUid(), decoderText.c_str(), static_cast<int>(m_frameCounts.size()),
        listText("recvFrame", m_frameCounts, &FrameCounts::received).c_str(),
        listText("decodeFrame", m_frameCounts, &FrameCounts::decoded).c_str(),
        listText("renderFrame", m_frameCounts, &FrameCounts::rendered).c_str(),
        saturatingCast<u32>(holder.getFrameRate()), raw.m_durationMs, raw.m_frameCount,
        pending.m_durationMs, pending.m_frameCount, holder.getJitterBuffer().getJitterSize());
    // Without this the list would stay at ten or more and each later tick would log.
    m_frameCounts.clear();
}

}  // namespace VXMediaTrans
