// The end of a P2P stream's statistics period: its counts become named metrics for the host.

#include <algorithm>
#include <numeric>
#include <span>

#include <vxmediatrans/events/metrics.h>
#include <vxmediatrans/events/new_report.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/host_switches.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/receiver/p2p_receiver.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/statics_via_sig.h"
#include "stats/video/statics_text.h"
#include "stats/video/stream_description.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using enum ReportKey;

constexpr const char* kTag = LogTag::kP2pCdn;
constexpr u32 kPeriodTicks = 20;
constexpr u32 kMaxPlausibleSliceCount = 4999;
constexpr u32 kMaxPlausibleDelayMs = 119999;
/// The value of a yes-or-no metric that the servers average into a percentage.
constexpr u32 kFailed = 100;

/// The statistics servers' numbers for the raw counters.
enum CounterId : u32 {
    kIdP2pBytes = 1,
    kIdP2pValidBytes = 2,
    kIdCdnBytes = 3,
    kIdCdnValidBytes = 4,
    kIdPunchNodes = 22,
    kIdPunchTries = 29,
    kIdPunchFails = 30,
    kIdStreamUpBytes = 34,
    kIdMaxSubStreamDelay = 50,
    kIdTransVersion = 61,
    kIdStreamType = 64,
    kIdRangeBytes = 502,
    kIdRangeValidBytes = 503,
    kIdCdnRepeatBytes = 504,
    kIdP2pRepeatBytes = 505,
    kIdResends = 507,
    kIdResendTimeouts = 508,
    kIdResendErrors = 509,
    kIdResendMisses = 510,
    kIdEliminatedPeers = 512,
    kIdCdnResendDups = 520,
    kIdCdnResends = 521,
    kIdMeanSubStreamDelay = 525,
    kIdPeerRtt = 526,
    kIdCompleteFrames = 527,
    kIdIncompleteFrames = 528,
    kIdDuration = 530,
    kIdSentAsSdkReport = 2003,
};

/// The return codes of "video.p2p_subscribe".
enum SubscribeOutcome : u32 { kAccepted = 0, kRejected = 1, kTimedOut = 2 };

// Values travel as i32, so a count has to stay within 2147483647 to arrive unchanged. A second put
// under the same name replaces the first.
void put(MetricsEvent& event, const char* name, u64 value) {
    event.m_values[name] = static_cast<i32>(value);
}

// No division happens here: 300 of 1200 leaves as the value 300 with the base 1200, and a base of
// 0 is passed on as it is.
void putRatio(MetricsEvent& event, const char* name, u64 value, u64 base) {
    put(event, name, value);
    event.m_bases[name] = static_cast<i32>(base);
}

// A value outside the range, whose ends both count as inside, leaves its name out of the event,
// which differs from sending 0.
void putIfWithin(MetricsEvent& event, const char* name, u64 value, u32 lowest, u32 highest) {
    if (value >= lowest && value <= highest) {
        put(event, name, value);
    }
}

// Without a stream manager the report still goes out, just without these two dimensions.
void describeDecoder(u64 streamId, NewReportEvent& report) {
    StreamManager* stream = p2p::app().getSubscribeManager().getStreamManager(streamId);
    if (stream == nullptr) {
        logMessage(kLogWarning, "getStreamManager fail then not to get is hardDecode or h265\n");
        return;
    }
    report.m_dims["h265"] = flagText(stream->isH265());
    report.m_dims["hardDecode"] =
        flagText(!stream->getPlayout().getDecoderHandle().isSoftwareDecoding());
}

}  // namespace

// Takes the finished period out of the shared state, builds the main event from it and then sends
// the subscription events from the same copy. Tick 40 reports and tick 41 returns at once, unless
// `force` is set.
void P2PCdnStatics::sendP2PCdnStatics(u32 tick, bool force) {
    if (!force && tick % kPeriodTicks != 0) {
        return;
    }
    // Leaving here keeps m_period and m_lastSendStamp as they are, so the counts stay for the next
    // report, whose duration then spans the longer time.
    if (VideoManager::instance()->getAppManager(m_receiver.getAppId()) == nullptr) {
        logMessage(kLogInfo, "%s sendP2PCdnStatics get getAppManager no instance  appid %u ", kTag,
                   m_receiver.getAppId());
        return;
    }
    // Comes before the swap, so that whatever this adds to m_period belongs to the report being
    // built, and before the lock is taken below.
    if (const PeerNodeManager* nodes =
            p2p::manager().getPeerNodeManager(m_receiver.getStreamId())) {
        nodes->fillStatics(this);
    }
    Period period;
    {
        // Swapping with a fresh Period reads and resets the counts in one step: a count added
        // under m_lock falls into this report or the next, not both. The rest works on the local
        // copy.
        const std::lock_guard lock(m_lock);
        std::swap(period, m_period);
    }

    MetricsEvent event = makeEvent();
    event.m_errCode = m_receiver.getLinkStatus();
    if (event.m_errCode != 0) {
        event.m_texts["video.err_log"] = m_receiver.getLinkStatusText();
    }
    m_receiver.clearLinkStatus();
    // Has to run first: fillSliceMetrics() takes the two sub-stream delays from m_counters, and
    // the duration read below is set there too.
    fillCounters(event, period);
    fillFlowMetrics(event, period);
    fillSliceMetrics(event, period);
    fillPeerMetrics(event, period);

    const u32 durationMs = static_cast<u32>(event.m_counters[kIdDuration]);
    const bool sdkReportWanted = isHostSwitch407On();
    // Here the SDK report comes in addition to the event delivered below, unlike in sendEither(),
    // which picks one of the two. The counter set next records which case applied.
    if (sdkReportWanted) {
        sendSdkReport(event, 0, durationMs);
    }
    event.m_counters[kIdSentAsSdkReport] = sdkReportWanted;
    host::deliver(event);
    printP2pStaticsToApp(event.m_values, event.m_bases, event.m_counters);
    logMessage(kLogInfo, "%s sendP2PCdnStatics codeType %d", kTag,
               static_cast<i32>(event.m_codeType));
    StaticsViaSig::reportP2PSave(static_cast<i32>(p2p::user().getTransVersion()));
    sendPeerSubscribeMetrics(period, durationMs);
    sendSubscribeTotals(period, durationMs);
}

MetricsEvent P2PCdnStatics::makeEvent() const {
    MetricsEvent event;
    event.m_lineId = m_receiver.getLineId();
    event.m_appId = m_receiver.getAppId();
    event.m_codeType = m_receiver.getVideoDecoderType();
    event.m_anchorUid = m_receiver.getAnchorUid();
    event.m_codeRate = m_receiver.getCodeRate();
    event.m_streamId = m_receiver.getStreamId();
    event.m_counters[kIdTransVersion] = p2p::user().getTransVersion();
    return event;
}

void P2PCdnStatics::fillCounters(MetricsEvent& event, const Period& period) {
    // Only the sub-streams in use count, so unused slots do not pull the mean down; their number
    // must not exceed the array's size. Delays of 100, 200 and 300 give a maximum of 300 and a
    // mean of 600 / 3 = 200. With no sub-streams both become 0, without a division by zero.
    const auto delays = std::span(period.m_subStreamDelays).first(p2p::subStreamCount());
    const u64 delaySum = std::accumulate(delays.begin(), delays.end(), u64{0});
    const u32 now = host::tickCount();
    // insert() does not overwrite: a counter set before this call keeps its earlier value. The
    // punch numbers come from members outside the period, so the swap does not reset them.
    event.m_counters.insert({
        {kIdP2pBytes, period[kP2pTotalBytes]},
        {kIdP2pValidBytes, period[kP2pValidBytes]},
        {kIdCdnBytes, period[kCdnTotalBytes]},
        {kIdCdnValidBytes, period[kCdnValidBytes]},
        {kIdPunchNodes, m_punchNodes},
        {kIdPunchTries, m_punches.m_tries},
        {kIdPunchFails, m_punches.m_fails},
        {kIdStreamUpBytes, period[kStreamUpBytes]},
        {kIdMaxSubStreamDelay,
         delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end())},
        {kIdStreamType, m_receiver.getStreamType()},
        {kIdRangeBytes, period[kRangeTotalBytes]},
        {kIdRangeValidBytes, period[kRangeValidBytes]},
        {kIdCdnRepeatBytes, period[kCdnRepeatBytes]},
        {kIdP2pRepeatBytes, period[kP2pRepeatBytes]},
        {kIdResends, period[kResends]},
        {kIdResendTimeouts, period[kResendTimeouts]},
        {kIdResendErrors, period[kResendErrors]},
        {kIdResendMisses, period.m_resendMisses},
        {kIdEliminatedPeers, period.m_eliminatedPeers},
        {kIdCdnResendDups, period.m_cdnResendDups},
        {kIdCdnResends, period.m_cdnResends},
        {kIdMeanSubStreamDelay, delays.empty() ? 0 : delaySum / delays.size()},
        {kIdPeerRtt, period.m_peerRtts.getAverage()},
        {kIdCompleteFrames, period[kFullCount]},
        {kIdIncompleteFrames, period[kNotFullCount]},
        {kIdDuration, now - m_lastSendStamp},
    });
    // Moves on once per report. A second call would measure from here, which is why the later
    // events get the duration as an argument.
    m_lastSendStamp = now;
}

void P2PCdnStatics::fillFlowMetrics(MetricsEvent& event, const Period& period) const {
    const u64 cdnBytes = period[kCdnTotalBytes];
    const u64 p2pBytes = period[kP2pTotalBytes];
    // The base takes only the useful peer bytes. With 600 CDN bytes and 400 peer bytes, 300 of
    // them valid, the save ratio is 300 over 900, while the peer valid ratio below is 300 over
    // 400.
    putRatio(event, "video.save_ratio", period[kP2pValidBytes], cdnBytes + period[kP2pValidBytes]);
    putRatio(event, "video.p2p_valid_ratio", period[kP2pValidBytes], p2pBytes);
    putRatio(event, "video.cdn_valid_ratio", period[kCdnValidBytes], cdnBytes);
    putRatio(event, "video.p2p_dup_ratio", period[kP2pRepeatBytes], p2pBytes);
    putRatio(event, "video.cdn_dup_ratio", period[kCdnRepeatBytes], cdnBytes);
    putRatio(event, "video.cdnp2p_dup_ratio", period[kCdnRepeatBytes] + period[kP2pRepeatBytes],
             cdnBytes + p2pBytes);
    putRatio(event, "video.cdn_resend_ratio", period[kRangeTotalBytes], cdnBytes);
    putRatio(event, "video.cdn_resend_valid_ratio", period[kRangeValidBytes],
             period[kRangeTotalBytes]);

    put(event, "p2p.competition_subscribe_flow", period[kCompeteBytes]);
    put(event, "p2p.fix_cdn_flow", period[kFixedBytes]);
    put(event, "p2p.force_cdn_flow", period[kForceBytes]);
    put(event, "p2p.fullStream_cdn_flow", period[kFullStreamBytes]);
    put(event, "p2p.httpHeader_cdn_flow", period[kHttpHeaderBytes]);
    put(event, "p2p.slice_error_cdn_flow", period[kSliceErrorBytes]);
    put(event, "p2p.bw_uplink", period[kStreamUpBytes]);
    put(event, "p2p.bw_uplink_peer_signalling", period[kSignalUpBytes]);
    put(event, "p2p.bw_downlink_peer_signalling", period[kSignalDownBytes]);

    // The bytes a period needs at the stream's bit rate, with a tick taken as one second: 2000000
    // / 8 * 20 = 5000000.
    const u64 neededBytes = u64{m_receiver.getCodeRate()} / 8 * kPeriodTicks;
    // Signalling counts towards the download as well. The comparison is strict, so a period with
    // no bytes at all is reported as kFailed even when the code rate is 0.
    const bool gotEnough = period[kSignalDownBytes] + cdnBytes + p2pBytes > neededBytes;
    put(event, "p2p.downlink_need", gotEnough ? 0 : kFailed);
}

void P2PCdnStatics::fillSliceMetrics(MetricsEvent& event, const Period& period) const {
    put(event, "video.p2p_err", period.m_errors != 0);
    // The lower limit of 1 drops either slice metric when its value is 0. The delay below has a
    // lower limit of 0, so a delay of 0 is still sent.
    putIfWithin(event, "video.p2p_slice_max", period.m_sliceCounts.getMax(), 1,
                kMaxPlausibleSliceCount);
    putIfWithin(event, "video.p2p_slice_avg", period.m_sliceCounts.getAverage(), 1,
                kMaxPlausibleSliceCount);
    putIfWithin(event, "video.cdn_substream_max_delay", event.m_counters[kIdMaxSubStreamDelay], 0,
                kMaxPlausibleDelayMs);
    put(event, "p2p.stream_delay", event.m_counters[kIdMeanSubStreamDelay]);
    putRatio(event, "p2p.slice_error_ratio", period.m_sliceErrors, period.m_slices);
    putRatio(event, "p2p.frame_complete_ratio", period[kFullCount],
             period[kFullCount] + period[kNotFullCount]);

    putRatio(event, "video.cdn_resend_dup_count_ratio", period.m_cdnResendDups,
             period.m_cdnResends);
    // The base is the number of nodes, so this reads as resends per node, 12 over 4 for instance.
    // The three below have the resends themselves as their base.
    putRatio(event, "video.p2p_resend_total", period[kResends], m_punchNodes);
    putRatio(event, "video.p2p_resend_timeout", period[kResendTimeouts], period[kResends]);
    putRatio(event, "video.p2p_resend_fail", period[kResendErrors], period[kResends]);
    putRatio(event, "video.p2p_resend_miss", period.m_resendMisses, period[kResends]);
}

void P2PCdnStatics::fillPeerMetrics(MetricsEvent& event, const Period& period) {
    put(event, "video.p2p_punch", m_punchNodes != 0);
    // m_punches is taken as a running total, so only its growth since the last reported pair is
    // sent. From 10 tries and 4 fails to 15 and 5 it is 5 tries with 1 fail, sent as 4 successes
    // over 5. With no new punches the metric is left out.
    if (m_punches.m_tries != 0 && m_punches != m_reportedPunches) {
        const u32 tries = m_punches.m_tries - m_reportedPunches.m_tries;
        const u32 fails = m_punches.m_fails - m_reportedPunches.m_fails;
        putRatio(event, "video.p2p_node_punch", tries - fails, tries);
        m_reportedPunches = m_punches;
    }
    put(event, "video.p2p_subscrible_nodes", period.m_peerSubStreams.getAverage());
    // On a free line the login metric is absent. Elsewhere a missing node manager counts as a
    // failed login.
    if (!m_receiver.isFreeLine()) {
        const PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(m_receiver.getStreamId());
        put(event, "video.login_suc", nodes != nullptr && nodes->isProxyLoggedIn() ? 0 : kFailed);
    }
    put(event, "video.peer_nodes_min", period.m_nodeCounts.getMin());
    put(event, "video.peer_nodes_avg", period.m_nodeCounts.getAverage());
    put(event, "video.peer_nodes_max", period.m_nodeCounts.getMax());
    // A mean of 0 is left out here, while the raw counter kIdPeerRtt carries it.
    if (const u32 rttMs = period.m_peerRtts.getAverage(); rttMs != 0) {
        put(event, "p2p.peer_rtt", rttMs);
    }

    const u32 listedPeers = static_cast<u32>(period.m_listedPeers.size());
    put(event, "p2p.peer_nodes_total", listedPeers);
    put(event, "p2p.peer_nodes_available", m_punchNodes);
    put(event, "p2p.peer_nodes_eliminate", period.m_eliminatedPeers);
    logMessage(kLogInfo, "%s peer nodes total %u available %u eliminate %u", kTag, listedPeers,
               m_punchNodes, period.m_eliminatedPeers);
}

// 6 accepted, 3 rejected and 1 timed out give three events, 6, 3 and 1 over 10 with the codes 0, 1
// and 2, then a fourth with the total of 10. An outcome that did not occur is still sent as 0, but
// a period without peer subscriptions sends nothing.
void P2PCdnStatics::sendPeerSubscribeMetrics(const Period& period, u32 durationMs) const {
    const std::pair<SubscribeOutcome, u32> outcomes[] = {
        {kAccepted, period[kPeerSubscribeSuccesses]},
        {kRejected, period[kPeerSubscribeFailures]},
        {kTimedOut, period[kPeerSubscribeTimeouts]},
    };
    const u32 total = period[kPeerSubscribeSuccesses] + period[kPeerSubscribeFailures] +
                      period[kPeerSubscribeTimeouts];
    if (total == 0) {
        return;
    }
    MetricsEvent event = makeEvent();
    for (const auto& [outcome, times] : outcomes) {
        event.m_retCode = outcome;
        putRatio(event, "video.p2p_subscribe", times, total);
        sendEither(event, outcome, durationMs);
    }
    // Without this the timed-out count would go out again beside the total.
    event.m_values.clear();
    put(event, "video.p2p_subscribe_num", total);
    sendEither(event, 0, durationMs);
}

// The forced figure and the four competing ones appear only when there were such requests. The
// overall totals are sent even when they are 0.
void P2PCdnStatics::sendSubscribeTotals(const Period& period, u32 durationMs) const {
    MetricsEvent event = makeEvent();
    if (period[kForceSubscribes] != 0) {
        put(event, "p2p.force_subscribe_times", period[kForceSubscribes]);
    }
    if (period[kCompeteSubscribeTotal] != 0) {
        put(event, "p2p.compete_subscribe_times", period[kCompeteSubscribeTotal]);
        put(event, "p2p.compete_subscribe_success_times", period[kCompeteSubscribeSuccesses]);
        put(event, "p2p.compete_subscribe_failed_times", period[kCompeteSubscribeFailures]);
        put(event, "p2p.compete_subscribe_timeout_times", period[kCompeteSubscribeTimeouts]);
    }
    put(event, "p2p.total_subscribe_request_times", period[kSubscribeTotal]);
    put(event, "p2p.total_subscribe_success_times", period[kSubscribeSuccesses]);
    put(event, "p2p.total_subscribe_failed_times", period[kSubscribeFailures]);
    put(event, "p2p.total_subscribe_timeout_times", period[kSubscribeTimeouts]);
    sendEither(event, 0, durationMs);
}

void P2PCdnStatics::sendEither(MetricsEvent& event, u32 sdkRetCode, u32 durationMs) const {
    if (isHostSwitch407On()) {
        sendSdkReport(event, sdkRetCode, durationMs);
    } else {
        host::deliver(event);
    }
}

// Turns the event's identity into named dimensions. The raw counters are not copied, so the
// duration has to come as an argument. An event with a link error yields two reports, the fault
// first.
void P2PCdnStatics::sendSdkReport(const MetricsEvent& metrics, u32 retCode, u32 durationMs) const {
    NewReportEvent report;
    report.m_name = "sdk";
    report.m_dims = {
        {"anchorUid", std::to_string(metrics.m_anchorUid)},
        {"line", std::to_string(metrics.m_lineId)},
        {"codeRate", std::to_string(metrics.m_codeRate)},
        {"originalPainting", flagText(metrics.m_codeRate == 0)},
        {"p2p", "1"},
        {"streamType", std::to_string(m_receiver.getStreamType())},
        {"appid", std::to_string(metrics.m_appId)},
        {"retCode", std::to_string(retCode)},
        {"duration", std::to_string(durationMs)},
        {"sdkver", std::to_string(p2p::user().getTransVersion())},
        {"simcardtype", p2p::user().getSimCardType()},
    };
    describeDecoder(metrics.m_streamId, report);

    if (metrics.m_errCode != 0) {
        // Copied before the values and bases are set, so the fault has the same dimensions but
        // only the error as its value.
        NewReportEvent fault = report;
        // at() throws when the text is absent: whoever sets m_errCode must set "video.err_log"
        // too, as sendP2PCdnStatics() does.
        fault.m_dims["reportMsg"] = metrics.m_texts.at("video.err_log");
        fault.m_values["video.err_log"] = static_cast<i32>(metrics.m_errCode);
        host::deliver(fault);
    }
    report.m_values = metrics.m_values;
    report.m_bases = metrics.m_bases;
    host::deliver(report);
}

}  // namespace VXMediaTrans
