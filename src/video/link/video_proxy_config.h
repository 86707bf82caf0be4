#pragma once

#include <map>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The numeric configuration that the video proxy pushes, read through typed accessors.
///
/// A push replaces the whole map, so a key that the proxy leaves out falls back to its accessor's
/// default, not to the built-in value. Any thread may read. The lock covers one lookup, so an
/// accessor that combines keys may mix values from before and after a push.
class VideoProxyConfig {
public:
    using ConfigMap = std::map<u16, u32>;
    using EncodeConfigMap = std::map<u32, u32>;

    /// What a limit holds when there is none.
    static constexpr u32 kNoLimit = 0xffffffff;
    /// The encode item that holds the code rate in kbit/s.
    static constexpr u32 kEncodeCodeRateItem = 1021;

    enum class BweMode : u32 { kOff = 0, kServer = 1, kClient = 2 };
    enum class FecMode : u32 { kOff = 0, kByProtectionRate = 1, kAdaptive = 2, kFixed = 3 };
    enum class SendPolicy : u32 { kNormal = 1, kSeparateResend = 2, kPaced = 3, kFlowQueue = 4 };

    struct AudioResendParams {
        u32 resendCount = 0;
        u32 minResendIntervalMs = 0;
        u32 maxResendTimeoutMs = 0;
    };

    VideoProxyConfig();

    u32 get(u16 key, u32 fallback) const;
    void setConfigs(const ConfigMap& configs);
    void setEncodeConfigs(const EncodeConfigMap& items);
    /// Empties both maps. The built-in values do not come back.
    void clear();

    // Link
    double rtoRatio66() const;
    double rtoRatio67() const;
    /// A change of this value is announced to the link manager.
    u32 linkConfigValue() const;

    // Downlink resend
    bool bOpenRecvJitter() const;
    bool bReduceResendWaitByGap() const;
    bool ignoreResendAlive() const;
    bool bOpenDecodeForceResend() const;
    bool bEnhanceDoubleResend() const;
    bool bLimitDowninkDoubleResend() const;
    bool bLimitFirstDownlinkResend() const;
    bool bUsingPiggybackingResend() const;
    bool isVpResendLimit() const;
    bool bUsingPublisherResendJitter() const;
    bool bUsingSmoothDownlinkResend() const;
    u32 downlinkResendLimit() const;
    /// 0 leaves the choice to the reader.
    u32 maxDownlinkResendBatch() const;
    u32 resendGapLimit() const;
    u32 rtoLimit() const;
    u32 resendLimit20s() const;
    u32 resendLimit1s() const;
    u32 packetSeqGapLimit() const;
    u32 doubleResendTimesThreshold() const;
    u32 resendJitterPercent() const;

    // Fast access and playout
    u32 fastAccessMinRto() const;
    u32 changeStep() const;
    u32 increaseEndPoint() const;
    u32 decreaseStartPoint() const;
    /// 0 leaves the choice to the reader.
    u32 maxFastAccessResendBatch() const;
    u32 serverPushFramesViaTcpDuration() const;
    /// Only reported, in the first-video statistics.
    bool bServerPushFlag() const;
    bool bEnableFastPlayHQMode() const;
    bool bTrySyncMultiAudios() const;
    bool bAvSyncDecodeDelayCheck() const;

    // P2P
    bool bSupportP2p() const;
    bool bSupperMobP2PPunch() const;
    bool bSupperMobP2PDataFlow() const;

    // Uplink sending
    SendPolicy sendPolicyType() const;
    u32 videoPacketPayloadSize() const;
    u32 framePacingSpreadMs() const;
    bool bSmoothUplinkDouble() const;
    bool bSeparateUploadResendAndNormal() const;
    bool bCalcResendTimesForUpload() const;
    /// Uplink flow control is on.
    bool bPublishSwitch94() const;
    /// A switch that the publisher stores when it starts.
    bool bPublishStartSwitch() const;
    /// The publisher's flow-control mode.
    bool bFlowControlMode() const;
    /// The host wants frames renumbered by the flow controller and paced accordingly.
    bool bRenumberFrames() const;
    bool isPublishLineKey(u32 lineKey) const;
    u32 uplinkStatRate() const;

    // Flow queue hold times in ms, each with a figure of its own for the low-rate mode
    u32 fqDropPacketThreshold(bool lowRate) const;
    u32 fqNoIncreaseThreshold(bool lowRate) const;
    u32 fqDisableFecThreshold(bool lowRate) const;

    // Code rates, in bit/s
    u32 configuredCodeRate() const;
    u32 encodeCodeRate() const;
    u32 proxyMinCodeRate() const;
    u32 codeRateType() const;

    // Bandwidth estimation
    bool bBweEnabled() const;
    BweMode bweMode() const;
    bool bNetworkRecoverDetect() const;
    u32 networkRecoverThreshold() const;
    bool bLossBandwidthEstimatorEnabled() const;
    u32 bwAttenuationCoefficient() const;
    u32 minLossRateThreshold() const;
    u32 maxLossRateThreshold() const;
    u32 bwAttenuationCoefficientPeriod() const;
    u32 realSendRatePeriod() const;
    u32 bwIncreateCoefficient() const;

    // Uplink FEC
    /// The packed word behind the next four accessors; 0 while bandwidth estimation is off.
    u32 fecConfig() const;
    FecMode fecMode() const;
    u32 fecGroupSize() const;
    u32 fecParityPackets() const;
    u32 fecConfigTimeout() const;
    bool bUplinkFecByLinkScore() const;
    u32 fecAckDelayThreshold() const;
    u32 fecInvalidTimesThreshold() const;
    u32 fecLinkScoreThreshold() const;

    // Audio
    AudioResendParams audioResendParams() const;
    u32 audioMultiResendCount() const;
    u32 audioMultiResendCap() const;

private:
    bool bit(u16 key, u32 index) const;
    u32 half(u16 key, bool high, u32 defaultHigh, u32 defaultLow) const;
    double ratio(u16 key) const;

    mutable std::mutex m_mutex;
    ConfigMap m_configs;
    EncodeConfigMap m_encodeConfigs;
};

}  // namespace VXMediaTrans
