#pragma once

#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Values of the login mode. Every mode but the normal one selects low latency.
struct LoginMode {
    static constexpr u32 kNormal = 0;
    static constexpr u32 kLowLatency = 1;
    static constexpr u32 kExtraLowLatency = 3;
};

/// Values of the host's network state that the module tells apart.
struct NetState {
    static constexpr u32 kWifi = 0;
    static constexpr u32 kDisconnected = 2;
    static constexpr u32 kMobileFirst = 3;  ///< 3 to 5 are the mobile networks.
    static constexpr u32 kMobileLast = 5;
    static constexpr u32 kUnknown = 127;
};

/// The argument of IUserInfo::init. The module copies what it needs during the call.
struct UserInfoParams {
    u32 m_reserved0 = 0;
    const u32* m_appIds = nullptr;  ///< m_appIdCount app ids; the first becomes the current one.
    const char* m_token = nullptr;  ///< m_tokenLength bytes, or null. Read in QVS mode only.
    u32 m_tokenParam = 0;
    u64 m_uid = 0;     ///< 0 keeps the present user id.
    u64 m_topSid = 0;  ///< The channel; 0 keeps the present one.
    u64 m_subSid = 0;  ///< The sub-channel; 0 keeps the present one.
    u32 m_wanIp = 0;
    u32 m_wanIsp = 0;
    u32 m_reserved1[3] = {};
    u32 m_loginMode = LoginMode::kNormal;
    u32 m_startTime = 0;  ///< On the host's clock; 0 is "not known". Read in QVS mode only.
    u32 m_netState = NetState::kWifi;
    u64 m_imsi = 0;
    u32 m_tokenLength = 0;
    u32 m_appIdCount = 0;
    u32 m_sdkVersion = 0;  ///< The host application's own version number.
    u32 m_versionMajor = 0;
    u32 m_versionMinor = 0;
    std::string m_text1;  ///< With m_text2, names the client in statistics as "text1_text2".
    std::string m_text2;
    std::string m_text3;
    u8 m_reserved2[16] = {};
    u32 m_userType = 0;
    std::string m_platform;
    u8 m_delayStatistics = 0;  ///< Non-zero turns the stream delay statistics on.
};

/// Who the local user is and in what situation the module runs.
///
/// The module owns the record from `init` to `uninit`. A host fills it once with init(), before it
/// joins a channel, and later changes single values. Any thread may call any operation.
class IUserInfo {
public:
    virtual ~IUserInfo() = default;

    virtual void setAppId(u32 appId) = 0;
    /// Kept for the host alone; the module does not read it.
    virtual void setExtraId(u64 extraId) = 0;
    virtual void setTopSid(u64 topSid) = 0;
    /// Inside a channel, change the sub-channel by request instead.
    virtual void setSubSid(u64 subSid) = 0;
    /// The public address as the host knows it; preferred to the one that a proxy reports.
    virtual void setHostWanIp(u32 ip) = 0;
    /// The public address as the servers see it; every video proxy login overwrites it.
    virtual void setWanIp(u32 ip) = 0;
    virtual void setWanIsp(u32 isp) = 0;
    /// See NetState.
    virtual void setNetState(u32 netState) = 0;
    /// Copied into audio proxy fetches.
    virtual void setAudioFetchParam(u32 param) = 0;
    /// Fills the record in one step.
    virtual void init(const UserInfoParams& params) = 0;
    virtual void setAppBackground(bool background) = 0;
    /// Copied into the audio statistics.
    virtual void setAudioReportFlag(bool flag) = 0;
    virtual void setStartTime(u32 timeMs) = 0;
    /// The bytes that logins present to the proxies. They are never logged.
    virtual void setAppToken(const std::string& token) = 0;
    /// See LoginMode.
    virtual void setLoginMode(u32 mode) = 0;
    virtual void setAppTokenParam(u32 param) = 0;
    /// Kept for the host alone; the module does not read it.
    virtual void setExtraText(const std::string& text) = 0;
    /// Names the application in logins and in the HTTP user agent.
    virtual void setAppName(const std::string& name) = 0;
    /// The HTTP user agent; while it is empty the module makes its own.
    virtual void setHttpUA(const std::string& userAgent) = 0;
    virtual void setSimCardType(const std::string& type) = 0;
    virtual void setUserWanIpText(const std::string& ip) = 0;
    /// Copied into proxy logins.
    virtual void setLoginText(const std::string& text) = 0;
    /// A directory that the module may write its caches to.
    virtual void setAvailableDir(const std::string& directory) = 0;
    virtual void setPlatform(const std::string& platform) = 0;
    virtual void setDelayStatisticsEnabled(bool enabled) = 0;

    virtual u8 getAudioPlayMode() const = 0;
    virtual u64 getImsi() const = 0;
    virtual u64 getExtraId() const = 0;
    virtual u64 getUid() const = 0;
    virtual u64 getTopSid() const = 0;
    virtual u64 getSubSid() const = 0;
    virtual u32 getNetState() const = 0;
    virtual u32 getAudioFetchParam() const = 0;
    virtual u32 getHostWanIp() const = 0;
    virtual u32 getWanIp() const = 0;
    virtual u32 getLoginMode() const = 0;
    /// The host application's version, as given to init().
    virtual u32 getSdkVersion() const = 0;
    /// The version that the module itself reports to the servers.
    virtual u32 getTransVersion() const = 0;
    virtual u32 getAppTokenParam() const = 0;
    virtual u32 getAppId() const = 0;
    virtual std::string getExtraText() const = 0;
    virtual std::string getAppName() const = 0;
    virtual std::string getHttpUA() const = 0;
    /// "vxsdk-" followed by the app name.
    virtual std::string getSdkName() const = 0;
    virtual std::string getSimCardType() const = 0;
    virtual std::string getUserWanIpText() const = 0;
    virtual std::string getLoginText() const = 0;
    virtual std::string getAppToken() const = 0;
    virtual std::string getAvailableDir() const = 0;
    virtual u32 getUserType() const = 0;
    virtual std::string getPlatform() const = 0;
    virtual bool isDelayStatisticsEnabled() const = 0;
    virtual u8 getAccelerateMode() const = 0;
};

}  // namespace VXMediaTrans
