/*
 * Gathers viewer figures per stream and publisher figures in one common set, and hands them to the
 * host as events. Updates arriving between two deliveries are folded together, each metric by its
 * own rule: longest, sum or latest. The timer drives delivery, viewers on each tick and the
 * publisher less often, while closing a viewer stream delivers its figures at once. Delivery
 * empties the store, so the next update begins a new period.
 */
#include "stats/report/stat_callbacker.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/events/core.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/system/host_switches.h"
#include "foundation/text/text_utils.h"
#include "stats/video/stream_description.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

// Publisher figures go out on ticks 0, 20, 40 and so on.
constexpr u32 kPublisherEveryTicks = 20;

// Creates the key in `stored` even when neither side has it, so after a merge the key is present.
void keepMax(Metrics& stored, const Metrics& update, u32 key) {
    stored[key] = std::max(valueOr(stored, key), valueOr(update, key));
}

std::string resolutionText(const Metrics& values, u32 key) {
    // Both dimensions share one number, the first in the upper 16 bits: 83886800 is 1280 * 65536 +
    // 720 and gives "1280x720".
    const u32 packed = valueOr(values, key);
    return formatText("%ux%u", packed >> 16, packed & 0xffff);
}

void logViewer(const StatEvent& event) {
    using Key = ViewerStat;
    std::string streams;
    for (const auto& [streamId, values] : event.m_statsByStream) {
        streams += formatText(
            "streamId %llu:(recvBitRate %u, decodeResolotion %s, decodeFps %u, decodeBitRate %u) ",
            streamId, valueOr(values, Key::kRecvBitRate),
            resolutionText(values, Key::kDecodeResolution).c_str(),
            valueOr(values, Key::kDecodeFrameRate), valueOr(values, Key::kDecodeBitRate));
    }
    const auto stat = [&](u32 key) { return valueOr(event.m_stats, key); };
    logMessage(kLogInfo,
               "%s notifyViewerStat streamId %llu uid %llu stayTime %u vpIp %u badQualityCnt %u "
               "badQualityReason %u renderBadQualityCnt %u 5minBadQualityCnt %u allRevFlow(Byte) "
               "%u allServerFlow(Byte) %u line %u streamStat %s",
               LogTag::kCallBack, event.m_streamId, event.m_uid, stat(Key::kInterval),
               stat(Key::kProxyIp), stat(Key::kBadFrames), stat(Key::kBadQualityCode),
               stat(Key::kRenderBadFrames), stat(Key::kBadFrames5Min), stat(Key::kAllBytes),
               stat(Key::kProxyBytes), stat(Key::kLine), streams.c_str());
}

void logPublisher(const StatEvent& event) {
    using Key = PublisherStat;
    std::string streams;
    for (const auto& [streamId, values] : event.m_statsByStream) {
        streams += formatText(
            "streamId %llu:(sendBitRate %u, oriResolotion %s, oriFps %u, expResolotion %s, expFps "
            "%u, expBitRate %u, dynBitRate %u, realResolotion %s, realFps %u, realBitRate %u) ",
            streamId, valueOr(values, Key::kSendBitRate),
            resolutionText(values, Key::kCaptureResolution).c_str(),
            valueOr(values, Key::kCaptureFrameRate),
            resolutionText(values, Key::kWantedResolution).c_str(),
            valueOr(values, Key::kWantedFrameRate), valueOr(values, Key::kWantedBitRate),
            valueOr(values, Key::kDynamicBitRate),
            resolutionText(values, Key::kRealResolution).c_str(),
            valueOr(values, Key::kRealFrameRate), valueOr(values, Key::kRealBitRate));
    }
    const auto stat = [&](u32 key) { return valueOr(event.m_stats, key); };
    logMessage(kLogInfo,
               "%s notifyPublisherStat uid %llu vpIp %u uplinkFlow %u publishRate %u line %u "
               "streamStat %s",
               LogTag::kCallBack, event.m_uid, stat(Key::kProxyIp), stat(Key::kUploadKilobytes),
               stat(Key::kPublishRate), stat(Key::kLine), streams.c_str());
}

void notifyNewReport(const StatEvent& event) {
    VideoAppManager& app = VideoManager::instance()->getMyAppManager();
    // Without a description of the stream no quality report is sent; the caller still delivers the
    // event to the host.
    if (auto dimensions =
            describeStream(app, event.m_streamId, "VXMediaTrans::StatCallbacker::notifyNewReport",
                           /*withCdnIp=*/true)) {
        (*dimensions)["cdndomain"] = event.m_host;
        // The metrics are passed without a move because the caller delivers the same event
        // afterwards.
        deliverQualityReport("video", std::move(*dimensions), event.m_stats, event.m_statsByStream);
    }
}

void deliverViewerStat(u64 streamId, ViewerStatData data) {
    StatEvent event;
    event.m_kind = StatEvent::kViewer;
    event.m_uid = VXUserInfo::instance()->getUid();
    event.m_streamId = streamId;
    event.m_stats = std::move(data.stats);
    event.m_statsByStream = std::move(data.streamStats);
    event.m_streamName = std::move(data.streamName);
    event.m_host = std::move(data.host);
    // Integer division drops the remainder, so 1999 becomes 1.
    event.m_bitrateKbps = data.bitRate / 1000;
    event.m_streamUrl = std::move(data.streamUrl);
    logViewer(event);
    // The two branches exclude each other: either a separate quality report is sent, or the bad
    // frame count is repeated in the event under a second key. The copy is made after logging and
    // only if the count is present.
    if (isHostSwitch407On()) {
        notifyNewReport(event);
    } else if (const u32* badFrames = findValue(event.m_stats, ViewerStat::kBadFrames)) {
        event.m_stats[ViewerStat::kBadFramesCopy] = *badFrames;
    }
    host::deliver(event);
}

}  // namespace

void StatCallbacker::onTimer(u32 tick) {
    notifyViewerStat();
    if (tick % kPublisherEveryTicks == 0) {
        notifyPublisherStat();
    }
}

void StatCallbacker::updateViewerStat(u64 streamId, ViewerStatData update) {
    using Key = ViewerStat;
    // The first update of a period is stored whole. Later ones are folded in below, and a metric
    // that is not named there keeps the value of the first.
    ViewerStatData* stored = findValue(m_viewerStats, streamId);
    if (stored == nullptr) {
        m_viewerStats.emplace(streamId, std::move(update));
        return;
    }
    stored->streamName = std::move(update.streamName);
    stored->host = std::move(update.host);
    stored->bitRate = update.bitRate;
    // The merge adds only streams that are not there yet; one already present keeps its earlier
    // metrics.
    stored->streamStats.merge(update.streamStats);
    // These keep the largest value of the period: intervals of 5 and 8 leave 8.
    for (const u32 key :
         {Key::kInterval, Key::kBadFrames, Key::kRenderBadFrames, Key::kRefusedFrames}) {
        keepMax(stored->stats, update.stats, key);
    }
    // Byte counts add up, so each update must carry only the bytes since the one before: 1000 and
    // then 500 give 1500.
    for (const u32 key : {Key::kAllBytes, Key::kProxyBytes}) {
        stored->stats[key] += valueOr(update.stats, key);
    }
    // The latest count wins, but an update that lacks it must not wipe out the stored one.
    if (const u32* badFrames = findValue(update.stats, Key::kBadFrames5Min)) {
        stored->stats[Key::kBadFrames5Min] = *badFrames;
    }
    stored->stats[Key::kLine] = valueOr(update.stats, Key::kLine);
}

void StatCallbacker::updatePublisherStat(Metrics stats, MetricsByStream streamStats) {
    // This comes before the early return, so that the stream metrics of the first update are kept
    // as well.
    m_publisherStreamStats.merge(streamStats);
    // An empty set means that no update has come since the last delivery, so this one is taken
    // over as it is, with nothing to combine.
    if (m_publisherStats.empty()) {
        m_publisherStats = std::move(stats);
        return;
    }
    keepMax(m_publisherStats, stats, PublisherStat::kPublishRate);
    m_publisherStats[PublisherStat::kUploadKilobytes] +=
        valueOr(stats, PublisherStat::kUploadKilobytes);
}

void StatCallbacker::notifyViewerStat() {
    if (m_viewerStats.empty()) {
        return;
    }
    // The map is swapped for an empty one before anything is delivered, so updates made during
    // delivery collect for the next tick and cannot disturb the loop.
    auto waiting = std::exchange(m_viewerStats, {});
    for (auto& [streamId, data] : waiting) {
        deliverViewerStat(streamId, std::move(data));
    }
    // The loop moved the data out but left the entries in place, so the size is still the number
    // of streams delivered.
    logMessage(kLogInfo, "%s notifyViewerStat viewerStatDataMap.size %u", LogTag::kCallBack,
               static_cast<u32>(waiting.size()));
}

void StatCallbacker::closeViewerStream(u64 streamId) {
    // Extracting removes the entry, so the next tick does not deliver it again. For a stream with
    // nothing waiting the handle is empty and nothing is sent.
    if (auto entry = m_viewerStats.extract(streamId)) {
        deliverViewerStat(streamId, std::move(entry.mapped()));
    }
}

void StatCallbacker::notifyPublisherStat() {
    // Only the common metrics decide whether there is something to send; stream metrics alone wait
    // for a later call.
    if (m_publisherStats.empty()) {
        return;
    }
    StatEvent event;
    event.m_kind = StatEvent::kPublisher;
    event.m_uid = VXUserInfo::instance()->getUid();
    // Both sets are taken out together, so the totals and maxima of the next period start afresh.
    event.m_stats = std::exchange(m_publisherStats, {});
    event.m_statsByStream = std::exchange(m_publisherStreamStats, {});
    logPublisher(event);
    host::deliver(event);
}

}  // namespace VXMediaTrans
