// The packet counts that the audio statistics exchange with the proxy.

#include <algorithm>

#include <vxmediatrans/events/audio_play.h>

#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/report/report_context.h"
#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/text/text_utils.h"
#include "net/link/link_statics.h"
#include "net/proxy_link_info.h"
#include "protocol/messages/audio_statics.h"
#include "video/downlink/sync/av_connector.h"

namespace VXMediaTrans {
namespace {

using Counts = AudioStatics::SentAndReceived;

constexpr const char* kTag = LogTag::kLinkStatics;
// Compared with `>`, so a loss of 9 % still passes and 10 % is the first whole percent that adds
// an audio error. Both directions share this limit.
constexpr u32 kMaxUsualLossPercent = 9;

u64 myUid() {
    return VXUserInfo::instance()->getUid();
}

// Decides only which form our own requests and minute reports take. The handlers of incoming
// messages learn the mode from the message that arrived instead.
bool usesMergeLink() {
    return MediaTransConfig::instance()->isMediaTransModeOne();
}

// With 90 received of 120 the loss is 30 * 100 / 120 = 25 %. A total of 0, or more received than
// sent, gives 0, so the division never sees a zero total. The received count comes first here,
// while `Counts` holds the sent count first.
u32 calcLossRate(u32 received, u32 total) {
    return received < total ? mulDiv(total - received, 100, total) : 0;
}

/// Counts that speak of 99 % loss or more do not belong together.
bool checkCounts(Counts& counts) {
    // Changes the caller's counts: what is later logged, summed and answered is the clamped pair,
    // in which received never exceeds sent.
    counts.m_received = std::min(counts.m_received, counts.m_sent);
    // With 500 sent, 6 received pass (500 < 600) and 5 do not (500 < 500 is false). The comparison
    // also rejects 0/0, so an empty window counts as unusable. The 64-bit product keeps large
    // counts from overflowing.
    return counts.m_sent < u64{counts.m_received} * 100;
}

/// What the master link's UDP channel has counted since the proxy last gave its own count.
Counts takeUdpCounts(LinkStatics::DownlinkCounts (LinkStatics::*take)(u32), u32 serverSentTotal) {
    // Without a master link the result is 0/0, which `checkCounts` then rejects.
    const IProxyLinkInfo* link = audio_report::masterLink();
    if (link == nullptr) {
        return {};
    }
    // The caller picks the counter through the member pointer: the 20 s answers, the package
    // number notices and the merge link notices each name the take method that belongs to them.
    const auto counts = (link->getLinkStatics(Channel::kUdp).*take)(serverSentTotal);
    return {counts.sent, counts.received};
}

// One message body serves four URIs: package numbers and downlink info, each with and without the
// merge link. The app id is 0 on the merge link, as in the minute report.
void sendCountAnswer(u32 uri, bool mergeLink, Counts counts) {
    PLinkCountRes answer;
    answer.m_uid = myUid();
    answer.m_appId = mergeLink ? 0 : VXUserInfo::instance()->getAppId();
    answer.m_sent = counts.m_sent;
    answer.m_recv = counts.m_received;
    audio_report::sendOnMasterLink(uri, answer);
}

void raiseLinkQualityEvent(u32 rttMs, Counts up, Counts down) {
    constexpr u32 kMaxGoodRttMs = 200;
    const auto isLossy = [](Counts counts) {
        constexpr u32 kMinPackets = 100;
        constexpr u64 kMinGoodPercent = 85;
        // A direction with 100 packets or fewer is never called lossy. With 200 sent, 169 received
        // are lossy (16900 < 17000) and 170 are not.
        return counts.m_sent > kMinPackets &&
               u64{counts.m_received} * 100 < counts.m_sent * kMinGoodPercent;
    };
    LinkQualityEvent event;
    event.m_rttMs = rttMs;
    event.m_upSent = up.m_sent;
    event.m_upReceived = up.m_received;
    event.m_downSent = down.m_sent;
    event.m_downReceived = down.m_received;
    // The flags can combine, and the event goes to the host even when none is set. An RTT of
    // exactly 200 ms is not yet high.
    event.m_flags = (rttMs > kMaxGoodRttMs ? LinkQualityEvent::kHighRtt : 0) |
                    (isLossy(up) ? LinkQualityEvent::kUplinkLoss : 0) |
                    (isLossy(down) ? LinkQualityEvent::kDownlinkLoss : 0);
    host::deliver(event);
}

void logServerCount(const char* source, u32 count) {
    logMessage(kLogInfo, "%s recv packet sent count from server%s. (uid:%llu cnt:%u)", kTag, source,
               myUid(), count);
}

}  // namespace

// Stores the rate whether or not it is high; the error is added on top. Each call replaces the
// previous rate, so the getter shows the latest message alone and not an average.
void AudioStatics::setUplinkLoss(u32 received, u32 sent) {
    m_state.m_uplinkLoss = calcLossRate(received, sent);
    if (m_state.m_uplinkLoss > kMaxUsualLossPercent) {
        addAudioError(AudioErrorType::kUplinkLoss);
    }
}

// Takes a finished percentage because the callers treat rejected counts differently:
// `onServerPkgStat` passes 0, while `acceptDownlinkCounts` does not call this and so keeps the
// previous rate.
void AudioStatics::setDownlinkLoss(u32 percent) {
    m_state.m_downlinkLoss = percent;
    if (percent > kMaxUsualLossPercent) {
        addAudioError(AudioErrorType::kDownlinkLoss);
    }
}

// Both directions, on our request

void AudioStatics::sendLinkStaticsRequest() const {
    const bool mergeLink = usesMergeLink();
    // The merge link takes precedence: the request is skipped only in QVS mode without it.
    if (!mergeLink && VXTransMod::isQVSMode()) {
        return;
    }
    PRecvServerPkgStatReq request;
    request.m_uid = myUid();
    request.m_linkSent = audio_report::getLinkState(host::tickCount()).m_udpSendCount;
    // Peeked and not taken, because the minute report reads the same running count.
    request.m_voiceSent = peek(kVoiceSent);
    audio_report::sendOnMasterLink(mergeLink ? request.kMergeLinkUri : request.kUri, request);
    logMessage(kLogInfo, "%s send %s statics. uid:%llu uplink %u upvoice %u.", kTag,
               mergeLink ? "merge link big data" : "audio 20s link", request.m_uid,
               request.m_linkSent, request.m_voiceSent);
}

void AudioStatics::onWQRecvServerPkgStatRes(const PRecvServerPkgStatRes& answer) {
    onServerPkgStat(answer, "20s");
}

void AudioStatics::onMServerPkgStatRes(const PRecvServerPkgStatRes& answer) {
    onServerPkgStat(answer, "merge link big data");
}

void AudioStatics::onServerPkgStat(const PRecvServerPkgStatRes& answer, const char* caption) {
    // Voice loss is kept apart from link loss and adds no audio error, however high it is.
    m_state.m_uplinkVoiceLoss = calcLossRate(answer.m_voiceRecv, answer.m_voiceSent);
    setUplinkLoss(answer.m_linkRecv, answer.m_linkSent);
    Counts down = takeUdpCounts(&LinkStatics::takeRecvCount20s, answer.m_serverSentCount);
    // Rejected counts are reported as no loss. With 1000 sent and 5 received, `checkCounts` fails
    // and the rate becomes 0, not 99 %. These counts do not enter `m_downlinkTotals`.
    setDownlinkLoss(checkCounts(down) ? calcLossRate(down.m_received, down.m_sent) : 0);
    logMessage(kLogInfo,
               "%s audio %s link statics.(uid:%llu uplossrate %u%% %u,%u dnlossrate %u%% %u,%u "
               "upvoicerate %u%% %u,%u)",
               kTag, caption, myUid(), m_state.m_uplinkLoss, answer.m_linkSent, answer.m_linkRecv,
               m_state.m_downlinkLoss, down.m_sent, down.m_received, m_state.m_uplinkVoiceLoss,
               answer.m_voiceSent, answer.m_voiceRecv);
}

// The proxy's view of our upload

void AudioStatics::onWQNotifyVoiceUploadLossRate(const PWQNotifyVoiceUploadLossRate& notice) {
    // Each notice is added as an increment to the running totals, while the loss rates below come
    // from this notice alone.
    m_state.m_uplinkTotals.m_sent += notice.m_linkSent;
    m_state.m_uplinkTotals.m_received += notice.m_linkRecv;
    m_state.m_uplinkVoiceLoss = calcLossRate(notice.m_audioRecv, notice.m_audioSent);
    setUplinkLoss(notice.m_linkRecv, notice.m_linkSent);
    logMessage(
        kLogInfo,
        "%s recv audio upload state from server.(link:%u/%u uplossrate:%u%%,%u%% audio:%u/%u "
        "loss:%u%%)",
        kTag, notice.m_linkRecv, notice.m_linkSent, m_state.m_uplinkLoss, m_state.m_uplinkLoss,
        notice.m_audioRecv, notice.m_audioSent, m_state.m_uplinkVoiceLoss);
}

void AudioStatics::onQVSUploadState(const PNotifyVoicePkgNum& notice) {
    onUploadState(notice, "audio");
}

void AudioStatics::onMServerStaticUploadState(const PNotifyVoicePkgNum& notice) {
    onUploadState(notice, "PMServerStaticInfo");
}

// Unlike `onWQNotifyVoiceUploadLossRate`, this only logs the audio loss and leaves
// `m_uplinkVoiceLoss` as it was.
void AudioStatics::onUploadState(const PNotifyVoicePkgNum& notice, const char* caption) {
    m_state.m_uplinkTotals.m_sent += notice.m_linkSent;
    m_state.m_uplinkTotals.m_received += notice.m_linkRecv;
    setUplinkLoss(notice.m_linkRecv, notice.m_linkSent);
    logMessage(kLogInfo,
               "%s recv %s upload state from server.(link:%u/%u uplossrate:%u%% audio:%u/%u "
               "loss:%u%%)",
               kTag, caption, notice.m_linkRecv, notice.m_linkSent, m_state.m_uplinkLoss,
               notice.m_audioRecv, notice.m_audioSent,
               calcLossRate(notice.m_audioRecv, notice.m_audioSent));
}

// The proxy's count of what it sent us

bool AudioStatics::acceptDownlinkCounts(Counts& counts, const char* source) {
    // Must come first: on rejection neither the loss rate nor the totals change, and the callers
    // send no answer to the proxy.
    if (!checkCounts(counts)) {
        return false;
    }
    setDownlinkLoss(calcLossRate(counts.m_received, counts.m_sent));
    logMessage(
        kLogInfo,
        "%s my download transmit state%s.(uid:%llu recvcnt:%u srvsentcnt:%u dnlossrate:%u%%)", kTag,
        source, myUid(), counts.m_received, counts.m_sent, m_state.m_downlinkLoss);
    // The counts are clamped by now, so a notice never adds more received than sent packets.
    m_downlinkTotals.m_sent += counts.m_sent;
    m_downlinkTotals.m_received += counts.m_received;
    return true;
}

// Answers with a message type of its own and raises no link quality event, which sets it apart
// from `onLinkCounts`.
void AudioStatics::onWQNotifyVoicePkgNum(const PWQNotifyVoicePkgNum& notice) {
    logServerCount("", notice.m_serverSentCount);
    Counts down = takeUdpCounts(&LinkStatics::takeDownlinkRecvCount, notice.m_serverSentCount);
    if (!acceptDownlinkCounts(down, "")) {
        return;
    }
    PVoicePkgNumRes answer;
    answer.m_sent = down.m_sent;
    answer.m_recv = down.m_received;
    answer.m_uid = myUid();
    audio_report::sendOnMasterLink(PVoicePkgNumRes::kUri, answer);
}

void AudioStatics::onQVSNotifyVoicePkgNum(const PNotifyVoicePkgNum& notice) {
    onLinkCounts(notice, /*mergeLink=*/false);
}

void AudioStatics::onMServerStaticInfo(const PNotifyVoicePkgNum& notice) {
    onLinkCounts(notice, /*mergeLink=*/true);
}

void AudioStatics::onLinkCounts(const PNotifyVoicePkgNum& notice, bool mergeLink) {
    const char* source = mergeLink ? " by PMServerStaticInfo" : "";
    logServerCount(source, notice.m_serverSentCount);
    Counts down = takeUdpCounts(
        mergeLink ? &LinkStatics::takeServerStatRecvCount : &LinkStatics::takeDownlinkRecvCount,
        notice.m_serverSentCount);
    if (!acceptDownlinkCounts(down, source)) {
        return;
    }
    sendCountAnswer(mergeLink ? PLinkCountRes::kMergeLinkPkgNumUri : PLinkCountRes::kQvsPkgNumUri,
                    mergeLink, down);
    // Accepted counts are never 0/0, which means that `takeUdpCounts` found a master link earlier
    // in this call. The uplink pair comes from the notice, the downlink pair from our own
    // counting.
    raiseLinkQualityEvent(audio_report::masterLink()->getRtt(),
                          {notice.m_linkSent, notice.m_linkRecv}, down);
}

void AudioStatics::onDownLinkInfoRequest(const PDownLinkInfoRequest& request) {
    answerDownLinkInfo(request, /*mergeLink=*/false);
}

void AudioStatics::onMDownLinkInfoRequest(const PDownLinkInfoRequest& request) {
    answerDownLinkInfo(request, /*mergeLink=*/true);
}

void AudioStatics::answerDownLinkInfo(const PDownLinkInfoRequest& request, bool mergeLink) {
    const IProxyLinkInfo* link = audio_report::masterLink();
    const u32 received = link != nullptr ? link->getLinkStatics(Channel::kUdp).getRecvCount() : 0;
    // Stores the new snapshot and hands back the old one in a single step, so the next request is
    // measured from here. While the old snapshot is still 0/0, the difference is the whole count
    // so far.
    const Counts last =
        std::exchange(m_state.m_lastDownLinkInfo, {request.m_serverSentCount, received});
    // A received count below the last one means that counting began anew, so the whole new value
    // is the difference. From 900 to 1380 gives 480; from 900 to 30 gives 30, where a subtraction
    // would wrap to a huge number.
    const bool restarted = received < last.m_received;
    const Counts since{request.m_serverSentCount - last.m_sent,
                       restarted ? received : received - last.m_received};
    // Guards the ratio in the log against division by zero. The answer below goes out in either
    // case.
    if (since.m_sent != 0) {
        logMessage(kLogInfo, "%s rsfec %s [%u] %u %u %f", LogTag::kAudioStatics,
                   mergeLink ? "merge link info" : "linkinfo", received, since.m_sent,
                   since.m_received, static_cast<double>(since.m_received) / since.m_sent);
    }
    sendCountAnswer(
        mergeLink ? PLinkCountRes::kMergeLinkDownLinkInfoUri : PLinkCountRes::kQvsDownLinkInfoUri,
        mergeLink, since);
}

// The minute's counts

void AudioStatics::send60sStatics() const {
    // The play and FEC figures come from the closed minute, not from the live counters. Only the
    // two sent counts are read at the moment of the call.
    const Minute& minute = m_state.m_lastMinute;
    // The first receiver's packet size stands for all speakers, and the minimum of 1 keeps the
    // divisions below valid when it is 0. At 3 frames per packet, 1000 played frames become 333
    // packets.
    const u32 framesPerPacket =
        std::max(audio_report::getFirstReceiverFacts().m_framesPerPacket, 1U);
    // Generic because both message types carry these fields under the same names. It fills the
    // message and also returns the text for the log.
    const auto fill = [&](auto& info) {
        info.m_uid = myUid();
        info.m_hasVideo = MediaManager::instance()->getAVConnector()->hasConnections();
        info.m_packetsSent = audio_report::getLinkState(host::tickCount()).m_udpSendCount;
        info.m_voiceSent = peek(kVoiceSent);
        info.m_voicePlayed = minute.m_played / framesPerPacket;
        info.m_voiceLost = minute.m_lost / framesPerPacket;
        info.m_framesPlayed = minute.m_played;
        info.m_framesLost = minute.m_lost;
        info.m_framesDiscarded = minute.m_discarded;
        return formatText(
            "uid:%llu isVideo:%u packetSend:%u voiceSend:%u voicePlay:%u voiceLoss:%u framePlay:%u "
            "frameLoss:%u frameDiscard:%u",
            info.m_uid, u32{info.m_hasVideo}, info.m_packetsSent, info.m_voiceSent,
            info.m_voicePlayed, info.m_voiceLost, minute.m_played, minute.m_lost,
            minute.m_discarded);
    };

    const bool mergeLink = usesMergeLink();
    // With neither mode on, the shorter message goes out, without the FEC figures. Otherwise one
    // type serves both: version 2 and app id 0 on the merge link, version 1 and the user's app id
    // in QVS mode.
    if (!mergeLink && !VXTransMod::isQVSMode()) {
        PUserStaticInfo info;
        const std::string text = fill(info);
        audio_report::sendOnMasterLink(PUserStaticInfo::kUri, info);
        logMessage(kLogInfo, "%s send audio 60s statics %s", kTag, text.c_str());
        return;
    }
    PQVSUserStaticInfo info;
    const std::string text = fill(info);
    info.m_appId = mergeLink ? 0 : VXUserInfo::instance()->getAppId();
    info.m_version = mergeLink ? 2 : 1;
    info.m_fecSent = minute.m_rsFecSent;
    info.m_fecReceived = minute.m_rsFecReceived;
    info.m_fecRecovered = minute.m_rsFecRecovered;
    info.m_fecFailed = minute.m_rsFecFailed;
    audio_report::sendOnMasterLink(mergeLink ? info.kMergeLinkUri : info.kUri, info);
    logMessage(kLogInfo,
               "%s send audio 60s %s %s jitterAverage:%u fecSentNum:%u fecRecvNum:%u "
               "fecRecovered:%u fecFailNum:%u",
               kTag, mergeLink ? "PMUserStaticInfo" : "statics", text.c_str(), info.m_jitterAverage,
               info.m_fecSent, info.m_fecReceived, info.m_fecRecovered, info.m_fecFailed);
}

}  // namespace VXMediaTrans
