#include "core/config/media_trans_config.h"

#include <limits>

#include "audio/audio_manager.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "core/state/app_id_info.h"
#include "core/state/switch_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

namespace {

using Self = MediaTransConfig;

constexpr u32 kMaxIgnoredDelayDiffMs = 999;

/// Where a setting lies in the value of an app configuration entry.
struct BitField {
    u32 m_firstBit;
    u32 m_lastBit;
    bool m_isFlag;

    u32 extract(u32 value) const {
        const u64 mask = (1ULL << (m_lastBit - m_firstBit + 1)) - 1;
        const auto bits = static_cast<u32>((value >> m_firstBit) & mask);
        return m_isFlag ? bits != 0 : bits;
    }
};

constexpr BitField number(u32 firstBit = 0, u32 lastBit = 31) {
    return {firstBit, lastBit, false};
}

constexpr BitField flag(u32 firstBit = 0, u32 lastBit = 31) {
    return {firstBit, lastBit, true};
}

void update(const char* logName, std::atomic<u32>& setting, u32 value) {
    logMessage(kLogInfo, "%s %s from %u to %u", LogTag::kConfig, logName, setting.load(), value);
    setting = value;
}

bool hasAudioReceivers() {
    const AudioManager* audio = AudioManager::instance();
    return audio != nullptr && audio->getAudioPacketHandler().getAudioReceiverCount() > 0;
}

bool isPublishingAudio() {
    const AppIdInfo& app = VideoManager::instance()->getMyAppManager().getAppIdInfo();
    return app.getStreamGroupIdBooks().isHasAudioUploadStreamGroupId();
}

}  // namespace

struct MediaTransConfig::AppConfigField {
    u32 m_key;
    BitField m_bits;
    Setting MediaTransConfig::*m_setting;
    const char* m_logName;
    u32 m_maxValue = std::numeric_limits<u32>::max();
};

/// The fields of one key are applied in this order.
constinit const MediaTransConfig::AppConfigField MediaTransConfig::kAppConfigFields[] = {
    {302, flag(), &Self::m_hardwareDecode, "updateHardwareDecode"},
    {401, flag(), &Self::m_theoryP2p, "updateTheoryP2p"},
    {402, flag(), &Self::m_switchP2p, "updateSwitchP2p"},
    {800, flag(), &Self::m_phoneRooted, "updatePhoneRooted"},
    {1021, number(), &Self::m_supportMultiCdnCfg, "updateSupportMultiCdnCfg"},
    {1100, number(0, 7), &Self::m_fixedCdnStreamNum, "updateFixedCdnStreamNum"},
    {1100, number(8, 15), &Self::m_fixedCdnStreamNum3M, "updateFixedCdnStreamNum3M"},
    {1100, number(16, 23), &Self::m_fixedCdnStreamNum4M, "updateFixedCdnStreamNum4M"},
    {1100, number(24, 31), &Self::m_fixedCdnStreamNum6M, "updateFixedCdnStreamNum6M"},
    {1101, number(0, 7), &Self::m_fixedCdnStreamNum8M, "updateFixedCdnStreamNum8M"},
    {1101, number(8, 15), &Self::m_fixedCdnStreamNum10M, "updateFixedCdnStreamNum10M"},
    {1102, number(0, 7), &Self::m_p2pStreamDepth, "updateP2PStreamDepth"},
    {1102, number(8, 23), &Self::m_muchBetterDelayMs, "updateMuchBetterDelay"},
    {1102, flag(24, 31), &Self::m_svrStreamSchedule, "updateSvrStreamSchedule"},
    {1103, number(0, 15), &Self::m_resendBufLen, "updateResendBufLen"},
    {1103, number(16, 31), &Self::m_checkCdnDataIntervalMs, "updateCheckCdnDataInterval"},
    {1104, number(8, 23), &Self::m_ignoreStreamDelayDiffMs, "updateIgnoreStreamDelayDiff",
     kMaxIgnoredDelayDiffMs},
    {1104, flag(0, 7), &Self::m_supportHybridSubscribe, "updateSupportHybridSubscribe"},
    {1105, number(0, 7), &Self::m_maxSubstreamNum, "updateMaxSubstreamNum"},
    {1105, number(8, 15), &Self::m_maxSubstreamNum4M, "updateMaxSubstreamNum4M"},
    {1105, number(16, 23), &Self::m_maxSubstreamNum6M, "updateMaxSubstreamNum6M"},
    {1105, number(24, 31), &Self::m_maxSubstreamNum8M, "updateMaxSubstreamNum8M"},
    {1110, number(0, 7), &Self::m_defaultUplinkStreamNum, "updateDefaultUplinkStreamNum"},
    {1111, number(0, 15), &Self::m_smoothPlayTimeMs, "updateSmoothPlayTime"},
    {1112, flag(), &Self::m_supportServerCycleDetect, "updateSupportServerCycleDetect"},
    {1113, flag(), &Self::m_supportCompeteSubscribe, "updateSupportCompeteSubscribe"},
    {1114, flag(), &Self::m_supportForceLink, "updateSupportForceLink"},
    {1115, number(), &Self::m_serverStampCoefficient, "updateServerStampCoefficient"},
    {1116, flag(), &Self::m_delaySwitchPublisher, "updateDelaySwitchPublisher"},
    {1117, flag(), &Self::m_supportNoFixedCdnStream, "updateSupportNoFixedCdnStream"},
    {1200, flag(), &Self::m_openVideoRenderStatics, "UpdateOpenVideoRenderStatics"},
    {1204, number(), &Self::m_preSecondSliceNum, "updatePreSecondSliceNum"},
    {1205, flag(), &Self::m_supportSubscribeColling, "updateSupportSubscribeColling"},
    {1206, flag(), &Self::m_supportMaxSeqVaild, "updateSupportMaxSeqVaild"},
    {1207, number(), &Self::m_estimateSeqNumInterval, "updateEstimateSeqNumInterval"},
    {1208, number(), &Self::m_mySeqNumInterval, "updateMySeqNumInterval"},
    {1209, number(), &Self::m_peerKickThreshold, "updatePeerKickThreshold"},
    {2000, number(), &Self::m_vodMinCacheTimeMs, "updateVodMinCacheTime"},
    {2100, number(), &Self::m_lowDelayMinBuffer, "setLowDelayMinBuffer"},
    {2101, number(), &Self::m_lowDelayRedundantBuffer, "setLowDelayRedundantBuffer"},
};

void MediaTransConfig::create() {
    if (instance() == nullptr) {
        s_instance = new MediaTransConfig;
    }
}

void MediaTransConfig::release() {
    delete s_instance.exchange(nullptr);
}

bool MediaTransConfig::applyAppConfig(u32 key, u32 value) {
    bool known = false;
    for (const AppConfigField& field : kAppConfigFields) {
        if (field.m_key != key) {
            continue;
        }
        known = true;
        Setting& setting = this->*field.m_setting;
        const u32 fieldValue = field.m_bits.extract(value);
        if (fieldValue > field.m_maxValue) {
            logMessage(kLogInfo, "%s Error! %s %u to %u", LogTag::kConfig, field.m_logName,
                       setting.load(), fieldValue);
        } else {
            update(field.m_logName, setting, fieldValue);
        }
    }
    return known;
}

void MediaTransConfig::updateServerSupportCycleCheckAndCompeteSubscribe(bool supported) {
    update("updateServerSupportCycleCheckAndCompeteSubscribe",
           m_serverSupportCycleCheckAndCompeteSubscribe, supported);
}

bool MediaTransConfig::getSupportServerCycleDetect() const {
    return m_supportServerCycleDetect != 0 && getServerSupportCycleCheckAndCompeteSubscribe();
}

bool MediaTransConfig::getSupportCompeteSubscribe() const {
    return m_supportCompeteSubscribe != 0 && getServerSupportCycleCheckAndCompeteSubscribe();
}

void MediaTransConfig::updateMediaTransMode(u32 mode) {
    update("update media trans mode", m_mediaTransMode, mode);
}

void MediaTransConfig::onMediaAutoLowlateState(bool bAudio, u8 state, u64 streamId) {
    const std::lock_guard lock(m_autoLowlateMutex);
    const u8 oldState = bAudio ? getAudioAutoLowlateState() : getVideoAutoLowlateState();
    logMessage(kLogInfo,
               "media auto lowlate state change.(%s %hhu->%hhu), streamId %llu hasNotify:%d",
               bAudio ? "audio" : "video", oldState, state, streamId, m_autoLowlateSwitched);
    if (state != oldState) {
        if (bAudio) {
            onAudioAutoLowlateState(state);
        } else {
            onVideoAutoLowlateState(state);
        }
    }
    logMessage(kLogInfo, "current media auto lowlate state.(%hhu %hhu %hhu %u)",
               getAudioAutoLowlateState(), getVideoAutoLowlateState(),
               static_cast<u8>(m_autoLowlateSwitched), m_autoLowlateIdleSince);
}

void MediaTransConfig::onAudioAutoLowlateState(u8 state) {
    m_audioAutoLowlateState = state;
    if (state == 0) {
        m_autoLowlateIdleSince = host::tickCount();
        return;
    }
    AudioManager::instance()->onAutoLowLatencySwitch();
    if (hasAudioReceivers()) {
        MediaManager::instance()->notifyAutoLowlate(true);
    }
    if (!m_autoLowlateSwitched) {
        switchMediaAutoLowlate(true, true);
    }
}

void MediaTransConfig::onVideoAutoLowlateState(u8 state) {
    m_videoAutoLowlateState = state;
    if (state != 0 && !m_autoLowlateSwitched) {
        switchMediaAutoLowlate(true, false);
    } else {
        m_autoLowlateIdleSince = host::tickCount();
    }
}

void MediaTransConfig::switchMediaAutoLowlate(bool on, bool bAudio) {
    logMessage(kLogInfo, "media manager meet media auto lowlate switch. bAudio %u (%s)", bAudio,
               on ? "normal >> lowlate" : "lowlate >> normal");
    VXUserInfo& user = *VXUserInfo::instance();
    const bool wasLowLatency = user.isLowLatency();
    user.setLowLatencyModeAuto(on);
    m_autoLowlateSwitched = on;
    const bool isLowLatency = user.isLowLatency();
    logMessage(kLogInfo, "switchMediaAutoLowlate last:%u -> current:%u", wasLowLatency,
               isLowLatency);
    if (isLowLatency != wasLowLatency) {
        MediaManager::instance()->getRequestPoster()->notifyAutoLowlateEvent(on, bAudio);
    }
}

void MediaTransConfig::checkMediaAutoLowlate(u32 now) {
    const std::lock_guard lock(m_autoLowlateMutex);
    const bool wanted = m_audioAutoLowlateState != 0 || m_videoAutoLowlateState != 0;
    if (wanted || !m_autoLowlateSwitched || m_autoLowlateIdleSince == 0) {
        return;
    }
    // The host's thread may have stamped a later time than this tick's.
    if (!seqNewer(now, m_autoLowlateIdleSince + kAutoLowlateLingerMs)) {
        return;
    }
    // A conversation keeps low latency for as long as it lasts.
    if (isPublishingAudio() && hasAudioReceivers()) {
        return;
    }
    switchMediaAutoLowlate(false, false);
    MediaManager::instance()->notifyAutoLowlate(false);
}

void MediaTransConfig::resetMediaAutoLowlateState() {
    const std::lock_guard lock(m_autoLowlateMutex);
    m_audioAutoLowlateState = 0;
    m_videoAutoLowlateState = 0;
    m_autoLowlateSwitched = false;
    m_autoLowlateIdleSince = 0;
    logMessage(kLogInfo, "reset media auto lowlate state.");
}

void MediaTransConfig::onAppBackground(bool background) {
    SwitchHandler::onAppBackground(background);
}

}  // namespace VXMediaTrans
