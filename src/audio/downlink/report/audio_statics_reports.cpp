// The reports that the audio statistics hand to the host for the statistics service.

#include <string>
#include <utility>

#include <vxmediatrans/events/signal.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/report/report_context.h"
#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "foundation/text/text_utils.h"
#include "net/ip_stack.h"
#include "protocol/wire/packet_writer.h"
#include "video/downlink/sync/av_connector.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioStatics;
constexpr u32 kBitsPerByte = 8;

namespace key {
// The numbers are the keys of the maps that travel in the reports, so changing one changes what is
// sent. The enum is unscoped, which lets the names serve directly as u32 keys and in sums such as
// key + 1.
enum : u32 {
    // Both reports. No link knows its area, so the keys 15 to 19 that would tell it stay out.
    kProxyIp = 0,
    kTcpPort = 1,
    kUdpPort = 2,
    kLinkState = 3,
    kTcpRtt = 4,
    kUdpRtt = 5,
    kTcpDisconnected = 6,
    kUdpDisconnected = 7,
    kErrorsLow = 8,
    kDownlinkLoss = 9,
    kUplinkLoss = 10,
    kFeatures = 20,
    kErrorsHigh = 27,
    kHostWanIp = 28,
    kQvsWanIp = 29,
    kHostVersion = 600,
    kPlatform = 601,
    kNetState = 602,
    kAppType = 603,
    kAppId = 604,
    kModuleVersion = 605,
    kUserType = 606,
    // Play report
    kNotFinds = 426,
    kInvalidPackets = 434,
    // The flow keys take 450 to 454 and the durations 455 to 459. With 460 used next, neither
    // range can grow without running into its neighbour.
    kFlowBytes = 450,      ///< And the next four, by the number of speakers.
    kFlowDurations = 455,  ///< Likewise.
    kRecvKbps = 460,
    // Upload report
    kReportFlag = 26,
    kAudioType = 200,
    kResendRate = 202,
    kDuration = 203,
    kPacketsSent = 204,
    kFecSent = 205,
    kNaks = 206,
    kTimeoutResends = 207,
    kFailures = 208,
    kEncodeDelay = 209,
    kSendDelay = 210,
    kPublishDelay = 211,
    kAcks = 212,
    kFramesPushed = 213,
    kMissedResends = 214,
    kFecEnabled = 216,
    kSentBytes = 217,
    kPushedBytes = 218,
    kFramesPerPacket = 219,
    kFrameDuration = 220,
    kUnflaggedFrames = 221,
    kUplinkVoiceLoss = 222,
};
}  // namespace key

const VXUserInfo& user() {
    return *VXUserInfo::instance();
}

const char* lowLatencyMark() {
    return audio_play::isLowLatency() ? LogTag::kLowlate : "";
}

const char* yesText(bool yes) {
    return yes ? "yes" : "no";
}

/// The flags as bits, the first in bit 0.
u32 packBits(std::initializer_list<bool> flags) {
    u32 bits = 0;
    u32 position = 0;
    for (const bool flag : flags) {
        // The shift follows the place in the list, so a new flag belongs at the end; one put in
        // earlier would move those behind it. For {true, false, true} the result is 1 + 4 = 5. A
        // u32 has room for 32 flags.
        bits |= u32{flag} << position++;
    }
    return bits;
}

// Fills in who sends the report, but not its keys. The callers advance their sequence counter
// while passing it, so a report that deliver cannot pack still uses up its number.
void fillSender(auto& report, u32 seq) {
    report.m_uid = user().getUid();
    report.m_topSid = user().getTopSid();
    report.m_subSid = user().getSubSid();
    report.m_seq = seq;
    report.m_clientDesc = user().getAccountText();
}

// Reads the app type and app id back from the keys, so it must run after addCommonKeys: at()
// offers no fallback for a missing key.
std::string describeSender(const auto& report) {
    return formatText("(appType %u appId %u uid %llu sid %llu seq %u)",
                      report.m_keys.at(key::kAppType), report.m_keys.at(key::kAppId), report.m_uid,
                      report.m_topSid, report.m_seq);
}

// Lists the error numbers in the ascending order of the set, each followed by a comma, so errors 3
// and 7 give "[errors:3,7,]". An empty set gives an empty text, without the brackets.
std::string describeErrors(const std::set<AudioErrorType>& errors) {
    std::string text;
    for (const AudioErrorType error : errors) {
        text += std::to_string(static_cast<u32>(error)) + ',';
    }
    return errors.empty() ? text : "[errors:" + text + ']';
}

std::string describeProxy(const AudioLinkState& link) {
    return formatText("%ux mp %s", link.m_twoProxies ? 2U : 1U, ipToString(link.m_proxyIp).c_str());
}

// The four words are TCP ready, UDP ready, TCP data and UDP data. For example, "ok nok ok nodata"
// stands for a ready TCP channel that receives data and a UDP channel that is neither ready nor
// receiving.
std::string describeChannels(const AudioLinkState& link) {
    return formatText("%s %s %s %s", link.m_tcp.m_ready ? "ok" : "nok",
                      link.m_udp.m_ready ? "ok" : "nok", link.m_tcp.m_silent ? "nodata" : "ok",
                      link.m_udp.m_silent ? "nodata" : "ok");
}

constexpr const char* kAreaText = "(wanIsp 0 areaType 0 mpIsp 0 myAreaType 0)";

// Packs the report into an event and hands it to the host. A failed packing is only logged; the
// caller gets no result, and figures it has already taken out for the report are not put back.
template <typename Report>
void deliver(const Report& report, const char* operation = "sendAudioUpload20sStatics") {
    constexpr u32 kStatisticsService = 2;
    AudioPlayStaticsEvent event;
    event.m_kind = kStatisticsService;
    event.m_uri = Report::kUri;
    if (marshalToString(report, Report::kUri, event.m_packet)) {
        host::deliver(event);
    } else {
        logMessage(kLogInfo, "%s %s packet failed uri %u", kTag, operation, Report::kUri);
    }
}

// Takes its figures from the finished report and the link state behind it. It must run after the
// speaker figures have moved into the report, or the logged number of speakers would be zero.
void logPlayReport(const PAudioPlayStatics& report, const AudioLinkState& link,
                   const std::set<AudioErrorType>& errors) {
    // valueOr copes with a key that the report lacks. logUploadReport can use at() instead,
    // because makeUploadKeys and addCommonKeys set the keys it reads.
    const auto value = [&report](u32 key) { return valueOr(report.m_keys, key); };
    const auto fiveFrom = [&value](u32 key) {
        return formatText("%u %u %u %u %u", value(key), value(key + 1), value(key + 2),
                          value(key + 3), value(key + 4));
    };
    // The strings made in the argument list live until logMessage returns, so their c_str()
    // pointers hold for the whole call. Storing such a pointer in a variable beforehand would
    // leave it dangling.
    logMessage(
        kLogInfo,
        "%s%s send all audio play statics.%s%s (%s:%u,%u linkstate %s rtt %u,%u uploss %u "
        "dnloss %u discn %u %u speakers %zu notfinds %u invalid %u recvflow %ukbps) (checksum "
        "no %s) (audioFlow[%s] interval[%s]) %s %s",
        kTag, lowLatencyMark(), describeErrors(errors).c_str(), describeSender(report).c_str(),
        describeProxy(link).c_str(), link.m_tcp.m_port, link.m_udp.m_port,
        describeChannels(link).c_str(), link.m_tcp.m_rttMs, link.m_udp.m_rttMs,
        value(key::kUplinkLoss), value(key::kDownlinkLoss), value(key::kTcpDisconnected),
        value(key::kUdpDisconnected), report.m_speakers.size(), value(key::kNotFinds),
        value(key::kInvalidPackets), value(key::kRecvKbps),
        yesText(audio_report::verifiesChecksums()), fiveFrom(key::kFlowBytes).c_str(),
        fiveFrom(key::kFlowDurations).c_str(), kAreaText, ipStackName(getIpStackType()));
}

}  // namespace

// Adds the keys that the play and upload reports share. The caller chooses the disconnect times:
// the play report passes the sum since its last reset, the upload report m_lastDisconnect. insert
// does not overwrite, so a key the caller has already set keeps its value.
void AudioStatics::addCommonKeys(KeyMap& keys, const AudioLinkState& link, const ErrorSet& errors,
                                 DisconnectTimes disconnect) const {
    // A key holds 32 bits, so the errors go out as two words, under kErrorsLow and kErrorsHigh,
    // whose numbers 8 and 27 are not adjacent.
    const AudioErrorBits errorBits = audioErrorBits(errors);
    // In QVS mode kAppId carries the user's app id; otherwise it repeats the app type, and both
    // keys hold the same number.
    const bool qvs = VXTransMod::isQVSMode();
    const u32 stack = getIpStackType();
    const u32 appType = host::settings().getAppType();
    // The link state has TCP ready in bit 0, UDP ready in bit 1, then TCP silent, UDP silent and
    // mode one: both channels ready with UDP silent, outside mode one, give 1 + 2 + 8 = 11. In the
    // features a constant false keeps bit 0 clear, so QVS sits in bit 2 and pull mode in bit 5;
    // those two alone give 4 + 32 = 36.
    keys.insert({
        {key::kProxyIp, link.m_proxyIp},
        {key::kTcpPort, link.m_tcp.m_port},
        {key::kUdpPort, link.m_udp.m_port},
        {key::kLinkState,
         packBits({link.m_tcp.m_ready, link.m_udp.m_ready, link.m_tcp.m_silent, link.m_udp.m_silent,
                   MediaTransConfig::instance()->isMediaTransModeOne()})},
        {key::kTcpRtt, link.m_tcp.m_rttMs},
        {key::kUdpRtt, link.m_udp.m_rttMs},
        {key::kTcpDisconnected, disconnect.m_tcpMs},
        {key::kUdpDisconnected, disconnect.m_udpMs},
        {key::kErrorsLow, errorBits.m_low},
        {key::kErrorsHigh, errorBits.m_high},
        {key::kDownlinkLoss, m_state.m_downlinkLoss},
        {key::kUplinkLoss, m_state.m_uplinkLoss},
        {key::kFeatures, packBits({false, audio_report::verifiesChecksums(), qvs, (stack & 1) != 0,
                                   (stack & 2) != 0, audio_play::isPullMode(), link.m_twoProxies})},
        {key::kHostWanIp, user().getWanIp()},
        {key::kQvsWanIp, user().getHostWanIp()},
        {key::kHostVersion, user().getSdkVersion()},
        {key::kPlatform, getPlatformType()},
        {key::kNetState, user().getNetState()},
        {key::kAppType, appType},
        {key::kAppId, qvs ? user().getAppId() : appType},
        {key::kModuleVersion, user().getTransVersion()},
        {key::kUserType, u32{user().isLowLatencyService()}},
    });
}

// Ends a play period. Without speaker figures no report goes out and no sequence number is used,
// but the errors taken, the disconnect sum and the counters are cleared all the same.
void AudioStatics::sendPlayReportAndReset(u32 now, u32 elapsedMs) {
    // Taken at once, so that what other threads add meanwhile goes into the next report.
    Shared shared;
    {
        // The lock covers only the exchange with empty containers. Building, logging and
        // delivering the report happen after its release, so other threads do not wait for them.
        const std::lock_guard lock(m_lock);
        shared.m_playErrors = std::exchange(m_shared.m_playErrors, {});
        shared.m_speakerFigures = std::exchange(m_shared.m_speakerFigures, {});
    }
    if (!shared.m_speakerFigures.empty()) {
        sendPlayReport(now, elapsedMs, shared);
    }
    // Cleared only now, since sendPlayReport still reads the disconnect sum and the two counters
    // named below.
    m_state.m_disconnectSum = {};
    restart(kInvalidPackets, kNotFinds);
}

// Empties part of what it is given: the speaker figures are moved into the report, while the
// errors stay in place because the log line needs them afterwards.
void AudioStatics::sendPlayReport(u32 now, u32 elapsedMs, Shared& shared) {
    const AudioLinkState link = audio_report::getLinkState(now);
    PAudioPlayStatics report;
    fillSender(report, m_state.m_playReportSeq++);
    // Bytes times 8 over milliseconds give kilobits per second: 60000 bytes in 20000 ms are 480000
    // / 20000 = 24 kbps.
    report.m_keys = {
        {key::kNotFinds, peek(kNotFinds)},
        {key::kInvalidPackets, peek(kInvalidPackets)},
        {key::kRecvKbps, mulDiv(m_downlinkFlow.takeTotalBytes(), kBitsPerByte, elapsedMs)},
    };
    addCommonKeys(report.m_keys, link, shared.m_playErrors, m_state.m_disconnectSum);
    m_downlinkFlow.takeFlowBySpeakers(report.m_keys);
    report.m_speakers = std::move(shared.m_speakerFigures);
    logPlayReport(report, link, shared.m_playErrors);
    deliver(report, "sendAudio20sPlayStatics");
}

void AudioStatics::sendAudioUpload20sStatics(u32 durationMs, u32 now) {
    // Failures of first sends and of resends, as a percentage of the packets sent: 2 + 3 failures
    // against 50 packets give 500 / 50 = 10. The sum is widened to 64 bits so that two large
    // counters cannot overflow it.
    const u32 failureRate =
        mulDiv(u64{peek(kPrepareFailures)} + peek(kResendPrepareFailures), 100, peek(kPacketsSent));
    // Runs before m_shared is copied, so that an error found for this period can still get into
    // this report.
    checkUploadErrors(durationMs, failureRate);
    Shared shared;
    {
        const std::lock_guard lock(m_lock);
        shared = m_shared;
        // The copy just taken keeps the old send delay for this report. Resetting under the same
        // lock leaves no gap in which a new sample could be lost between copy and reset.
        m_shared.m_sendDelay.reset();
    }

    const AudioLinkState link = audio_report::getLinkState(now);
    PAudioUploadStatics report;
    fillSender(report, m_state.m_uploadReportSeq++);
    report.m_keys = makeUploadKeys(shared, durationMs);
    // Completes the keys before the log line is made, since logUploadReport reads the disconnect
    // times and the app type with at().
    addCommonKeys(report.m_keys, link, shared.m_uploadErrors, m_state.m_lastDisconnect);
    logUploadReport(report, link, shared, failureRate);
    deliver(report);
}

// Derives errors from the figures of the period. The checks are independent of each other, so one
// period can raise several errors.
void AudioStatics::checkUploadErrors(u32 durationMs, u32 failureRate) {
    // The limits are the highest values still accepted: a failure rate of 9 passes and 10 raises
    // the error, just as an average publish delay of 1999 ms passes and 2000 does not.
    constexpr u32 kMaxFailurePercent = 9;
    constexpr u32 kMaxPublishDelayMs = 1999;
    constexpr u32 kMinJudgedMs = 5000;
    // Compared with >, so a volume of zero is judged from 10 ms on. kMinJudgedMs is compared with
    // >= and counts from exactly 5000 ms.
    constexpr u32 kMinVolumeJudgedMs = 9;

    if (failureRate > kMaxFailurePercent) {
        addAudioError(AudioErrorType::kPubFailure);
    }
    if (peek(kPublishVolume) == 0 && durationMs > kMinVolumeJudgedMs) {
        addAudioError(AudioErrorType::kPubMuteFrame);
    }
    if (copyShared().m_publishDelay.average() > kMaxPublishDelayMs) {
        addAudioError(AudioErrorType::kPubDelay);
    }
    // The report knows no frame duration, so unbroken speech never fills its period.
    if (peek(kUnflaggedFrames) == 0 && peek(kFlaggedFrames) != 0 && durationMs >= kMinJudgedMs) {
        addAudioError(AudioErrorType::kUnfullPub);
    }
}

// Delays come from the caller's copy of the shared figures, counts straight from the counters. The
// keys fixed at 0 have to be present too, because logUploadReport reads some of them with at().
AudioStatics::KeyMap AudioStatics::makeUploadKeys(const Shared& shared, u32 durationMs) const {
    // Resends after a NAK and after a timeout count together. With 6 and 4 of them against 200
    // packets sent, the rate is 1000 / 200 = 5 percent.
    const u64 resends = u64{peek(kNaks)} + peek(kTimeoutResends);
    return {
        {key::kReportFlag, u32{user().getAudioReportFlag()}},
        {key::kResendRate, mulDiv(resends, 100, peek(kPacketsSent))},
        {key::kDuration, durationMs},
        {key::kPacketsSent, peek(kPacketsSent)},
        {key::kFecSent, peek(kXorFecSent)},
        {key::kNaks, peek(kNaks)},
        {key::kTimeoutResends, peek(kTimeoutResends)},
        {key::kFailures, peek(kPrepareFailures) + peek(kResendPrepareFailures)},
        {key::kEncodeDelay, shared.m_encodeDelay.average()},
        {key::kSendDelay, shared.m_sendDelay.average()},
        {key::kPublishDelay, shared.m_publishDelay.average()},
        {key::kAcks, peek(kAcks)},
        {key::kFramesPushed, getPushedFrames()},
        {key::kMissedResends, peek(kMissedResends)},
        {key::kSentBytes, m_publishFlow.m_sentBytes.peek()},
        {key::kPushedBytes, m_publishFlow.m_pushedBytes.peek()},
        {key::kUnflaggedFrames, peek(kUnflaggedFrames)},
        {key::kUplinkVoiceLoss, m_state.m_uplinkVoiceLoss},
        // These describe a single uploader, and the report covers them all.
        {key::kAudioType, 0},
        {key::kFecEnabled, 0},
        {key::kFramesPerPacket, 0},
        {key::kFrameDuration, 0},
    };
}

// Draws on three sources: the report's keys, the copied figures for values the report does not
// carry, such as the longest publish delay, and the counters themselves.
void AudioStatics::logUploadReport(const PAudioUploadStatics& report, const AudioLinkState& link,
                                   const Shared& shared, u32 failureRate) const {
    const auto value = [&report](u32 key) { return report.m_keys.at(key); };
    // why is an offset from kTimeoutResendsByReason. The log reads offsets 0 to 3, so these four
    // counters must stay next to each other.
    const auto resends = [this](u32 why) {
        return m_counters[kTimeoutResendsByReason + why].peek();
    };
    const std::string delays = formatText(
        "encodeDelay %u sendDelay %u publishDelay %u maxPublishDelay %u pubVolume %u maxpubintv %u",
        value(key::kEncodeDelay), value(key::kSendDelay), value(key::kPublishDelay),
        shared.m_publishDelay.max(), peek(kPublishVolume), shared.m_maxPushIntervalMs);
    const std::string packets = formatText(
        "pub %u=%u+%u send %u fec %u disable] ack %u nak %u pkgframes %u sendflow %ukbps "
        "missresend "
        "%u rtoresend %u resendrate %u [%u, %u, %u, %u] fail %u+%u failrate %u checkSum no",
        getPushedFrames(), peek(kFlaggedFrames), peek(kUnflaggedFrames), peek(kPacketsSent),
        peek(kXorFecSent), peek(kAcks), peek(kNaks), value(key::kFramesPerPacket),
        mulDiv(value(key::kSentBytes), kBitsPerByte, value(key::kDuration)), peek(kMissedResends),
        peek(kTimeoutResends), value(key::kResendRate), resends(0), resends(1), resends(2),
        resends(3), peek(kPrepareFailures), peek(kResendPrepareFailures), failureRate);
    const std::string path = formatText(
        "%s %u|%u linkState %s rtt %u, %u uploss %u dnloss %u upVoiceLoss %u discn %u, %u type %u "
        "duration %u",
        describeProxy(link).c_str(), link.m_tcp.m_port, link.m_udp.m_port,
        describeChannels(link).c_str(), link.m_tcp.m_rttMs, link.m_udp.m_rttMs,
        m_state.m_uplinkLoss, m_state.m_downlinkLoss, m_state.m_uplinkVoiceLoss,
        value(key::kTcpDisconnected), value(key::kUdpDisconnected), value(key::kAudioType),
        value(key::kDuration));
    logMessage(kLogInfo,
               "%s%s send audio upload report.%s%s (%s) (%s) (%s) %s (1x cpu 0 mem 0 freq[0, 0, 0] "
               "app[0, 0]) %s %s %s",
               kTag, describeErrors(shared.m_uploadErrors).c_str(), lowLatencyMark(),
               describeSender(report).c_str(), delays.c_str(), packets.c_str(), path.c_str(),
               kAreaText, yesText(value(key::kReportFlag) != 0), report.m_clientDesc.c_str(),
               ipStackName(getIpStackType()));
}

void AudioStatics::sendContLossStatics() {
    // Takes the gathered lists out of m_state, so gathering starts afresh whether or not a report
    // goes out. One non-empty list is enough to send.
    PAudioContLossStatics report = std::exchange(m_state.m_contLoss, {});
    report.m_uid = user().getUid();
    if (report.m_lossRuns.empty() && report.m_frameStats.empty()) {
        logMessage(kLogInfo, "%s (uid:%llu)Not send cont loss statics,since empty list.", kTag,
                   report.m_uid);
        return;
    }
    // The caller passes no time, so the silence of the channels is judged against the current tick
    // count.
    const AudioLinkState link = audio_report::getLinkState(host::tickCount());
    report.m_topSid = user().getTopSid();
    report.m_userIp = user().getEffectiveWanIp();
    report.m_wanIsp = user().getWanIsp();
    report.m_hasVideo = MediaManager::instance()->getAVConnector()->hasConnections();
    // Without a receiver the facts keep their defaults, and the voice type is 0.
    report.m_voiceType = audio_report::getFirstReceiverFacts().m_voiceType;
    report.m_versionText = std::to_string(user().getTransVersion());
    report.m_proxyIp = link.m_proxyIp;
    report.m_userMediaIp = link.m_wanIp;
    report.m_userMediaIsp = link.m_wanIsp;
    logMessage(kLogInfo,
               "%s %s %s send cont loss-statics.(uid:%llu isvideo:%u svnversion:%u transversion %u "
               "voicetype:%u userip:%u-%u mastermpip:%u usermediaip:%u-%u contlosssize:%zu "
               "framestatsize:%zu)",
               kTag, lowLatencyMark(), audio_play::isPullMode() ? "pull" : "push", report.m_uid,
               u32{report.m_hasVideo}, user().getSdkVersion(), user().getTransVersion(),
               report.m_voiceType, report.m_userIp, report.m_wanIsp, report.m_proxyIp,
               report.m_userMediaIp, report.m_userMediaIsp, report.m_lossRuns.size(),
               report.m_frameStats.size());
    deliver(report);
}

void AudioStatics::sendAudioStatPer15M() {
    // A period without checks sends nothing and leaves its counters and speakers in place for the
    // next call.
    if (peek(kChecks) == 0) {
        return;
    }
    PAudioStatPer15M report;
    report.m_uid = user().getUid();
    report.m_topSid = user().getTopSid();
    report.m_versionText = std::to_string(user().getTransVersion());
    // The list has two entries while kNoSounds is zero and six otherwise, so its entries are told
    // apart by position and their order must not change.
    report.m_counts = {peek(kNoSounds), peek(kChecks)};
    if (peek(kNoSounds) != 0) {
        report.m_counts.insert(report.m_counts.end(), {peek(kTcpConnects), peek(kTcpFirstPings),
                                                       peek(kUdpConnects), peek(kUdpFirstPings)});
        // The service numbers these from 1; four of them are fixed.
        for (const u32 value : {1U, peek(kTcpOpens), peek(kMasterLogins),
                                peek(kReceivedVoicePackets), 0U, 1U, 0U, m_speakers.size()}) {
            // The size before the insertion gives the next key: the first value gets 0 + 1 = 1 and
            // the last, the number of speakers, gets 8. A value added in the middle would shift
            // the keys behind it.
            report.m_keys.emplace(static_cast<u32>(report.m_keys.size()) + 1, value);
        }
    }
    // Only the first speaker is described; with no speaker the report's map stays empty.
    if (const auto speaker = m_speakers.getFirst()) {
        constexpr u32 kClientType = 1;
        constexpr u32 kNoticesWithoutPlay = 2;
        report.m_speakers[speaker->m_uid] = {{kClientType, speaker->m_clientType},
                                             {kNoticesWithoutPlay, speaker->m_noticesWithoutPlay}};
    }
    logMessage(kLogInfo,
               "%sPAudioStatPer15M uid :%llu sid:%llu version:%s noSoundTime:%u checkTime:%u "
               "(%u,%u,%u,%u), (%u,%u) %u (0,0)",
               kTag, report.m_uid, report.m_topSid, report.m_versionText.c_str(), peek(kNoSounds),
               peek(kChecks), peek(kTcpConnects), peek(kTcpFirstPings), peek(kUdpConnects),
               peek(kUdpFirstPings), peek(kTcpOpens), peek(kMasterLogins),
               peek(kReceivedVoicePackets));
    // The log line above still reads the counters, so they restart only after it. The report holds
    // its own copies, which is why deliver can follow the clearing.
    restart(kChecks, kUdpFirstPings);
    m_speakers.clear();
    deliver(report);
}

}  // namespace VXMediaTrans
