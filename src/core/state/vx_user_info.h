#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <vxmediatrans/user_info.h>

namespace VXMediaTrans {

/// The process-wide record of the local user, the channel and the situation the module runs in.
///
/// Every thread uses it, some for each packet, so numbers are atomics and only the texts share a
/// lock. Nothing is called while that lock is held.
class VXUserInfo final : public IUserInfo {
public:
    static constexpr u32 kTransVersion = 30000002;

    /// Results of getNetworkClass().
    static constexpr u32 kNetworkClassOther = 0;
    static constexpr u32 kNetworkClassWifi = 1;
    static constexpr u32 kNetworkClassMobile = 2;

    /// Makes the record unless it exists.
    static void create();
    static void release();
    /// Null before create() and after release().
    static VXUserInfo* instance() { return s_instance; }

    void init(const UserInfoParams& params) override;

    // Identity.
    void setUid(u64 uid) { m_uid = uid; }
    u64 getUid() const override { return m_uid; }
    void setAppId(u32 appId) override;
    u32 getAppId() const override { return m_appId; }
    void setTopSid(u64 topSid) override { m_topSid = topSid; }
    u64 getTopSid() const override { return m_topSid; }
    void setSubSid(u64 subSid) override;
    u64 getSubSid() const override { return m_subSid; }
    void setExtraId(u64 extraId) override { m_extraId = extraId; }
    u64 getExtraId() const override { return m_extraId; }
    void setImsi(u64 imsi) { m_imsi = imsi; }
    u64 getImsi() const override { return m_imsi; }
    u32 getUserType() const override { return m_userType; }
    void setBroadcastChannelId(u32 channelId) { m_broadcastChannelId = channelId; }
    u32 getBroadcastChannelId() const { return m_broadcastChannelId; }
    void setChannelJoined(bool joined) { m_channelJoined = joined; }
    bool isChannelJoined() const { return m_channelJoined; }

    // The application.
    u32 getSdkVersion() const override { return m_sdkVersion; }
    u32 getTransVersion() const override { return kTransVersion; }
    void setAppName(const std::string& name) override { write(m_appName, name); }
    std::string getAppName() const override { return read(m_appName); }
    std::string getSdkName() const override { return "vxsdk-" + getAppName(); }
    void setHttpUA(const std::string& userAgent) override;
    std::string getHttpUA() const override { return read(m_httpUA); }
    void setPlatform(const std::string& platform) override { write(m_platform, platform); }
    std::string getPlatform() const override { return read(m_platform); }
    void setAccountText(const std::string& text) { write(m_accountText, text); }
    std::string getAccountText() const { return read(m_accountText); }
    void setVersionText(const std::string& text) { write(m_versionText, text); }
    std::string getVersionText() const { return read(m_versionText); }
    void setExtraText(const std::string& text) override { write(m_extraText, text); }
    std::string getExtraText() const override { return read(m_extraText); }
    void setAvailableDir(const std::string& directory) override;
    std::string getAvailableDir() const override { return read(m_availableDir); }
    void setSignalPort(u16 port) { m_signalPort = port; }
    u16 getSignalPort() const { return m_signalPort; }
    void setStartTime(u32 timeMs) override { m_startTime = timeMs; }
    u32 getStartTime() const { return m_startTime; }
    void setAppBackground(bool background) override { m_appBackground = background; }
    bool isAppBackground() const { return m_appBackground; }

    // What logins and proxy fetches carry.
    void setAppToken(const std::string& token) override;
    std::string getAppToken() const override { return read(m_appToken); }
    void setAppTokenParam(u32 param) override { m_appTokenParam = param; }
    u32 getAppTokenParam() const override { return m_appTokenParam; }
    void setLoginText(const std::string& text) override { write(m_loginText, text); }
    std::string getLoginText() const override { return read(m_loginText); }
    void setAudioFetchParam(u32 param) override { m_audioFetchParam = param; }
    u32 getAudioFetchParam() const override { return m_audioFetchParam; }
    void setAudioProxyParam(u32 param) { m_audioProxyParam = param; }
    u32 getAudioProxyParam() const { return m_audioProxyParam; }
    void setAudioLoginParam(u32 param) { m_audioLoginParam = param; }
    u32 getAudioLoginParam() const { return m_audioLoginParam; }

    // The network.
    void setNetState(u32 netState) override { m_netState = netState; }
    u32 getNetState() const override { return m_netState; }
    u32 getNetworkClass() const;
    void setSimCardType(const std::string& type) override { write(m_simCardType, type); }
    std::string getSimCardType() const override { return read(m_simCardType); }
    void setHostWanIp(u32 ip) override { m_hostWanIp = ip; }
    u32 getHostWanIp() const override { return m_hostWanIp; }
    void setWanIp(u32 ip) override { m_wanIp = ip; }
    u32 getWanIp() const override { return m_wanIp; }
    /// The host's address if it gave one, else the one that the video proxy saw.
    u32 getEffectiveWanIp() const;
    void setUserWanIpText(const std::string& ip) override { write(m_userWanIpText, ip); }
    std::string getUserWanIpText() const override { return read(m_userWanIpText); }
    void setCellularHandle(u64 handle) { m_cellularHandle = handle; }
    u64 getCellularHandle() const { return m_cellularHandle; }
    void setWanPort(u16 port) { m_wanPort = port; }
    u16 getWanPort() const { return m_wanPort; }
    void setWanIsp(u32 isp) override { m_wanIsp = isp; }
    u32 getWanIsp() const { return m_wanIsp; }
    /// Whether the proxy's login answer showed another public address than the effective one.
    void setVideoWanIpChanged(bool changed) { m_videoWanIpChanged = changed; }
    bool isVideoWanIpChanged() const { return m_videoWanIpChanged; }
    void setAudioWanIpChanged(bool changed) { m_audioWanIpChanged = changed; }
    bool isAudioWanIpChanged() const { return m_audioWanIpChanged; }

    // Latency: low by the host's login mode, or by the module's own automatic switch.
    void setLoginMode(u32 mode) override;
    u32 getLoginMode() const override { return m_loginMode; }
    void setLowLatencyModeAuto(bool on);
    bool isLowLatencyModeAuto() const { return m_lowLatencyModeAuto; }
    bool isLowLatency() const { return isLowLatencyLoginMode() || m_lowLatencyModeAuto; }
    bool isLowLatencyLoginMode() const { return m_loginMode != LoginMode::kNormal; }
    bool isAutoLowLatencyOnly() const { return !isLowLatencyLoginMode() && m_lowLatencyModeAuto; }
    /// Asks the host.
    bool isExtraLowLatency() const;
    /// Asks the host, unless the automatic mode is on.
    bool isLowLatencyService() const;

    // Media switches.
    void setAudioPlayMode(u8 mode);
    u8 getAudioPlayMode() const override { return m_audioPlayMode; }
    void setAccelerateMode(u8 mode);
    u8 getAccelerateMode() const override { return m_accelerateMode; }
    void setUploadFlag(bool flag) { m_uploadFlag = flag; }
    bool getUploadFlag() const { return m_uploadFlag; }
    /// While it is off, the downlinks ignore the user's own stream.
    void setEchoStreamEnabled(bool enabled) { m_echoStreamEnabled = enabled; }
    bool isEchoStreamEnabled() const { return m_echoStreamEnabled; }
    void setPlayDelayOffset(u32 offset) { m_playDelayOffset = offset; }
    u32 getPlayDelayOffset() const { return m_playDelayOffset; }
    /// Bit 0 dumps received audio to a file.
    void setDumpFlags(u32 flags) { m_dumpFlags = flags; }
    u32 getDumpFlags() const { return m_dumpFlags; }

    // Peer-to-peer sub-streams. With a count of 0 every index is 0.
    void setSubStreamNum(u32 count) { m_subStreamNum = count; }
    u32 getSubStreamNum() const { return m_subStreamNum; }
    u32 getSubStreamIndex(u64 seq) const;
    /// Video sequence numbers go up by two.
    u32 getVideoSubStreamIndex(u32 seq) const { return getSubStreamIndex(seq / 2); }
    /// The "t" parameter of slice URLs.
    u32 getUrlClientType() const { return m_urlClientType; }

    // Values that only reports read; the host's five are named after their report keys.
    void setDelayStatisticsEnabled(bool enabled) override { m_delayStatisticsEnabled = enabled; }
    bool isDelayStatisticsEnabled() const override { return m_delayStatisticsEnabled; }
    void setAudioReportFlag(bool flag) override { m_audioReportFlag = flag; }
    bool getAudioReportFlag() const { return m_audioReportFlag; }
    void setHostReport221(u32 value) { m_hostReport221 = value; }
    u32 getHostReport221() const { return m_hostReport221; }
    void setHostReport222(u32 value) { m_hostReport222 = value; }
    u32 getHostReport222() const { return m_hostReport222; }
    void setHostReport223(u8 value) { m_hostReport223 = value; }
    u8 getHostReport223() const { return m_hostReport223; }
    void setHostReport224(u32 value) { m_hostReport224 = value; }
    u32 getHostReport224() const { return m_hostReport224; }
    void setHostReport225(u8 value) { m_hostReport225 = value; }
    u8 getHostReport225() const { return m_hostReport225; }

private:
    static constexpr u32 kDefaultSubStreamNum = 16;
    static constexpr u32 kUrlClientTypeBeforeInit = 4;

    void initQvsFields(const UserInfoParams& params);
    std::string read(const std::string& text) const;
    void write(std::string& text, const std::string& value);

    static inline std::atomic<VXUserInfo*> s_instance = nullptr;

    std::atomic<u64> m_uid = 0;
    std::atomic<u64> m_extraId = 0;
    std::atomic<u64> m_topSid = 0;
    std::atomic<u64> m_subSid = 0;
    std::atomic<u64> m_imsi = 0;
    std::atomic<u32> m_appId = 0;
    std::atomic<u32> m_userType = 0;
    std::atomic<u32> m_broadcastChannelId = 0;
    std::atomic<bool> m_channelJoined = false;

    std::atomic<u32> m_sdkVersion = 0;
    std::atomic<u32> m_startTime = 0;
    std::atomic<u16> m_signalPort = 0;
    std::atomic<bool> m_appBackground = false;

    std::atomic<u32> m_appTokenParam = 0;
    std::atomic<u32> m_audioFetchParam = 0;
    std::atomic<u32> m_audioProxyParam = 0;
    std::atomic<u32> m_audioLoginParam = 0;

    std::atomic<u32> m_netState = NetState::kUnknown;
    std::atomic<u32> m_hostWanIp = 0;
    std::atomic<u32> m_wanIp = 0;
    std::atomic<u32> m_wanIsp = 0;
    std::atomic<u64> m_cellularHandle = 0;
    std::atomic<u16> m_wanPort = 0;
    std::atomic<bool> m_videoWanIpChanged = false;
    std::atomic<bool> m_audioWanIpChanged = false;

    std::atomic<u32> m_loginMode = LoginMode::kNormal;
    std::atomic<bool> m_lowLatencyModeAuto = false;

    std::atomic<u8> m_audioPlayMode = 0;
    std::atomic<u8> m_accelerateMode = 0;
    std::atomic<bool> m_uploadFlag = true;
    std::atomic<bool> m_echoStreamEnabled = true;
    std::atomic<u32> m_playDelayOffset = 0;
    std::atomic<u32> m_dumpFlags = 0;
    std::atomic<u32> m_subStreamNum = kDefaultSubStreamNum;
    std::atomic<u32> m_urlClientType = kUrlClientTypeBeforeInit;

    std::atomic<bool> m_delayStatisticsEnabled = false;
    std::atomic<bool> m_audioReportFlag = false;
    std::atomic<u32> m_hostReport221 = 0;
    std::atomic<u32> m_hostReport222 = 0;
    std::atomic<u8> m_hostReport223 = 0;
    std::atomic<u32> m_hostReport224 = 0;
    std::atomic<u8> m_hostReport225 = 0;

    mutable std::mutex m_mutex;
    std::string m_loginText;
    std::string m_accountText;
    std::string m_versionText;
    std::string m_appToken;
    std::string m_extraText;
    std::string m_appName;
    std::string m_simCardType;
    std::string m_userWanIpText;
    std::string m_httpUA;
    std::string m_availableDir;
    std::string m_platform;
};

}  // namespace VXMediaTrans
