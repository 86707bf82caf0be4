/*
 * Turns the latest values written for one stream into once-a-second samples and drives the reports
 * built from them. Writers store values through the addReport methods into m_data under
 * m_dataLock. onTimer then samples them by stream kind, adds a publisher's delay and status
 * events, runs the load-time checks and after them the heart check, and hands over what has
 * gathered in m_pending. The order matters: the status event reads samples taken earlier in the
 * same tick, and a heart report resets m_data.
 */
#include "stats/report/report_callbacker.h"

#include <optional>
#include <utility>

#include <vxmediatrans/events/publish_status.h>

#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "stats/report/load_stages.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

using enum ReportKey;

/// The state of the proxy link on one network path.
struct PathState {
    u32 rttMs = 0;
    u32 rtoMs = 0;
    u32 tcpStatus = 0;
    u32 udpStatus = 0;
};

/// A path that is not in use has no state.
struct NetworkPaths {
    std::optional<PathState> wifi;
    std::optional<PathState> cellular;
};

// Link id 0 stands for a path without a link. It gives no state at all, so the path's lists gain
// no entry instead of a row of zeros.
std::optional<PathState> queryPath(const VideoLinkManager& links, u32 linkId) {
    if (linkId == 0) {
        return std::nullopt;
    }
    return PathState{links.getLinkSrtt(linkId), links.getLinkRto(linkId),
                     static_cast<u32>(links.getChannelStatus(Channel::kTcp, linkId)),
                     static_cast<u32>(links.getChannelStatus(Channel::kUdp, linkId))};
}

/// Asks the video links which paths they use. Nothing when there is no video link manager.
std::optional<NetworkPaths> queryNetworkPaths() {
    if (LinkManager::instance() == nullptr) {
        logMessage(kLogError, "ReportCallbacker dealwithPublishInfo, pVideoLinkManager is null");
        return std::nullopt;
    }
    const VideoLinkManager& links = *LinkManager::instance()->getVideoLinkManager();
    NetworkPaths paths;
    // With multi-link each adapter has its own link id, and both paths can be filled. Otherwise
    // there is one link, and the net state decides which path it is booked under; anything but
    // kWifi counts as cellular. Without a first link both paths stay empty, but the result still
    // has a value, so callers go on to sample what does not depend on a path.
    if (host::settings().isMultiLinkEnabled()) {
        paths.wifi = queryPath(links, links.getAdapterLinkId(/*isCellular=*/false));
        paths.cellular = queryPath(links, links.getAdapterLinkId(/*isCellular=*/true));
    } else if (const VideoLink* link = links.getFirstVideoLink()) {
        const bool isOnWifi = VXUserInfo::instance()->getNetState() == NetState::kWifi;
        (isOnWifi ? paths.wifi : paths.cellular) = queryPath(links, link->getLinkId());
    }
    return paths;
}

// Writes into m_data through `samples`, so the caller must hold m_dataLock. The four values are
// added together or not at all.
void samplePath(const std::optional<PathState>& path, PathSamples& samples) {
    if (path) {
        samples.m_rtts.add(path->rttMs);
        samples.m_rtos.add(path->rtoMs);
        samples.m_tcpStatus.add(path->tcpStatus);
        samples.m_udpStatus.add(path->udpStatus);
    }
}

}  // namespace

// m_lastHeartTick copies m_createTick, which works because m_createTick is declared first.
// checkHeartReport later takes equality of the two as the sign that no heart has been due yet.
ReportCallbacker::ReportCallbacker(u64 streamId, StreamType streamType)
    : m_streamId(streamId),
      m_streamType(streamType),
      m_createTick(host::tickCount()),
      m_createTime(host::tickCount64()),
      m_lastHeartTick(m_createTick) {
    m_data.write(kUpBaseStamp, m_createTime);
    m_data.write(kDownBaseStamp, m_createTime);
}

// The load-time reports go first because they read m_data, which the heart report resets. Both
// checks run with force, so unsent one-off reports do not wait for a stamp or a time-out. No
// caller is left to take m_pending, so it is delivered here.
ReportCallbacker::~ReportCallbacker() {
    const u32 now = host::tickCount();
    checkLoadTimeReports(now, true);
    checkHeartReport(now, true);
    m_pending.deliver();
}

void ReportCallbacker::addReportData(ReportKey key, u64 value) {
    // Checked before the write, so a number outside the enum's range that was cast to ReportKey
    // changes nothing.
    if (static_cast<u32>(key) >= kReportKeyCount) {
        logMessage(kLogError, "ReportCallbacker addReportData fail, invalid key = %u",
                   static_cast<u32>(key));
        return;
    }
    const std::lock_guard lock(m_dataLock);
    m_data.write(key, value);
}

void ReportCallbacker::addReportStringData(ReportTextKey key, const std::string& text) {
    if (key != ReportTextKey::kP2pErrorMessage) {
        logMessage(kLogError, "ReportCallbacker addReportStringData fail, invalid key = %u",
                   static_cast<u32>(key));
        return;
    }
    const std::lock_guard lock(m_dataLock);
    m_data.m_text = text;
}

void ReportCallbacker::addReportDimension(DimensionKey key, const std::string& text) {
    // This key is counted per text instead of stored: the texts a, b, a leave a count of 2 for a
    // and 1 for b.
    if (key == DimensionKey::kPublisherSelection) {
        const std::lock_guard lock(m_dataLock);
        ++m_data.m_subSelectCounts[text];
        return;
    }
    const std::string name(reportName(key));
    if (name.empty()) {
        logMessage(kLogError, "ReportCallbacker addReportDimension fail, key = %u, value = %s",
                   static_cast<u32>(key), text.c_str());
        return;
    }
    const std::lock_guard lock(m_dataLock);
    m_data.m_dimensions[name] = text;
    // The URL also sets a second dimension. The search covers the whole text, so "https" anywhere
    // in it gives '1', and a later URL overwrites both entries.
    if (key == DimensionKey::kStreamUrl) {
        m_data.m_dimensions["https"] = text.find("https") == std::string::npos ? '0' : '1';
    }
}

ReportData ReportCallbacker::snapshot() const {
    const std::lock_guard lock(m_dataLock);
    return m_data;
}

ReportData ReportCallbacker::takePeriod() {
    const std::lock_guard lock(m_dataLock);
    ReportData period = m_data;
    m_data.resetReportData();
    return period;
}

// m_seconds counts calls and rises before the checks, so the first call is second 1 and the first
// periodic heart comes with call 20. Kinds outside both branches, such as kFlacLive, are not
// sampled but still go through the checks below. The exchange leaves m_pending empty for the next
// call.
PendingEvents ReportCallbacker::onTimer(u32 now) {
    ++m_seconds;
    if (m_streamType == StreamType::kPublish) {
        dealwithPublishInfo();
        notifyPublishDelay();
        dealwithPublishLinkInfo();
        dealwithStampInfo();
        notifyPublishStatus();
    } else if (isWatchedVideo()) {
        dealwithVideoFrameInfo();
        dealwithAudioFrameInfo();
        dealwithDelayInfo();
        if (m_streamType == StreamType::kProxyLine) {
            dealwithPublishLinkInfo();
        }
        dealwithStampInfo();
    }

    checkLoadTimeReports(now, false);
    if (m_streamType == StreamType::kCloudGame) {
        checkCloudGameHeart(now);
    } else {
        checkHeartReport(now, false);
    }
    return std::exchange(m_pending, {});
}

bool ReportCallbacker::isWatchedVideo() const {
    return m_streamType == StreamType::kFlvLive || m_streamType == StreamType::kP2pLive ||
           m_streamType == StreamType::kVod || m_streamType == StreamType::kProxyLine;
}

// Runs before notifyPublishStatus, which reports the newest entries of lists filled here. Without
// a link manager the whole step is skipped; with a manager but no link the common rates below are
// still sampled.
void ReportCallbacker::dealwithPublishInfo() {
    const auto paths = queryNetworkPaths();
    if (!paths) {
        return;
    }
    const std::lock_guard lock(m_dataLock);
    if (paths->wifi) {
        m_data.sampleAndClear(kAudioPacketRateWifi);
        m_data.sampleAndClear(kVideoPacketRateWifi);
    }
    if (paths->cellular) {
        m_data.sampleAndClear(kAudioPacketRate4g);
        m_data.sampleAndClear(kVideoPacketRate4g);
    }
    for (const ReportKey key :
         {kVideoPublishBandwidth, kVideoPublishLossRate, kAudioPublishLossRate, kAudioRawFrameRate,
          kAudioEncodeFrameRate, kAudioEncodeCodeRate, kAudioUploadFrameRate, kAudioUploadCodeRate,
          kVideoRawFrameRate, kVideoEncodeFrameRate, kVideoEncodeCodeRate, kVideoUploadFrameRate,
          kVideoUploadCodeRate, kBandwidth, kRealSendRate, kVideoCodeRate, kLinkUpLossRate}) {
        m_data.sampleAndClear(key);
    }
}

// The two keys mark out a run of ReportKey, so reordering that enum changes what is sampled.
// frameSumsText later sums lists filled here and in dealwithAudioFrameInfo.
void ReportCallbacker::dealwithVideoFrameInfo() {
    const std::lock_guard lock(m_dataLock);
    for (const ReportKey key : keyRange(kVideoLossFrames, kVideoPlayFrames)) {
        m_data.sampleAndClear(key);
    }
}

void ReportCallbacker::dealwithAudioFrameInfo() {
    const std::lock_guard lock(m_dataLock);
    for (const ReportKey key : keyRange(kAudioRecvFrames, kAudioFastPlayTime)) {
        m_data.sampleAndClear(key);
    }
}

// The play delays are sampled for each watched kind, the rest only for a proxy line.
void ReportCallbacker::dealwithDelayInfo() {
    const std::lock_guard lock(m_dataLock);
    m_data.sampleAndClear(kPlayAudioDelay);
    m_data.sampleAndClear(kPlayVideoDelay);
    if (m_streamType != StreamType::kProxyLine) {
        return;
    }
    for (const ReportKey key : {kTotalAudioDelay, kTotalVideoDelay, kServerDelay, kNetworkDelay}) {
        m_data.sampleAndClear(key);
    }
    for (const ReportKey key : {kVideoPushDecodeDelay, kVideoDecodeDelay, kVideoRenderDelay}) {
        m_data.sampleMean(key);
    }
}

// The delays are read under the same lock as the sampling, so no writer gets in between. The event
// is queued after the lock is released, as m_pending does not need it.
void ReportCallbacker::notifyPublishDelay() {
    PublishDelayEvent event;
    event.m_streamId = m_streamId;
    {
        const std::lock_guard lock(m_dataLock);
        for (const ReportKey key : keyRange(kEncodeAudioDelay, kVideoPushSdkDelay)) {
            m_data.sampleMean(key);
        }
        event.m_sendVideoDelayMs = m_data.list(kSendVideoDelay).last();
        event.m_sendAudioDelayMs = m_data.list(kSendAudioDelay).last();
    }
    m_pending.add(event);
}

// Serves publishers and proxy lines alike. Without a link manager even kLinkDownLossRate gets no
// sample for this second.
void ReportCallbacker::dealwithPublishLinkInfo() {
    const auto paths = queryNetworkPaths();
    if (!paths) {
        return;
    }
    const std::lock_guard lock(m_dataLock);
    samplePath(paths->wifi, m_data.m_wifi);
    samplePath(paths->cellular, m_data.m_cellular);
    m_data.sample(kLinkDownLossRate);
}

void ReportCallbacker::dealwithStampInfo() {
    const std::lock_guard lock(m_dataLock);
    m_data.sample(kVideoDts);
    m_data.sample(kAudioPts);
    m_data.sample(kVideoPts);
    if (m_streamType != StreamType::kPublish) {
        m_data.sample(kAudioDelta);
        m_data.sample(kVideoDelta);
    }
}

void ReportCallbacker::notifyPublishStatus() {
    // Working on one copy keeps the stages and the rates below consistent with each other, and the
    // lock is not held while they are computed.
    const ReportData data = snapshot();
    const LoadStages stages = computePublishStages(data);

    PublishStatusEvent event;
    event.m_streamId = m_streamId;
    event.m_systemTimeMs = systemTimeMs();
    event.m_publishStep = stages.m_step;
    // The ack fields are set only once the total is known; until then they keep their defaults.
    // The cast keeps the low 32 bits of the stored time.
    if (stages.m_totalMs != kNotReached) {
        event.m_firstAck = 1;
        event.m_firstAckSystemTimeMs = static_cast<u32>(data[kVideoFirstAckSystemTime]);
    }
    event.m_videoEncodeFrameRate = data.list(kVideoEncodeFrameRate).last();
    event.m_videoEncodeCodeRate = data.list(kVideoEncodeCodeRate).last();
    event.m_audioEncodeFrameRate = data.list(kAudioEncodeFrameRate).last();
    event.m_audioEncodeCodeRate = data.list(kAudioEncodeCodeRate).last();
    event.m_videoUploadFrameRate = data.list(kVideoUploadFrameRate).last();
    event.m_videoUploadCodeRate = data.list(kVideoUploadCodeRate).last();
    event.m_audioUploadFrameRate = data.list(kAudioUploadFrameRate).last();
    event.m_audioUploadCodeRate = data.list(kAudioUploadCodeRate).last();
    event.m_videoLossRate = data.list(kVideoPublishLossRate).last();
    event.m_audioLossRate = data.list(kAudioPublishLossRate).last();
    m_pending.add(event);
}

}  // namespace VXMediaTrans
