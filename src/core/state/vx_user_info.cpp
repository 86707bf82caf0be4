#include "core/state/vx_user_info.h"

#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

void VXUserInfo::create() {
    if (instance() == nullptr) {
        s_instance = new VXUserInfo;
    }
}

void VXUserInfo::release() {
    delete s_instance.exchange(nullptr);
}

void VXUserInfo::init(const UserInfoParams& params) {
    m_sdkVersion = params.m_sdkVersion;
    m_userType = params.m_userType;
    setPlatform(params.m_platform);

    const bool hasAppId = params.m_appIdCount != 0 && params.m_appIds != nullptr;
    const u32 appId = hasAppId ? params.m_appIds[0] : 0;
    setAppId(appId);
    if (params.m_uid != 0) {
        setUid(params.m_uid);
    }
    if (params.m_topSid != 0) {
        setTopSid(params.m_topSid);
    }
    if (params.m_subSid != 0) {
        setSubSid(params.m_subSid);
    }

    setWanIp(params.m_wanIp);
    setWanIsp(params.m_wanIsp);
    setNetState(params.m_netState);
    const bool hasAccount = !params.m_text1.empty() && !params.m_text2.empty();
    setAccountText(hasAccount ? params.m_text1 + "_" + params.m_text2 : std::string());
    setLoginMode(params.m_loginMode);
    setImsi(params.m_imsi);
    setDelayStatisticsEnabled(params.m_delayStatistics != 0);

    const bool qvsMode = VXTransMod::isQVSMode();
    if (qvsMode) {
        initQvsFields(params);
    } else if (params.m_subSid != 0) {
        setSubSid(params.m_subSid);
    }
    m_urlClientType = 0;

    logMessage(kLogInfo,
               "debug-info UserInfo: init user information uid:%llu iTopSid:%llu subsid:%llu "
               "appId %u wanip:%s wanisp:%u mode:%u playmode:%hhu starttime:%u, iAppIdSize:%d, "
               "isQVMediaBranch:%d netState %u",
               params.m_uid, params.m_topSid, params.m_subSid, appId,
               ipToBracketString(params.m_wanIp).c_str(), params.m_wanIsp, params.m_loginMode,
               getAudioPlayMode(), params.m_startTime, static_cast<int>(params.m_appIdCount),
               qvsMode, params.m_netState);
}

void VXUserInfo::initQvsFields(const UserInfoParams& params) {
    setStartTime(params.m_startTime);
    setVersionText("IOS " + std::to_string(params.m_versionMajor) + "." +
                   std::to_string(params.m_versionMinor));
    if (params.m_token != nullptr) {
        setAppToken(std::string(params.m_token, params.m_tokenLength));
        setAppTokenParam(params.m_tokenParam);
    }
    setHostWanIp(params.m_wanIp);
}

void VXUserInfo::setAppId(u32 appId) {
    logMessage(kLogInfo, "%s set appId from %u to %u", LogTag::kAppIdInfo, getAppId(), appId);
    m_appId = appId;
}

void VXUserInfo::setSubSid(u64 subSid) {
    m_subSid = subSid;
    // The video side goes by this number as its app id until the next join.
    if (VideoManager* video = VideoManager::instance()) {
        video->setAppId(static_cast<u32>(subSid));
    }
}

void VXUserInfo::setHttpUA(const std::string& userAgent) {
    logMessage(kLogInfo, "VXUserInfo setHttpUA = %s", userAgent.c_str());
    write(m_httpUA, userAgent);
}

void VXUserInfo::setAvailableDir(const std::string& directory) {
    logMessage(kLogInfo, "%s set AvailableDir from %s to %s", LogTag::kAppIdInfo,
               getAvailableDir().c_str(), directory.c_str());
    write(m_availableDir, directory);
}

void VXUserInfo::setAppToken(const std::string& token) {
    logMessage(kLogInfo, "set app token, size %u", static_cast<u32>(token.size()));
    write(m_appToken, token);
}

u32 VXUserInfo::getNetworkClass() const {
    const u32 state = m_netState;
    if (state == NetState::kWifi) {
        return kNetworkClassWifi;
    }
    const bool mobile = state >= NetState::kMobileFirst && state <= NetState::kMobileLast;
    return mobile ? kNetworkClassMobile : kNetworkClassOther;
}

u32 VXUserInfo::getEffectiveWanIp() const {
    const u32 hostWanIp = m_hostWanIp;
    return hostWanIp != 0 ? hostWanIp : getWanIp();
}

void VXUserInfo::setLoginMode(u32 mode) {
    logMessage(kLogInfo, "update login modle.(%u->%u)", getLoginMode(), mode);
    m_loginMode = mode;
}

void VXUserInfo::setLowLatencyModeAuto(bool on) {
    logMessage(kLogInfo, "setLowLatencyModeAuto from %u to %u", isLowLatencyModeAuto(), on);
    m_lowLatencyModeAuto = on;
}

bool VXUserInfo::isExtraLowLatency() const {
    return host::callback().allowsExtraLowLatency() && m_loginMode == LoginMode::kExtraLowLatency;
}

bool VXUserInfo::isLowLatencyService() const {
    return m_lowLatencyModeAuto || host::settings().isLowLatencyService();
}

void VXUserInfo::setAudioPlayMode(u8 mode) {
    logMessage(kLogInfo, "update audio play mode.(%hhu->%hhu)", getAudioPlayMode(), mode);
    m_audioPlayMode = mode;
}

void VXUserInfo::setAccelerateMode(u8 mode) {
    logMessage(kLogInfo, "%s update accelerate mode.(%hhu->%hhu)", LogTag::kAccelerate,
               getAccelerateMode(), mode);
    m_accelerateMode = mode;
}

u32 VXUserInfo::getSubStreamIndex(u64 seq) const {
    const u32 count = m_subStreamNum;
    return count == 0 ? 0 : static_cast<u32>(seq % count);
}

std::string VXUserInfo::read(const std::string& text) const {
    const std::lock_guard lock(m_mutex);
    return text;
}

void VXUserInfo::write(std::string& text, const std::string& value) {
    const std::lock_guard lock(m_mutex);
    text = value;
}

}  // namespace VXMediaTrans
