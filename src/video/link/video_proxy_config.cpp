/*
 * Turns the number map pushed by the video proxy into typed settings. An accessor hands its key
 * and a default to get(), which does one locked lookup; bit(), half() and ratio() unpack words
 * that carry several values. Some settings build on others: bweMode() depends on bBweEnabled() and
 * gates fecConfig(), which feeds the FEC accessors, and sendPolicyType() ranks three other
 * settings. A few also ask the host's settings or VXUserInfo, so their answer can change without a
 * push.
 */
#include "video/link/video_proxy_config.h"

#include <algorithm>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"

namespace VXMediaTrans {
namespace {

enum Key : u16 {
    kP2pSwitch = 22,
    kP2pLevel = 25,
    kP2pEnabled = 33,
    kMobileP2pPunch = 46,
    kCodeRateKbps = 49,
    kDownlinkResendLimit = 52,
    kDownlinkResendBatch = 54,
    kSmoothDownlinkResend = 57,
    kPayloadSize = 64,
    kResendFlags = 65,
    kFirstRtoRatio = 66,
    kSecondRtoRatio = 67,
    kFastAccessMinRto = 72,
    kFastAccessStep = 73,
    kFastAccessIncreaseEnd = 74,
    kFastAccessDecreaseStart = 75,
    kResendGapLimit = 82,
    kRtoLimit = 83,
    kResendLimit20s = 85,
    kResendLimit1s = 86,
    kSeqGapLimit = 87,
    kPacingSpread = 88,
    kDoubleResendTimes = 89,
    kFeatureFlags = 90,
    kFastAccessResendBatch = 91,
    kFlowControlFlags = 94,
    kQueueDropHold = 95,
    kQueueNoIncreaseHold = 96,
    kQueueDisableFecHold = 97,
    kMinCodeRateKbps = 98,
    kCodeRateType = 101,
    kResendJitterPercent = 113,
    kFecAckDelay = 116,
    kFecInvalidTimes = 117,
    kFecLinkScore = 118,
    kFecConfig = 119,
    kUplinkStatRate = 120,
    kMobileP2pDataFlow = 121,
    kLinkConfig = 129,
    kFirstPublishLine = 170,
    kSecondPublishLine = 171,
    kThirdPublishLine = 204,
    kBweMode = 206,
    kTcpPushDuration = 228,
    kServerPushFlag = 229,
    kAudioResendCount = 600,
    kAudioMinResendInterval = 601,
    kAudioMaxResendTimeout = 602,
    kAudioMultiResendCount = 603,
    kAudioMultiResendCap = 604,
    kFlowControlMode = 606,
    kBweOverride = 607,
    kNetworkRecover = 610,
    kNetworkRecoverLoss = 611,
    kLossEstimator = 620,
    kAttenuation = 621,
    kMinLossRate = 622,
    kMaxLossRate = 623,
    kAttenuationPeriod = 624,
    kSendRatePeriod = 625,
    kIncrease = 626,
};

constexpr u32 kBitsPerKilobit = 1000;
constexpr u32 kMinPayloadBytes = 932;
constexpr u32 kDefaultPacingSpreadMs = 100;
constexpr u32 kDefaultMinCodeRate = 300000;
constexpr double kDefaultRatio = 4.0;
/// The value with which kFlowControlMode and kBweOverride take effect.
constexpr u32 kForced = 3;

// Takes `width` bits starting at `lowestBit`: bitField(0x12345678, 16, 16) gives 0x1234. The width
// must stay below 32, because shifting 1U by 32 is undefined.
constexpr u32 bitField(u32 word, u32 lowestBit, u32 width) {
    return (word >> lowestBit) & ((1U << width) - 1);
}

// A host setting that outranks what the proxy pushes. Its callers test it in two ways:
// bFlowControlMode() and bNetworkRecoverDetect() yield to the value 1, while the override in
// bweMode() needs exactly 0.
u32 hostFlowControlVeto() {
    return host::settings().getConfig(SettingKey::kDisableFlowControl, 0);
}

}  // namespace

// These values hold until the first setConfigs() or clear(). Where a key listed here has an
// accessor below, both the entry and the accessor's fallback are 0, so the table makes a
// difference only to direct get() calls: get(14, 7) gives 90 now, but 7 after clear().
VideoProxyConfig::VideoProxyConfig()
    : m_configs{{14, 90},  {15, 10}, {16, 50}, {17, 500}, {22, 0},  {25, 0}, {26, kNoLimit},
                {27, 0},   {30, 0},  {31, 40}, {32, 15},  {33, 0},  {38, 0}, {39, 1},
                {42, 0},   {43, 15}, {44, 0},  {45, 0},   {48, 0},  {49, 0}, {50, 0},
                {51, 0},   {54, 0},  {55, 0},  {57, 0},   {62, 0},  {63, 0}, {65, 0},
                {66, 0},   {67, 0},  {68, 0},  {70, 0},   {71, 1},  {77, 0}, {78, 0xa1e02},
                {79, 300}, {80, 5},  {91, 0},  {93, 0},   {101, 0}, {102, 1}} {}

// The fallback stands in only for a missing key; a pushed 0 comes back as 0. The mutex is not
// recursive, so a method that already holds it must not call this.
u32 VideoProxyConfig::get(u16 key, u32 fallback) const {
    std::lock_guard lock(m_mutex);
    const auto entry = m_configs.find(key);
    return entry == m_configs.end() ? fallback : entry->second;
}

void VideoProxyConfig::setConfigs(const ConfigMap& configs) {
    std::lock_guard lock(m_mutex);
    m_configs = configs;
}

void VideoProxyConfig::setEncodeConfigs(const EncodeConfigMap& items) {
    std::lock_guard lock(m_mutex);
    m_encodeConfigs = items;
}

void VideoProxyConfig::clear() {
    std::lock_guard lock(m_mutex);
    m_configs.clear();
    m_encodeConfigs.clear();
}

bool VideoProxyConfig::bit(u16 key, u32 index) const {
    return bitField(get(key, 0), index, 1) != 0;
}

// Splits a word into two 16-bit figures. The defaults apply only when the whole word is 0 or
// missing; a single zero half is taken as a real 0. With 0x05dc0000 the high half is 1500 and the
// low half 0, whatever the defaults.
u32 VideoProxyConfig::half(u16 key, bool high, u32 defaultHigh, u32 defaultLow) const {
    const u32 word = get(key, 0);
    if (word == 0) {
        return high ? defaultHigh : defaultLow;
    }
    return bitField(word, high ? 16 : 0, 16);
}

// Reads the word as a numerator in the high half over a denominator in the low half. 0x00050002
// means 5 / 2 and gives 2.0, and a numerator below the denominator gives 0.0. A missing key has
// denominator 0 and gives 4.0, so the division below is not reached with 0.
double VideoProxyConfig::ratio(u16 key) const {
    const u32 word = get(key, 0);
    const u32 denominator = bitField(word, 0, 16);
    if (denominator == 0) {
        return kDefaultRatio;
    }
    // Proxies are tuned for clients that drop the fraction.
    const u32 quotient = bitField(word, 16, 16) / denominator;
    return quotient;
}

bool VideoProxyConfig::bSupportP2p() const {
    return get(kP2pLevel, 0) > 1 && get(kP2pSwitch, 0) != 0 && get(kP2pEnabled, 0) != 0;
}

// The first match wins, so flow control hides the separate resend switch, and both hide pacing.
// With nothing pushed the answer is kPaced, because the spread defaults to 100 ms; kNormal takes a
// pushed spread of 0 outside the low-latency login mode.
VideoProxyConfig::SendPolicy VideoProxyConfig::sendPolicyType() const {
    if (bPublishSwitch94()) {
        return SendPolicy::kFlowQueue;
    }
    if (bSeparateUploadResendAndNormal()) {
        return SendPolicy::kSeparateResend;
    }
    return framePacingSpreadMs() != 0 ? SendPolicy::kPaced : SendPolicy::kNormal;
}

// The floor also covers a missing key: 0 and 500 both give 932, while 1200 stays 1200.
u32 VideoProxyConfig::videoPacketPayloadSize() const {
    return std::max(get(kPayloadSize, 0), kMinPayloadBytes);
}

u32 VideoProxyConfig::framePacingSpreadMs() const {
    if (VXUserInfo::instance()->isLowLatencyLoginMode()) {
        return kDefaultPacingSpreadMs;
    }
    return get(kPacingSpread, kDefaultPacingSpreadMs);
}

bool VideoProxyConfig::bFlowControlMode() const {
    return hostFlowControlVeto() != 1 && get(kFlowControlMode, 0) == kForced;
}

bool VideoProxyConfig::bRenumberFrames() const {
    return host::settings().getConfig(SettingKey::kRenumberFramesOnSend, 0) == 1;
}

bool VideoProxyConfig::isPublishLineKey(u32 lineKey) const {
    return lineKey == get(kFirstPublishLine, 0) || lineKey == get(kSecondPublishLine, 0) ||
           lineKey == get(kThirdPublishLine, 0);
}

// The low-rate figure sits in the high half of the word. With nothing pushed, the low-rate mode
// gets 1500 ms and the normal mode 3000 ms; the next two accessors use the same layout.
u32 VideoProxyConfig::fqDropPacketThreshold(bool lowRate) const {
    return half(kQueueDropHold, lowRate, 1500, 3000);
}

u32 VideoProxyConfig::fqNoIncreaseThreshold(bool lowRate) const {
    return half(kQueueNoIncreaseHold, lowRate, 0, 50);
}

u32 VideoProxyConfig::fqDisableFecThreshold(bool lowRate) const {
    return half(kQueueDisableFecHold, lowRate, 300, 500);
}

u32 VideoProxyConfig::configuredCodeRate() const {
    return get(kCodeRateKbps, 0) * kBitsPerKilobit;
}

u32 VideoProxyConfig::encodeCodeRate() const {
    std::lock_guard lock(m_mutex);
    const auto item = m_encodeConfigs.find(kEncodeCodeRateItem);
    return item == m_encodeConfigs.end() ? 0 : item->second * kBitsPerKilobit;
}

// Unlike configuredCodeRate(), this turns 0 into a real rate: 0 or a missing key gives 300000
// bit/s, and 150 gives 150000.
u32 VideoProxyConfig::proxyMinCodeRate() const {
    const u32 rateKbps = get(kMinCodeRateKbps, 0);
    return rateKbps == 0 ? kDefaultMinCodeRate : rateKbps * kBitsPerKilobit;
}

// kNoLimit marks the word as missing here, because 0 is a valid word. With bBweEnabled() on and no
// override, a missing word gives kOff, 0 gives kServer, and 2, which has bit 1 set, gives kClient.
VideoProxyConfig::BweMode VideoProxyConfig::bweMode() const {
    const u32 word = get(kBweMode, kNoLimit);
    if (!bBweEnabled() || word == kNoLimit) {
        return BweMode::kOff;
    }
    // The override forces kServer over the word's own choice, but it can't switch estimation on,
    // since the kOff cases have already returned.
    if (get(kBweOverride, 0) == kForced && hostFlowControlVeto() == 0) {
        return BweMode::kServer;
    }
    return bitField(word, 1, 1) != 0 ? BweMode::kClient : BweMode::kServer;
}

bool VideoProxyConfig::bNetworkRecoverDetect() const {
    return hostFlowControlVeto() != 1 && get(kNetworkRecover, 0) == 1;
}

// Thresholds in the wrong order rule the estimator out. The defaults 30 and 35 pass, but pushing
// only a minimum of 40 turns it off, because 40 exceeds the default maximum.
bool VideoProxyConfig::bLossBandwidthEstimatorEnabled() const {
    if (host::settings().isMultiLinkEnabled() || minLossRateThreshold() > maxLossRateThreshold()) {
        return false;
    }
    return get(kLossEstimator, 0) == 1;
}

// A 0 here makes fecMode() kOff and the three figures 0, so turning bandwidth estimation off turns
// these FEC settings off too, whatever key 119 holds.
u32 VideoProxyConfig::fecConfig() const {
    return bweMode() == BweMode::kOff ? 0 : get(kFecConfig, 0);
}

// The word holds the mode in bits 28 to 31, the group size in 22 to 27, the parity count in 16 to
// 21 and the timeout in 0 to 15: 0x32820258 is kFixed, 10, 2 and 600. Modes 4 to 15 have no
// enumerator and pass through the cast unchanged, so a switch on the result needs a default.
VideoProxyConfig::FecMode VideoProxyConfig::fecMode() const {
    return static_cast<FecMode>(bitField(fecConfig(), 28, 4));
}

u32 VideoProxyConfig::fecGroupSize() const {
    return bitField(fecConfig(), 22, 6);
}

u32 VideoProxyConfig::fecParityPackets() const {
    return bitField(fecConfig(), 16, 6);
}

u32 VideoProxyConfig::fecConfigTimeout() const {
    return bitField(fecConfig(), 0, 16);
}

VideoProxyConfig::AudioResendParams VideoProxyConfig::audioResendParams() const {
    return {.resendCount = get(kAudioResendCount, 5),
            .minResendIntervalMs = get(kAudioMinResendInterval, 50),
            .maxResendTimeoutMs = get(kAudioMaxResendTimeout, 100)};
}

double VideoProxyConfig::rtoRatio66() const {
    return ratio(kFirstRtoRatio);
}

double VideoProxyConfig::rtoRatio67() const {
    return ratio(kSecondRtoRatio);
}

u32 VideoProxyConfig::linkConfigValue() const {
    return get(kLinkConfig, 0);
}

// This and the other kResendFlags accessors, down to isVpResendLimit(), test single bits of one
// word, so a push sets them together, and one without key 65 turns them all off.
bool VideoProxyConfig::bOpenRecvJitter() const {
    return bit(kResendFlags, 2);
}

bool VideoProxyConfig::bSmoothUplinkDouble() const {
    return bit(kResendFlags, 3);
}

bool VideoProxyConfig::bReduceResendWaitByGap() const {
    return bit(kResendFlags, 6);
}

bool VideoProxyConfig::ignoreResendAlive() const {
    return bit(kResendFlags, 16);
}

bool VideoProxyConfig::bOpenDecodeForceResend() const {
    return bit(kResendFlags, 19);
}

bool VideoProxyConfig::bEnhanceDoubleResend() const {
    return bit(kResendFlags, 20);
}

bool VideoProxyConfig::bLimitDowninkDoubleResend() const {
    return bit(kResendFlags, 21);
}

bool VideoProxyConfig::bLimitFirstDownlinkResend() const {
    return bit(kResendFlags, 22);
}

bool VideoProxyConfig::bSeparateUploadResendAndNormal() const {
    return bit(kResendFlags, 24);
}

bool VideoProxyConfig::bCalcResendTimesForUpload() const {
    return bit(kResendFlags, 25);
}

bool VideoProxyConfig::bUsingPiggybackingResend() const {
    return bit(kResendFlags, 28);
}

bool VideoProxyConfig::isVpResendLimit() const {
    return bit(kResendFlags, 31);
}

bool VideoProxyConfig::bUsingPublisherResendJitter() const {
    return bit(kFeatureFlags, 1);
}

bool VideoProxyConfig::bUplinkFecByLinkScore() const {
    return bit(kFeatureFlags, 9);
}

bool VideoProxyConfig::bPublishStartSwitch() const {
    return bit(kFeatureFlags, 11);
}

bool VideoProxyConfig::bBweEnabled() const {
    return bit(kFeatureFlags, 16);
}

bool VideoProxyConfig::bEnableFastPlayHQMode() const {
    return bit(kFeatureFlags, 20);
}

bool VideoProxyConfig::bTrySyncMultiAudios() const {
    return bit(kFeatureFlags, 21);
}

bool VideoProxyConfig::bAvSyncDecodeDelayCheck() const {
    return bit(kFeatureFlags, 22);
}

bool VideoProxyConfig::bPublishSwitch94() const {
    return bit(kFlowControlFlags, 0);
}

bool VideoProxyConfig::bUsingSmoothDownlinkResend() const {
    return get(kSmoothDownlinkResend, 0) != 0;
}

bool VideoProxyConfig::bServerPushFlag() const {
    return get(kServerPushFlag, 0) != 0;
}

bool VideoProxyConfig::bSupperMobP2PPunch() const {
    return get(kMobileP2pPunch, 0) != 0;
}

bool VideoProxyConfig::bSupperMobP2PDataFlow() const {
    return get(kMobileP2pDataFlow, 0) != 0;
}

// For the accessors that default to kNoLimit, a missing key gives the largest u32, which no u32
// count can exceed. A pushed 0 is passed on as 0 and does not mean unlimited.
u32 VideoProxyConfig::downlinkResendLimit() const {
    return get(kDownlinkResendLimit, kNoLimit);
}

u32 VideoProxyConfig::maxDownlinkResendBatch() const {
    return get(kDownlinkResendBatch, 0);
}

u32 VideoProxyConfig::resendGapLimit() const {
    return get(kResendGapLimit, kNoLimit);
}

u32 VideoProxyConfig::rtoLimit() const {
    return get(kRtoLimit, kNoLimit);
}

u32 VideoProxyConfig::resendLimit20s() const {
    return get(kResendLimit20s, kNoLimit);
}

u32 VideoProxyConfig::resendLimit1s() const {
    return get(kResendLimit1s, kNoLimit);
}

u32 VideoProxyConfig::packetSeqGapLimit() const {
    return get(kSeqGapLimit, kNoLimit);
}

u32 VideoProxyConfig::doubleResendTimesThreshold() const {
    return get(kDoubleResendTimes, kNoLimit);
}

u32 VideoProxyConfig::resendJitterPercent() const {
    return get(kResendJitterPercent, 40);
}

u32 VideoProxyConfig::fastAccessMinRto() const {
    return get(kFastAccessMinRto, 20);
}

u32 VideoProxyConfig::changeStep() const {
    return get(kFastAccessStep, 5);
}

u32 VideoProxyConfig::increaseEndPoint() const {
    return get(kFastAccessIncreaseEnd, 60);
}

u32 VideoProxyConfig::decreaseStartPoint() const {
    return get(kFastAccessDecreaseStart, 200);
}

u32 VideoProxyConfig::maxFastAccessResendBatch() const {
    return get(kFastAccessResendBatch, 0);
}

u32 VideoProxyConfig::serverPushFramesViaTcpDuration() const {
    return get(kTcpPushDuration, 0);
}

u32 VideoProxyConfig::uplinkStatRate() const {
    return get(kUplinkStatRate, 0);
}

u32 VideoProxyConfig::codeRateType() const {
    return get(kCodeRateType, 0);
}

u32 VideoProxyConfig::networkRecoverThreshold() const {
    return get(kNetworkRecoverLoss, 50);
}

u32 VideoProxyConfig::bwAttenuationCoefficient() const {
    return get(kAttenuation, 70);
}

u32 VideoProxyConfig::minLossRateThreshold() const {
    return get(kMinLossRate, 30);
}

u32 VideoProxyConfig::maxLossRateThreshold() const {
    return get(kMaxLossRate, 35);
}

u32 VideoProxyConfig::bwAttenuationCoefficientPeriod() const {
    return get(kAttenuationPeriod, 1000);
}

u32 VideoProxyConfig::realSendRatePeriod() const {
    return get(kSendRatePeriod, 1000);
}

u32 VideoProxyConfig::bwIncreateCoefficient() const {
    return get(kIncrease, 150);
}

// The three FEC thresholds and bUplinkFecByLinkScore() don't pass through fecConfig(), so they
// keep their values while FEC is off.
u32 VideoProxyConfig::fecAckDelayThreshold() const {
    return get(kFecAckDelay, 600);
}

u32 VideoProxyConfig::fecInvalidTimesThreshold() const {
    return get(kFecInvalidTimes, 3);
}

u32 VideoProxyConfig::fecLinkScoreThreshold() const {
    return get(kFecLinkScore, 1000);
}

u32 VideoProxyConfig::audioMultiResendCount() const {
    return get(kAudioMultiResendCount, 5);
}

u32 VideoProxyConfig::audioMultiResendCap() const {
    return get(kAudioMultiResendCap, 100);
}

}  // namespace VXMediaTrans
