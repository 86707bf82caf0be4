// What a video holder tells the host and the log from time to time.

#include <string>
#include <utility>

#include <vxmediatrans/events/new_report.h>
#include <vxmediatrans/events/video_frames.h>
#include <vxmediatrans/requests/stream.h>

#include "cdn/flv/flv_manager.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/stream_description.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"

namespace VXMediaTrans {
namespace {

// This is a minimum: a period ends on the first timer call after it, and the event carries the
// elapsed time that was really measured.
constexpr u32 kLossPeriodMs = 2000;
// With loss periods of at least 2 s, the new report goes out no more often than about every 20 s.
constexpr u32 kLossReportsPerNewReport = 10;
constexpr u32 kStatusPeriodMs = 60000;
constexpr char kProxyLineId[] = "4";

}  // namespace

// Takes no lock itself, because both calls below lock `m_lock` on their own and the first must let
// go of it before it calls the host. The buffer play time has no period and is sampled in every
// cycle.
void VideoStreamHolder::onTimer(u32 now) {
    notifyFrameLoss(now);
    logDecodeStatus(now);
    MediaManager::instance()->getReportCallbackManager()->addReportData(
        m_streamId, ReportKey::kVideoPlayBuffer, m_jitterBuffer->getBufferPlayTime(now));
}

// Feeds the failure count of the loss event. The failure count in the status log comes from the
// play statistics instead.
void VideoStreamHolder::addDecodeFailure() {
    const Lock lock(m_lock);
    ++m_progress.m_counts.m_failed;
}

void VideoStreamHolder::notifyFrameLoss(u32 now) {
    std::unique_lock lock(m_lock);
    // The period is restarted before the other checks, so it also moves on while the stream is not
    // subscribed or no frame has been tracked. The counts are left alone in that case and go into
    // the next report that is sent.
    const auto periodMs = endPeriod(m_progress.m_lossPeriodStart, kLossPeriodMs, now);
    if (!periodMs || !m_playout.isSubscribed() || m_progress.m_newestTrackedId == 0) {
        return;
    }
    // Copying and clearing in one step under the lock puts each counted frame into exactly one
    // report. The lock is released before logging and delivery, so the threads that add and take
    // frames do not wait for the host's handler.
    const FrameCounts counts = std::exchange(m_progress.m_counts, {});
    // The counter advances with every loss report, even while the host switch is off: reports 10,
    // 20, 30 and so on are due.
    const bool isNewReportDue = ++m_progress.m_lossReportCount % kLossReportsPerNewReport == 0;
    lock.unlock();

    logMessage(kLogInfo, "%s %u %llu notify app video frame loss %llu %u %u %u %u",
               LogTag::kCallBack, m_appId, m_uid, m_streamId, counts.m_accepted, counts.m_lost,
               counts.m_discarded, counts.m_failed);
    VideoFrameLossEvent event;
    event.m_streamId = m_streamId;
    event.m_periodMs = *periodMs;
    // The rate is a double, and a plain cast of a value outside the range of u32 would be
    // undefined.
    event.m_frameRate = saturatingCast<u32>(getFrameRate());
    event.m_acceptedCount = counts.m_accepted;
    event.m_lostCount = counts.m_lost;
    event.m_discardedCount = counts.m_discarded;
    event.m_failedCount = counts.m_failed;
    host::deliver(event);

    if (isNewReportDue && isHostSwitch407On()) {
        notifyNewReport(counts.m_discarded);
    }
}

// Must not look the stream up in the subscribe manager, which joins this thread under its lock.
void VideoStreamHolder::notifyNewReport(u32 discardedCount) const {
    const VXUserInfo& user = *VXUserInfo::instance();
    NewReportEvent event;
    event.m_name = "video";
    // An all-or-nothing value about the latest loss period only: 3 discarded frames give 100, none
    // gives 0. Lost and failed frames do not count here, nor do the nine periods before.
    event.m_values["video_frame_loss"] = discardedCount != 0 ? 100 : 0;

    auto& dimensions = event.m_dims;
    dimensions["h265"] = flagText(m_playout.isH265());
    dimensions["hardDecode"] = flagText(!m_playout.getDecoderHandle().isSoftwareDecoding());
    dimensions["appid"] = std::to_string(m_playout.getAppId());
    dimensions["sdkver"] = std::to_string(user.getTransVersion());
    dimensions["simcardtype"] = user.getSimCardType();

    // Fills the dimensions that all stream kinds share. It hides the free function of the same
    // name, which is why the P2P case has to call that one with its namespace. A code rate of 0 is
    // reported as original painting.
    const auto describeSource = [&dimensions](const std::string& line, u64 anchorUid, u32 codeRate,
                                              bool isP2P) {
        dimensions["line"] = line;
        dimensions["anchorUid"] = std::to_string(anchorUid);
        dimensions["coderate"] = std::to_string(codeRate);
        dimensions["originalPainting"] = flagText(codeRate == 0);
        dimensions["p2p"] = flagText(isP2P);
    };
    switch (m_playout.getStreamType()) {
        case StreamKind::kP2P: {
            // The CDN address and the anchor uid are optional here and are reported as 0 when
            // absent. The other kinds use the holder's own uid as anchor.
            const StreamSource source = VXMediaTrans::describeSource(m_playout.getVideoAppManager(),
                                                                     m_streamId, StreamKind::kP2P);
            dimensions["cdnip"] = ipToString(source.cdnIp.value_or(0));
            dimensions["cdndomain"] = source.host;
            dimensions["streamurl"] = source.url;
            dimensions["stream"] = source.name;
            describeSource(std::to_string(source.line), source.anchorUid.value_or(0),
                           source.codeRate, true);
            break;
        }
        case StreamKind::kFlv: {
            const FlvSource source =
                MediaManager::instance()->getFlvManager()->getSource(m_streamId);
            dimensions["cdnip"] = ipToString(source.m_cdnIp);
            dimensions["cdndomain"] = source.m_host;
            dimensions["streamurl"] = source.m_streamUrl;
            dimensions["stream"] = source.m_streamName;
            describeSource(std::to_string(source.m_lineId), m_uid, source.m_codeRate, false);
            break;
        }
        // These streams have no CDN source, so the four dimensions for address, domain, URL and
        // stream name stay unset. The code rate is the configured bit rate.
        default:
            describeSource(kProxyLineId, m_uid, m_playout.getParams().m_bitRate, false);
            break;
    }
    host::deliver(event);
}

// Holds the lock through the whole log call, as the arguments read the frame lists and the
// progress. The longest decoded queue is set back to 0 while it is printed, so each line shows the
// peak since the line before.
void VideoStreamHolder::logDecodeStatus(u32 now) {
    const Lock lock(m_lock);
    const auto periodMs = endPeriod(m_progress.m_statusPeriodStart, kStatusPeriodMs, now);
    if (!periodMs) {
        return;
    }
    const u32 failedCount = playStatics().takeDecodeFailFrames();
    logMessage(kLogInfo,
               "%s %u %llu decodeStatus in past %u ms raw %u pending %u decoded %u failed %u "
               "IFrame %u maxDecodedQueue %u decodeUse %.3lf, rate %u %.3lf %.3lf lastDecode %u",
               m_tag, m_appId, m_uid, *periodMs, m_rawFrames.size(), m_pendingFrames.size(),
               m_decodedFrames.size(), failedCount, m_keyFrames.getKeyCount(),
               std::exchange(m_progress.m_maxDecodedQueue, 0), m_discard.getDecodeUse(),
               m_playout.getParams().m_frameRate, getFrameRate(), m_frameRate.getBFrameRate(),
               getLastDecodedFrameId());
}

}  // namespace VXMediaTrans
