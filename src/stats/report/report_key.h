#pragma once

#include <string_view>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The kind of stream that a report collector serves. It selects what is sampled and which
/// reports are built.
enum class StreamType : i32 {
    kFlvLive = 1,
    kFlacLive = 2,
    kP2pLive = 11,
    kP2pFlacLive = 12,
    kP2pSignal = 13,
    kVod = 21,
    kProxyLine = 31,  ///< Another user's stream, received from the media proxies.
    kPublish = 41,    ///< The user's own stream.
    kSecondVod = 50,
    kDialing = 51,
    kCloudGame = 52,
    kAny = 0xffff,  ///< Only for `ReportCallbackManager::addReportDataByType`.
};

/// The value slots of a stream's report collector. The range that a key lies in decides how a
/// write is combined with what the slot holds.
///
/// A "stamp" is a value of the module's 64-bit clock unless its comment says otherwise.
enum class ReportKey : u32 {
    // ---- Keys 0 to 140 add up, and start again from 0 after each heart report. ----

    // Traffic, in bytes.
    kCdnTotalBytes = 0,
    kCdnRepeatBytes = 1,
    kCdnValidBytes = 2,
    kP2pTotalBytes = 3,
    kP2pRepeatBytes = 4,
    kP2pValidBytes = 5,
    kRangeTotalBytes = 6,
    kRangeValidBytes = 7,
    kFullStreamBytes = 8,
    kCompeteBytes = 9,
    kFixedBytes = 10,
    kForceBytes = 11,
    kHttpHeaderBytes = 12,
    kSliceErrorBytes = 13,
    kStreamUpBytes = 14,
    kSignalUpBytes = 15,
    kSignalDownBytes = 16,
    kM3u8FileBytes = 17,

    // P2P subscriptions and resends.
    kPeerSubscribeTimeouts = 18,
    kPeerSubscribeFailures = 19,
    kPeerSubscribeSuccesses = 20,
    kCompeteSubscribeTimeouts = 21,
    kCompeteSubscribeFailures = 22,
    kCompeteSubscribeSuccesses = 23,
    kCompeteSubscribeTotal = 24,
    kSubscribeTotal = 25,
    kSubscribeSuccesses = 26,
    kSubscribeFailures = 27,
    kSubscribeTimeouts = 28,
    kForceSubscribes = 29,
    kResends = 30,
    kResendTimeouts = 31,
    kResendErrors = 32,
    kFullCount = 33,
    kNotFullCount = 34,
    kP2pLinkStatus = 35,

    // Seeks of the on-demand player.
    kForwardSeeks = 36,
    kBackwardSeeks = 37,
    kCacheSeeks = 38,
    kEndSeeks = 39,

    // Frames of a watched stream, sampled and cleared every second.
    kVideoLossFrames = 40,
    kVideoRecvFrames = 41,
    kVideoRecvBFrames = 42,
    kVideoPendingFrames = 43,
    kVideoToDecodeFrames = 44,
    kVideoDecodeFrames = 45,
    kVideoDecodeFailFrames = 46,
    kVideoToPlayFrames = 47,
    kVideoPlayFrames = 48,
    kAudioRecvFrames = 49,
    kAudioPendingFrames = 50,
    kAudioToDecodeFrames = 51,
    kAudioDecodeFrames = 52,
    kAudioToPlayFrames = 53,
    kAudioPlayFrames = 54,
    kAudioFastPlayTime = 55,

    // The P2P signal stream.
    kSignalLossCount = 56,
    kSignalRecvCount = 57,
    kSignalLateCount = 58,
    kFirstSignalDataTick = 59,  ///< A value of the 32-bit module clock.

    // Rates of a published stream, sampled and cleared every second.
    kVideoRawFrameRate = 60,
    kVideoEncodeFrameRate = 61,
    kVideoUploadFrameRate = 62,
    kVideoEncodeCodeRate = 63,
    kVideoUploadCodeRate = 64,
    kVideoPacketRate4g = 65,
    kVideoPacketRateWifi = 66,
    kAudioRawFrameRate = 67,
    kAudioEncodeFrameRate = 68,
    kAudioUploadFrameRate = 69,
    kAudioEncodeCodeRate = 70,
    kAudioUploadCodeRate = 71,
    kAudioPacketRate4g = 72,
    kAudioPacketRateWifi = 73,
    kVideoPublishBandwidth = 74,
    kVideoPublishLossRate = 75,
    kAudioPublishLossRate = 76,

    // Quality and audio flow.
    kBadQualityCount = 77,
    kVodNoPicture = 78,
    kVodDtsJump = 79,
    kAudioNormalFlow = 80,
    kAudioResendFlow = 81,
    kAudioFecFlow = 82,
    kAudioPlayNormalCount = 83,
    kAudioPlayResendCount = 84,
    kAudioPlayFecCount = 85,
    kAudioPlayLossCount = 86,
    kPauseDownload = 87,
    kResumeDownload = 88,

    // Cloud game: the mean delay of each stage, in ms.
    kTotalDelayAvg = 89,
    kSignalDelayAvg = 90,
    kCloudCaptureDelayAvg = 91,
    kCloudEncodeDelayAvg = 92,
    kCloudInsdkDelayAvg = 93,
    kCloudUplinkDelayAvg = 94,
    kClientDownLinkDelayAvg = 95,
    kClientLinkDelayAvg = 96,
    kVpRecvToSendDelayAvg = 97,
    kClientInsdkDelayAvg = 98,
    kClientRecvToDecodeDelayAvg = 99,
    kClientDecodeBufferDelayAvg = 100,
    kClientDecodeDelayAvg = 101,
    kClientRenderDelayAvg = 102,

    // Cloud game: the longest delay of each stage.
    kTotalDelayMax = 103,
    kSignalDelayMax = 104,
    kCloudCaptureDelayMax = 105,
    kCloudEncodeDelayMax = 106,
    kCloudInsdkDelayMax = 107,
    kCloudUplinkDelayMax = 108,
    kClientDownLinkDelayMax = 109,
    kClientLinkDelayMax = 110,
    kVpRecvToSendDelayMax = 111,
    kClientInsdkDelayMax = 112,
    kClientRecvToDecodeDelayMax = 113,
    kClientDecodeBufferDelayMax = 114,
    kClientDecodeDelayMax = 115,
    kClientRenderDelayMax = 116,

    // Cloud game: the means of the "T" series, which lacks the first two stages.
    kTCloudCaptureDelayAvg = 117,
    kTCloudEncodeDelayAvg = 118,
    kTCloudInsdkDelayAvg = 119,
    kTCloudUplinkDelayAvg = 120,
    kTClientDownLinkDelayAvg = 121,
    kTClientLinkDelayAvg = 122,
    kTVpRecvToSendDelayAvg = 123,
    kTClientInsdkDelayAvg = 124,
    kTClientRecvToDecodeDelayAvg = 125,
    kTClientDecodeBufferDelayAvg = 126,
    kTClientDecodeDelayAvg = 127,
    kTClientRenderDelayAvg = 128,

    // Cloud game: the longest delays of the "T" series.
    kTCloudCaptureDelayMax = 129,
    kTCloudEncodeDelayMax = 130,
    kTCloudInsdkDelayMax = 131,
    kTCloudUplinkDelayMax = 132,
    kTClientDownLinkDelayMax = 133,
    kTClientLinkDelayMax = 134,
    kTVpRecvToSendDelayMax = 135,
    kTClientInsdkDelayMax = 136,
    kTClientRecvToDecodeDelayMax = 137,
    kTClientDecodeBufferDelayMax = 138,
    kTClientDecodeDelayMax = 139,
    kTClientRenderDelayMax = 140,

    /// Ends the keys that add up. Writes to it are ignored.
    kAccumulatingEnd = 141,

    // ---- From here on the last write wins and stays, except for keys 191 to 199. ----

    kHasPunchNodes = 142,
    kPunchTries = 143,
    kPunchFailures = 144,
    kAudioContinuousLossCount = 145,
    kAudioMaxRtt = 146,
    kBadQualityReason = 147,
    kVodNoPictureReason = 148,

    // Media time, sampled every second.
    kAudioPts = 149,
    kAudioDelta = 150,
    kVideoPts = 151,
    kVideoDelta = 152,
    kVideoDts = 154,

    // Stages of loading a stream from a CDN.
    kFlvStartStamp = 155,
    kConnectedStamp = 159,
    kHeaderCompleteStamp = 160,
    kRecvIFrameStamp = 161,
    kVodRequestStamp = 162,
    kStreamParamsStamp = 163,
    kVodStage3Stamp = 164,
    kVodStage4Stamp = 165,
    kVodStage5Stamp = 166,
    kVodStage6Stamp = 167,
    kVodStage7Stamp = 168,
    kVodStage8Stamp = 169,
    kVodStage9Stamp = 170,
    kVodStage10Stamp = 171,
    kVodStage11Stamp = 172,
    kVodStage12Stamp = 173,
    kVodStage13Stamp = 174,
    kVodStage14Stamp = 175,
    kDecoderRecvIFrameStamp = 176,
    kIFrameDecodedStamp = 177,
    kFirstFrameShownStamp = 178,
    kUiBeginStamp = 182,
    kDnsStartStamp = 183,
    kDnsEndStamp = 184,

    // Delays in ms, sampled and cleared every second.
    kTotalAudioDelay = 185,
    kTotalVideoDelay = 186,
    kPlayAudioDelay = 187,
    kPlayVideoDelay = 188,
    kServerDelay = 189,
    kNetworkDelay = 190,

    // Delays in ms whose writes are averaged over each second.
    kEncodeAudioDelay = 191,
    kSendAudioDelay = 192,
    kEncodeVideoDelay = 193,
    kSendVideoDelay = 194,
    kVideoPushEncodeDelay = 195,
    kVideoPushSdkDelay = 196,
    kVideoPushDecodeDelay = 197,
    kVideoDecodeDelay = 198,
    kVideoRenderDelay = 199,

    kAudioPublishAcked = 200,  ///< Takes `kAudioPublishAckedMask`.
    kVideoPublishAcked = 201,  ///< Takes `kVideoPublishAckedMask`.

    // The state of the links, sampled every second; all but the last are then cleared.
    kBandwidth = 202,
    kRealSendRate = 203,
    kVideoCodeRate = 204,
    kLinkUpLossRate = 205,
    kLinkDownLossRate = 206,

    kUplinkStreamCount = 207,
    kDownlinkStreamCount = 208,
    kAudioPlayBuffer = 209,
    kVideoPlayBuffer = 210,

    // Connecting to the proxy, for both directions.
    kTcpConnectStartStamp = 215,
    kTcpConnectEndStamp = 216,
    kUdpConnectStartStamp = 217,
    kUdpConnectEndStamp = 218,

    // Stages of watching a stream through the proxy.
    kDownBaseStamp = 219,
    kDownProxyListStamp = 220,
    kVideoDownTcpLoginReqStamp = 221,
    kVideoDownTcpLoginRspStamp = 222,
    kVideoDownUdpLoginReqStamp = 223,
    kVideoDownUdpLoginRspStamp = 224,
    kVideoDownStreamNoticeStamp = 225,
    kVideoDownLoginAnswerStamp = 227,
    kAudioDownTcpLoginReqStamp = 228,
    kAudioDownTcpLoginRspStamp = 229,
    kAudioDownUdpLoginReqStamp = 230,
    kAudioDownUdpLoginRspStamp = 231,
    kAudioDownStreamNoticeStamp = 232,
    kFirstAudioFrameStamp = 233,
    kAudioDownLoginAnswerStamp = 234,

    // How far the publisher's request for proxies came (0 or 1).
    kProxyFetchAnswered = 235,
    kProxyFetchRefused = 236,
    kProxyFetchNoMatch = 237,

    // Stages of publishing a stream through the proxy.
    kUpBaseStamp = 238,
    kUpProxyListStamp = 239,
    kVideoUpTcpLoginReqStamp = 240,
    kVideoUpTcpLoginRspStamp = 241,
    kVideoUpUdpLoginReqStamp = 242,
    kVideoUpUdpLoginRspStamp = 243,
    kVideoUpStreamNoticeStamp = 244,
    kVideoSendNotifyStamp = 245,
    kVideoSendIFrameStamp = 246,
    kVideoFirstAckStamp = 247,
    kVideoFirstAckSystemTime = 248,  ///< Set by the collector with each write of the key before.
    kVideoUpLoginAnswerStamp = 249,
    kAudioUpTcpLoginReqStamp = 250,
    kAudioUpTcpLoginRspStamp = 251,
    kAudioUpUdpLoginReqStamp = 252,
    kAudioUpUdpLoginRspStamp = 253,
    kAudioUpStreamNoticeStamp = 254,
    kAudioSendNotifyStamp = 255,
    kAudioSendFirstFrameStamp = 256,
    kAudioFirstAckStamp = 257,
    kAudioUpLoginAnswerStamp = 258,

    // The history of the first published video frame, which may begin before the base stamp.
    kFirstFrameSubmittedStamp = 259,
    kFirstFrameCapturedStamp = 260,
    kFirstFrameEncodeStamp = 261,
};

inline constexpr u32 kReportKeyCount = 262;

inline constexpr u64 kAudioPublishAckedMask = 4;
inline constexpr u64 kVideoPublishAckedMask = 2;

/// The text slots of a stream's report collector.
enum class ReportTextKey : u32 {
    kP2pErrorMessage = 0,
};

/// The named properties that every report of a stream carries. The last write wins.
enum class DimensionKey : u32 {
    kStreamName = 0,
    kHardDecode = 1,
    kH265 = 2,
    kCdnDomain = 3,
    kCdnIp = 4,
    kStreamUrl = 5,  ///< Also sets the dimension "https". Leave access tokens out of it.
    kLine = 6,
    kVideoType = 7,
    kVideoSize = 8,
    kAnchorUid = 10,
    kFrameRate = 11,
    kVideoGroupId = 12,
    kAudioGroupId = 13,
    kMediaType = 14,  ///< 1 audio, 2 video, 3 both.
    kUseCache = 15,
    kOriginalBitrate = 16,
    kCodeRateBps = 17,
    kResourceType = 18,
    kVodCodeRate = 19,
    kCdnProxyConnected = 20,
    kCdnProxyConnectIp = 21,
    kVideoLoginFail = 22,
    kCdnBrand = 23,
    kUplinkCount = 24,
    kUplinkLimit = 25,
    kPeerCount = 26,
    kPublisherSelection = 27,  ///< No dimension: the heart report says how often each text came.
    kPushMode = 28,
    kSphdType = 29,
    kDestinationIp = 30,
    kVideoMinBuffer = 31,
    kAudioMinBuffer = 32,
    kStreamSource = 33,
    kVideoMinCodeRateBps = 34,
    kVideoMaxCodeRateBps = 35,
    kVideoInitCodeRateBps = 36,
    kSphdFlag = 39,
    kEncodeType = 40,
    kStreamDescription = 41,
    kSessionDescription = 42,
    kServerInfo = 43,
    kServerLastPDelay = 44,
    kServerDelayInfos = 45,
    kUploaderType = 46,
    kEncoderSource = 47,
};

/// The name under which a key, or the list sampled from it, is reported. Empty for a key that
/// only enters computed entries.
std::string_view reportName(ReportKey key);

/// The name under which a dimension is reported. Empty for a key that sets no dimension.
std::string_view reportName(DimensionKey key);

}  // namespace VXMediaTrans
