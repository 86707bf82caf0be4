/*
 * Builds each kind of statistics report as one long string of labelled values. The print functions
 * look up their keys in the maps they get, append label and value in a fixed order, mostly through
 * Line, and then log the string; the uplink one returns it instead. Nothing is kept between calls,
 * and the maps are only read. Values print as stored, except for a few that are first turned into
 * rates or signed numbers. Separators and many closing brackets belong to the label that follows
 * them, so moving or removing an item also moves the punctuation around it.
 */
#include "stats/video/statics_text.h"

#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

// Turns the bits of a twenty-second period into kbit/s: 24,000,000 bits / 20,000 give 1200. The
// division drops the rest, so anything under 20,000 bits prints as 0.
constexpr u32 kBitsPerPeriodToKbps = 20 * 1000;
// How far a stored RSSI lies above its real value; it is taken off again before printing, so 140
// shows as -60.
constexpr u32 kRssiShift = 200;

/// A line of values, each with the text that stands before it.
class Line {
public:
    void text(const char* text) { m_text += text; }
    // Takes 64 bits so that stream ids and speaker uids print whole; smaller unsigned types widen
    // without loss.
    void number(const char* before, u64 value) { m_text += before + std::to_string(value); }
    // For a value that is kept unsigned but can be negative: 4294967286 prints as -10.
    void signedNumber(const char* before, u32 value) {
        m_text += before + std::to_string(static_cast<i32>(value));
    }
    // Reads through valueOr, so a missing key still prints its label and the line keeps the same
    // items in each report.
    void item(const char* before, const Metrics& metrics, u32 key) {
        number(before, valueOr(metrics, key));
    }

    // Points into this object's text, so it is good only while the Line lives and is not appended
    // to.
    const char* c_str() const { return m_text.c_str(); }

private:
    std::string m_text;
};

// The FLV tail of the downlink line, all from the primary map. Its labels are matched letter by
// letter and space by space, so they stay as they are.
void appendFlvItems(Line& line, const Metrics& primary) {
    using P = ViewerPrimary;
    line.item(", isFlv ", primary, P::kIsFlv);
    line.item(", cdnProviderId ", primary, P::kCdnProviderId);
    line.item(", flvFlow ", primary, P::kFlvFlow);
    line.item(", flvRecvAudioFramesCount ", primary, P::kFlvAudioFrames);
    line.item(", flvRecvWatchDelay ", primary, P::kFlvWatchDelay);
    line.item(", flvHasVideo ", primary, P::kFlvHasVideo);
    line.item(", 20sFlvPauseTimes ", primary, P::kFlvPauses);
    line.item(", 20sFlvPauseDuration ", primary, P::kFlvPauseDuration);
    line.item(", flvAlginTimes ", primary, P::kFlvAlignTimes);
    line.item(",flvVideoCapErr ", primary, P::kFlvVideoStampErrors);
    line.item(", flvAudioCapErr ", primary, P::kFlvAudioStampErrors);
    line.item(", flvCntOver ", primary, P::kFlvCountOverflows);
    line.item(", flvLinkErr ", primary, P::kFlvLinkErrors);
}

}  // namespace

// Writes the downlink line of one stream. P keys are looked up in primary and S keys in secondary.
// Both maps have the same type and the keys are plain numbers, so the compiler does not notice a
// mix-up: the item would print 0 or the value of some other key.
void printVideoDownlinkStatics(const DownlinkLineHead& head, const Metrics& primary,
                               const Metrics& secondary) {
    using P = ViewerPrimary;
    using S = ViewerSecondary;
    const u32 decodeMs = valueOr(primary, P::kDecodeTime);
    Line line;
    // The tag is written into the text here, which is why the log call at the end adds none.
    line.number("[stat_v      ] Q dl, streamId ", head.streamId);
    line.number(", spk ", head.speakerUid);
    line.number("-", head.publisherId);
    line.item(", vpl ", primary, P::kExpectedFrames);
    line.item(", vlc ", primary, P::kLostFrames);
    line.item(", recvNum ", primary, P::kReceivedFrames);
    line.item(", pending ", primary, P::kPendingFrames);
    line.item(", toDecode ", primary, P::kToDecodeFrames);
    line.item(", decoded ", primary, P::kDecodedFrames);
    line.item(", toRender ", primary, P::kToRenderFrames);
    line.item(", render ", primary, P::kRenderedFrames);
    line.item(", vdc ", primary, P::kDecodeQueueDiscards);
    line.item(", vrdc ", primary, P::kOtherDiscards);
    line.item(", rdc ", primary, P::kPicturesAdded);
    line.item(", vLate ", primary, P::kRefusedFrames);
    line.signedNumber(", sync ", valueOr(primary, P::kAvSyncDelta));
    // The label reads like a yes or no, but the number is the one kept under kNoVideoReason.
    line.item(", hasVd ", secondary, S::kNoVideoReason);
    line.item(", bps ", secondary, S::kBitRate);
    line.item(", fps ", primary, P::kFrameRate);
    // Frames per second that the decode time would allow: 25 ms give 1000 / 25 = 40, and more than
    // 1000 ms give 0. With a decode time of 0 the division is impossible, so the frame rate stands
    // in.
    line.number(", dps ", decodeMs != 0 ? 1000 / decodeMs : valueOr(primary, P::kFrameRate));
    line.item(", dcUse ", primary, P::kDecodeTime);
    line.item(", baQual ", primary, P::kBadFrames);
    line.item(", noRender ", primary, P::kRenderStall);
    line.item(", BRate ", primary, P::kBFramesPerMille);
    line.item(", discardP ", primary, P::kDiscardFlagged);
    line.item(", vlceb ", primary, P::kLostBeforeBuffer);
    line.item(", resend ", secondary, S::kResends);
    line.item(", mResend ", secondary, S::kMultiResendRequests);
    line.item(", dcReq ", secondary, S::kDecodeRequireResends);
    line.item(", lateCnt ", secondary, S::kLatePackets);
    line.item(", tranDl ", secondary, S::kTimeSyncDelay);
    line.item(", playDl ", secondary, S::kPlayDelay);
    line.item(", totalDl ", secondary, S::kTotalDelay);
    line.item(", watchDl ", secondary, S::kWatchDelay);
    line.item(", pendDl ", secondary, S::kRecvJitter);
    line.item(", totalRtt ", secondary, S::kP2pRtt);
    line.item(", vjChange ", primary, P::kAvSyncIncreases);
    line.item(", allFlow ", secondary, S::kAllBytes);
    line.item(", srvFlow ", secondary, S::kProxyBytes);
    line.item(", allVideo ", primary, P::kAllVideoBytes);
    line.item(", srvVideo ", primary, P::kProxyVideoBytes);
    line.item(", srvSignal ", secondary, S::kProxySignalBytes);
    // This label has two values, the second after a plain space, as in lossR 3 7.
    line.item(", lossR ", secondary, S::kLossReason);
    line.item(" ", secondary, S::kLossForServer);
    line.item(", rsFail ", secondary, S::kResendFailReason);
    // Reads as a fraction, packets over the span of sequence numbers: 95/100. It is not divided
    // here, so a span of 0 needs no special case.
    line.item(", recvRate ", secondary, S::kPacketsInSpan);
    line.item("/", secondary, S::kSeqSpan);
    line.item(", maxTsDiff ", secondary, S::kMaxPlayGap);
    line.item(", maxRenderDelay ", secondary, S::kMaxPendingToRender);
    line.number(", isp2p ", head.isP2P);
    line.item(", subscrbDl ", secondary, S::kSubscribeDelay);
    line.item(", IFrameDl ", secondary, S::kKeyFrameDelay);
    line.item(", fastPlayDl ", secondary, S::kFastPlayDelay);
    line.item(", seqC ", secondary, S::kServerBufferPackets);
    line.item(", rslt ", secondary, S::kWidth);
    line.item("-", secondary, S::kHeight);
    line.item(", dcType ", secondary, S::kDecoderType);
    line.item(", vmPend ", primary, P::kMaxPendingFrames);
    // The same value as noRender above, printed under a second label.
    line.item(", vndt ", primary, P::kRenderStall);
    line.item(", net ", primary, P::kNetState);
    line.item(", speakerType ", primary, P::kSpeakerClientType);
    line.item(", lowLatency ", primary, P::kLowLatency);
    // The FLV items come last, so the items before them keep their places for every stream.
    if (head.isFlv) {
        appendFlvItems(line, primary);
    }
    logMessage(kLogInfo, "%s", line.c_str());
}

// Writes the line of extra items, all from ext apart from the subtype. The tag comes from the log
// call, hence the leading space in the first label.
void printVideoExtStatics(const Metrics& ext, u8 subType) {
    Line line;
    line.item(" ext ", ext, ExtMetric::kReportSeq);
    line.item(", sdkVer ", ext, ExtMetric::kSdkVersion);
    line.item(", clientType ", ext, ExtMetric::kPlatform);
    line.item(", appType ", ext, ExtMetric::kAppType);
    line.item(", pSdkVer ", ext, ExtMetric::kPublisherSdkVersion);
    line.item(", interval ", ext, ExtMetric::kInterval);
    line.item(", saResend ", ext, ExtMetric::kResentPackets);
    line.item(", ssResend ", ext, ExtMetric::kOtherResentPackets);
    line.item(", dlRTO ", ext, ExtMetric::kResendDelayAverage);
    line.item(", maxDLRTO ", ext, ExtMetric::kResendDelayMax);
    line.item(", maxFirstDLRTO ", ext, ExtMetric::kResendDelayMaxFlagged);
    line.item(", pendingDelay ", ext, ExtMetric::kResendAgeMax);
    line.item(" ", ext, ExtMetric::kResendAgeMaxUnflagged);
    line.item(", duplicated ", ext, ExtMetric::kDuplicatedPackets);
    line.item(", maxDecodeUse ", ext, ExtMetric::kMaxDecodeDelay);
    line.item(", area ", ext, ExtMetric::kAreaStatus);
    // Opens a group of count, min, max and average, as in tcpRtt [4,20,80,45]. Its closing bracket
    // is part of the next group's label, so a new item between the two groups has to go before
    // that bracket or take it over.
    line.item(", tcpRtt [", ext, ExtMetric::kTcpRttCount);
    line.item(",", ext, ExtMetric::kTcpRttMin);
    line.item(",", ext, ExtMetric::kTcpRttMax);
    line.item(",", ext, ExtMetric::kTcpRttAverage);
    line.item("], udpRtt [", ext, ExtMetric::kUdpRttCount);
    line.item(",", ext, ExtMetric::kUdpRttMin);
    line.item(",", ext, ExtMetric::kUdpRttMax);
    line.item(",", ext, ExtMetric::kUdpRttAverage);
    line.item("], tcpDisconn [", ext, ExtMetric::kTcpDisconnects);
    line.item(",", ext, ExtMetric::kTcpDisconnectedTime);
    line.item("], udpDisconn [", ext, ExtMetric::kUdpDisconnects);
    line.item(",", ext, ExtMetric::kUdpDisconnectedTime);
    line.item("], tcpLoss ", ext, ExtMetric::kTcpLoss);
    line.item(", udpLoss ", ext, ExtMetric::kUdpLoss);
    line.item(", tcpTimeout ", ext, ExtMetric::kTcpTimeouts);
    line.item(", udpTimeout ", ext, ExtMetric::kUdpTimeouts);
    line.item(", vlr ", ext, ExtMetric::kDownlinkLossRate);
    line.item(", AndoridHdCrash ", ext, ExtMetric::kHardwareDecoderCrashed);
    // The subtraction is unsigned and wraps below zero, and the signed cast brings back the real
    // number: 140 - 200 prints as -60. A missing key therefore prints as -200 here, not as 0.
    line.signedNumber(", rssiVer ", valueOr(ext, ExtMetric::kRssiAverage) - kRssiShift);
    line.signedNumber(", rssiMin ", valueOr(ext, ExtMetric::kRssiMin) - kRssiShift);
    line.item(", maxSeqGap ", ext, ExtMetric::kMaxSeqGap);
    line.item(", invalid ", ext, ExtMetric::kInvalidPackets);
    line.item(", max1sResent ", ext, ExtMetric::kResendPeak);
    line.item(", forceConnect ", ext, ExtMetric::kForceConnects);
    line.item(", isVipUser ", ext, ExtMetric::kVipUser);
    line.item(", isVipProxy ", ext, ExtMetric::kVipProxy);
    line.item(", proxyArea ", ext, ExtMetric::kProxyArea);
    line.item(", oriArea ", ext, ExtMetric::kOriginalArea);
    line.item(", destArea ", ext, ExtMetric::kDestinationArea);
    line.item(", upSend ", ext, ExtMetric::kUplinkSent);
    line.item(", upLoss ", ext, ExtMetric::kUplinkLost);
    line.item(", downSend ", ext, ExtMetric::kDownlinkSent);
    line.item(", downLoss ", ext, ExtMetric::kDownlinkLost);
    // mode, cpu and memory are groups too, each closed by the label after it; the last bracket
    // stands in front of subType.
    line.item(", mode [", ext, ExtMetric::kMediaTransMode);
    line.item(", ", ext, ExtMetric::kLinkMode);
    line.item("], cpu [", ext, ExtMetric::kSystemCpu);
    line.item(",", ext, ExtMetric::kProcessCpu);
    line.item(",", ext, ExtMetric::kCpuCount);
    line.item("x], memory [", ext, ExtMetric::kSystemMemory);
    line.item(",", ext, ExtMetric::kProcessMemory);
    // Widened to u64 by number, so the byte prints as digits, not as a character.
    line.number("]subType ", subType);
    logMessage(kLogInfo, "%s%s", LogTag::kVideoStatics, line.c_str());
}

// Uses the five-minute keys of the same kind of map as printVideoExtStatics, so both lines can be
// printed from one map. Items here are parted by spaces alone, without commas.
void printVideoDownlink5Min(const Metrics& ext) {
    Line line;
    line.item(" Q downlink 5 min, interval ", ext, ExtMetric::kInterval5Min);
    line.item(" lossCount ", ext, ExtMetric::kLostFrames5Min);
    line.item(" lossReason ", ext, ExtMetric::kLossReason5Min);
    line.item(" videoQuality ", ext, ExtMetric::kBadQualityCode5Min);
    line.item(" renderSenseQuality ", ext, ExtMetric::kRenderBadCode5Min);
    line.item(" decodeDiscard ", ext, ExtMetric::kDiscardedFrames5Min);
    line.item(" renderDiscard ", ext, ExtMetric::kPicturesAdded5Min);
    line.item(" maxSeqGap ", ext, ExtMetric::kMaxSeqGap5Min);
    line.item(" max1sResend ", ext, ExtMetric::kResendPeak5Min);
    line.item(" tcpDisconnTimes ", ext, ExtMetric::kTcpDisconnects5Min);
    line.item(" udpDisconnTimes ", ext, ExtMetric::kUdpDisconnects5Min);
    line.item(" maxNoVideoInterval ", ext, ExtMetric::kBadDurationMax5Min);
    line.item(" avgNoVideoInterval ", ext, ExtMetric::kBadDurationAverage5Min);
    line.item(" maxBadQuaCntPer5s ", ext, ExtMetric::kBadFramesPer5s5Min);
    line.item(" maxBadQuaCntPerMin ", ext, ExtMetric::kBadFramesPerMinute5Min);
    logMessage(kLogInfo, "%s%s", LogTag::kVideoStatics, line.c_str());
}

// Logs nothing itself. The text has no tag and ends with a comma and a space, so the caller can
// put its own head before it and go on after it.
std::string printVideoUplinkStatics(const Metrics& primary, const Metrics& secondary,
                                    const Metrics& ext) {
    using P = SenderPrimary;
    using S = SenderSecondary;
    Line line;
    line.item("vsc ", primary, P::kLinkSentPackets);
    line.item(", arsc ", secondary, S::kResends);
    line.item(", fec ", primary, P::kQueuedPackets);
    line.item(", prsc ", secondary, S::kOtherResends);
    line.item(", ack ", primary, P::kAcks);
    line.item(", unack ", secondary, S::kUnacked);
    line.item(", newUnack ", secondary, S::kNewUnacked);
    line.item(", publishRate ", primary, P::kPublishRate);
    line.item(", dack ", secondary, S::kRepeatedSeqs);
    line.item(", codeRate ", secondary, S::kCodeRate);
    line.item(", frameRate ", secondary, S::kFrameRate);
    line.item(", rslt ", secondary, S::kWidth);
    line.item("-", secondary, S::kHeight);
    // These four are sums over the period and share one divisor.
    line.number(", sendFlow(kb) ", valueOr(secondary, S::kSentBits) / kBitsPerPeriodToKbps);
    line.number(", encodeFlow(kb) ", valueOr(secondary, S::kEncodedBits) / kBitsPerPeriodToKbps);
    line.number(", bFlow(kb) ", valueOr(secondary, S::kExcessBits) / kBitsPerPeriodToKbps);
    line.number(", sFlow(kb) ", valueOr(secondary, S::kShortfallBits) / kBitsPerPeriodToKbps);
    // Already a value per second, so it is divided by 1000 alone: 1,500,000 prints as 1500.
    line.number(", maxFlow(kb) ", valueOr(secondary, S::kPeakBitsPerSecond) / 1000);
    // The bandwidths and the incoming rate are printed as stored, with no division.
    line.item(", bandWidthAvg(kb) ", secondary, S::kBandwidthAverage);
    line.item(", bandWidthMin(kb) ", secondary, S::kBandwidthMin);
    line.item(", bandWidthMax(kb) ", secondary, S::kBandwidthMax);
    line.item(", incomingBitRate(kb) ", secondary, S::kIncomingBitRate);
    line.item(", beyondTimes ", secondary, S::kOverRateSeconds);
    line.item(", ulRTO ", secondary, S::kResendInterval);
    line.item(", rttAvg ", secondary, S::kRttAverage);
    line.item(", rttMin ", secondary, S::kRttMin);
    line.item(", rttMax ", secondary, S::kRttMax);
    line.item(", rttVar ", primary, P::kAckRttDeviation);
    line.item(", encodeDelayMax ", secondary, S::kEncodeDelayMax);
    line.item(", encodeDelayAvg ", secondary, S::kEncodeDelayAverage);
    line.item(", sendDelay ", secondary, S::kFrameTailWait);
    line.item(", ackDelay ", secondary, S::kAckDelayAverage);
    line.item(", maxAckDelay ", secondary, S::kAckDelayMax);
    line.item(", maxEncToAckDelay ", secondary, S::kPrepareToAckMax);
    line.item(", avgEncToAckDelay ", secondary, S::kPrepareToAckAverage);
    line.item(", publishAuth ", secondary, S::kPublishAuth);
    line.item(", encodeJitter ", secondary, S::kEncodeJitter);
    line.item(", capJitter ", secondary, S::kCaptureJitter);
    line.item(", rsc ", primary, P::kSentPackets);
    line.item(", unAckReason ", secondary, S::kUnackReason);
    line.item(", newUnAckReason ", secondary, S::kNewUnackReason);
    line.item(", captureCnt ", primary, P::kCaptureCount);
    line.item(", cameraSwitchTime ", primary, P::kCameraSwitches);
    line.item(", codeRateChangeTime ", primary, P::kCodeRateChanges);
    line.item(", pushToSndDelayMax ", secondary, S::kSendDelayMax);
    line.item(", pushToSndDelayAvg ", secondary, S::kSendDelayAverage);
    line.item(", dropsend ", primary, P::kDroppedSends);
    line.item(", dropresend ", primary, P::kDroppedResends);
    line.item(", fcUpMode ", primary, P::kFlowControlOn);
    line.item(", fqLowDelayMode ", primary, P::kAlsoWatching);
    line.item(", fqInCnt ", secondary, S::kFlowQueueIn);
    line.item(", fqOutCnt ", secondary, S::kFlowQueueOut);
    line.item(", fqDropFrameCnt ", secondary, S::kFlowControlDrops);
    line.item(", fqDropP ", secondary, S::kIFrameDropped);
    line.item(", fqWaitI ", secondary, S::kWaitIFrameDrops);
    line.item(", fqAvgDelay ", secondary, S::kFlowQueueDelayAverage);
    line.item(", fqMaxDelay ", secondary, S::kFlowQueueDelayMax);
    // From here on the values come from ext, under keys that printVideoExtStatics prints as well.
    line.item(", isVipUser ", ext, ExtMetric::kVipUser);
    line.item(", isVipProxy ", ext, ExtMetric::kVipProxy);
    line.item(", proxyArea ", ext, ExtMetric::kProxyArea);
    line.item(", oriArea ", ext, ExtMetric::kOriginalArea);
    line.item(", destArea ", ext, ExtMetric::kDestinationArea);
    line.item(", areaTypeStatus ", ext, ExtMetric::kAreaStatus);
    line.item(", upSend ", ext, ExtMetric::kUplinkSent);
    line.item(", upLoss ", ext, ExtMetric::kUplinkLost);
    line.item(", downSend ", ext, ExtMetric::kDownlinkSent);
    line.item(", downLoss ", ext, ExtMetric::kDownlinkLost);
    line.item(", mode [", ext, ExtMetric::kMediaTransMode);
    line.item(", ", ext, ExtMetric::kLinkMode);
    // Here the bracket is closed by text of its own instead of by the next label.
    line.text("], ");
    line.item("cpu [", ext, ExtMetric::kSystemCpu);
    line.item(",", ext, ExtMetric::kProcessCpu);
    line.item(",", ext, ExtMetric::kCpuCount);
    line.text("x], ");
    line.item("memory [", ext, ExtMetric::kSystemMemory);
    line.item(",", ext, ExtMetric::kProcessMemory);
    line.text("], ");
    // Copied into the returned string before line and its buffer go away.
    return line.c_str();
}

// The labels are all the names that these keys have.
void printP2pDownlinkStatics(const Metrics& flow, const Metrics& loss) {
    // Keys 80 to 89 are read from loss and all others from flow. A key has its meaning only within
    // its own map: 566 and 567 are the mode here, but decoder bit rate and received frames in
    // ViewerStat.
    Line line;
    line.item("send ", flow, 33);
    line.item(", ptsf ", flow, 1);
    line.item(", pvsf ", flow, 2);
    line.item(", stsf ", flow, 3);
    line.item(", svsf ", flow, 4);
    line.item(", suf ", flow, 5);
    line.item(", sdf ", flow, 6);
    line.item(", russ ", flow, 8);
    line.item(", muss ", flow, 9);
    line.item(", issu ", flow, 20);
    line.item(", iwi ", flow, 21);
    line.item(", tpn ", flow, 22);
    line.item(", apn ", flow, 23);
    line.item(", ppn ", flow, 24);
    line.item(", iopo ", flow, 25);
    line.item(", wnpn ", flow, 26);
    line.item(", ten ", flow, 27);
    line.item(", cen ", flow, 28);
    line.item(", trypn ", flow, 29);
    line.item(", pfn ", flow, 30);
    line.item(", udp ", flow, 31);
    line.item(", smd ", flow, 50);
    // The order of the line is not the order of the keys: 52 stands before 51 here.
    line.item(", smdp ", flow, 52);
    line.item(", alf ", flow, 51);
    line.item(", stot ", flow, 10);
    line.item(", sft ", flow, 11);
    line.item(", sst ", flow, 12);
    line.item(", spl ", loss, 80);
    line.item(", lpc ", loss, 81);
    line.item(", sc ", loss, 85);
    line.item(", rc ", loss, 86);
    line.item(", und ", loss, 89);
    line.item(", spsuf ", flow, 17);
    line.item(", spsdf ", flow, 18);
    line.item(", ssuf ", flow, 16);
    line.item(", sdkVer ", flow, 60);
    line.item("mode [", flow, 566);
    line.item(", ", flow, 567);
    line.text("], ");
    logMessage(kLogInfo, "%s p2p downlink %s", LogTag::kVideoStatics, line.c_str());
}

// Each value prints as [name:value], or as [name:value-base] if bases has the same name: 5 with
// base 10 gives [a:5-10]. A base without a value is left out. Both parts are sorted by key, as
// std::map keeps them, and empty maps leave the bare braces {}{}.
void printP2pStaticsToApp(const std::map<std::string, i32>& values,
                          const std::map<std::string, i32>& bases,
                          const std::map<u32, u64>& counters) {
    std::string text = " {";
    for (const auto& [name, value] : values) {
        // The bracket stays open until the base is known. The cast fits %u, and so -1 prints as
        // 4294967295.
        text += formatText("[%s:%u", name.c_str(), static_cast<u32>(value));
        const i32* base = findValue(bases, name);
        text += base != nullptr ? formatText("-%u]", static_cast<u32>(*base)) : "]";
    }
    text += "}{";
    for (const auto& [key, value] : counters) {
        text += formatText("[%u:%llu]", key, value);
    }
    text += "}";
    logMessage(kLogInfo, "%s printP2pStaticsToApp %s", LogTag::kVideoStatics, text.c_str());
}

}  // namespace VXMediaTrans
