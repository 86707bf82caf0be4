#pragma once

#include <atomic>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The transport tuning values that the host and the servers may change while the module runs, and
/// the automatic low-latency switch.
///
/// Settings are written on the transport thread and read anywhere. The low-latency state is changed
/// from the host's thread and the transport thread, under a lock of its own.
class MediaTransConfig {
public:
    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null before create() and after release().
    static MediaTransConfig* instance() { return s_instance; }

    /// Applies one entry of the host's app configuration to the settings (up to four) that are
    /// packed into its value. False for a key that feeds none.
    bool applyAppConfig(u32 key, u32 value);
    /// The server's side of cycle detection and competing subscriptions.
    void updateServerSupportCycleCheckAndCompeteSubscribe(bool supported);

    u32 getResendBufLen() const { return m_resendBufLen; }
    bool getPhoneRooted() const { return m_phoneRooted != 0; }
    u32 getP2PStreamDepth() const { return m_p2pStreamDepth; }
    u32 getFixedCdnStreamNum() const { return m_fixedCdnStreamNum; }
    u32 getFixedCdnStreamNum3M() const { return m_fixedCdnStreamNum3M; }
    u32 getFixedCdnStreamNum4M() const { return m_fixedCdnStreamNum4M; }
    u32 getFixedCdnStreamNum6M() const { return m_fixedCdnStreamNum6M; }
    u32 getFixedCdnStreamNum8M() const { return m_fixedCdnStreamNum8M; }
    u32 getFixedCdnStreamNum10M() const { return m_fixedCdnStreamNum10M; }
    u32 getMaxSubstreamNum() const { return m_maxSubstreamNum; }
    u32 getMaxSubstreamNum4M() const { return m_maxSubstreamNum4M; }
    u32 getMaxSubstreamNum6M() const { return m_maxSubstreamNum6M; }
    u32 getMaxSubstreamNum8M() const { return m_maxSubstreamNum8M; }
    u32 getMuchBetterDelay() const { return m_muchBetterDelayMs; }
    bool getHardwareDecode() const { return m_hardwareDecode != 0; }
    u32 getCheckCdnDataInterval() const { return m_checkCdnDataIntervalMs; }
    u32 getIgnoreStreamDelayDiff() const { return m_ignoreStreamDelayDiffMs; }
    bool getSupportHybridSubscribe() const { return m_supportHybridSubscribe != 0; }
    u32 getSupportMultiCdnCfg() const { return m_supportMultiCdnCfg; }
    bool getSvrStreamSchedule() const { return m_svrStreamSchedule != 0; }
    u32 getDefaultUplinkStreamNum() const { return m_defaultUplinkStreamNum; }
    u32 getSmoothPlayTime() const { return m_smoothPlayTimeMs; }
    bool getTheoryP2p() const { return m_theoryP2p != 0; }
    bool getSwitchP2p() const { return m_switchP2p != 0; }
    bool getSupportForceLink() const { return m_supportForceLink != 0; }
    bool getServerSupportCycleCheckAndCompeteSubscribe() const {
        return m_serverSupportCycleCheckAndCompeteSubscribe != 0;
    }
    bool getDelaySwitchPublisher() const { return m_delaySwitchPublisher != 0; }
    bool getSupportNoFixedCdnStream() const { return m_supportNoFixedCdnStream != 0; }
    bool getOpenVideoRenderStatics() const { return m_openVideoRenderStatics != 0; }
    u32 getPreSecondSliceNum() const { return m_preSecondSliceNum; }
    bool getSupportSubscribeColling() const { return m_supportSubscribeColling != 0; }
    bool getSupportMaxSeqVaild() const { return m_supportMaxSeqVaild != 0; }
    u32 getEstimateSeqNumInterval() const { return m_estimateSeqNumInterval; }
    u32 getMySeqNumInterval() const { return m_mySeqNumInterval; }
    u32 getPeerKickThreshold() const { return m_peerKickThreshold; }
    u32 getLowDelayMinBuffer() const { return m_lowDelayMinBuffer; }
    u32 getLowDelayRedundantBuffer() const { return m_lowDelayRedundantBuffer; }
    /// These two need both the host's and the server's consent.
    bool getSupportServerCycleDetect() const;
    bool getSupportCompeteSubscribe() const;

    void updateMediaTransMode(u32 mode);
    u32 getMediaTransMode() const { return m_mediaTransMode; }
    bool isMediaTransModeOne() const { return m_mediaTransMode == 1; }

    /// The host says whether a stream wants low latency. A non-zero state turns the automatic mode
    /// on at once; it goes off again 5 s after both media are back at 0.
    void onMediaAutoLowlateState(bool bAudio, u8 state, u64 streamId);
    /// Once a second.
    void checkMediaAutoLowlate(u32 now);
    /// Forgets the state without telling anyone.
    void resetMediaAutoLowlateState();
    u8 getAudioAutoLowlateState() const { return m_audioAutoLowlateState; }
    u8 getVideoAutoLowlateState() const { return m_videoAutoLowlateState; }

    void onTransportCycle(u32 now) { m_lastTransportCycleTime = now; }
    void onAppBackground(bool background);

private:
    using Setting = std::atomic<u32>;
    struct AppConfigField;

    static constexpr u32 kDefaultMediaTransMode = 2;
    static constexpr u32 kAutoLowlateLingerMs = 5000;

    void onAudioAutoLowlateState(u8 state);
    void onVideoAutoLowlateState(u8 state);
    void switchMediaAutoLowlate(bool on, bool bAudio);

    static const AppConfigField kAppConfigFields[];
    static inline std::atomic<MediaTransConfig*> s_instance = nullptr;

    u32 m_lastTransportCycleTime = 0;
    Setting m_mediaTransMode = kDefaultMediaTransMode;

    std::mutex m_autoLowlateMutex;
    std::atomic<u8> m_audioAutoLowlateState = 0;
    std::atomic<u8> m_videoAutoLowlateState = 0;
    bool m_autoLowlateSwitched = false;
    u32 m_autoLowlateIdleSince = 0;  ///< 0 while no report has started the way back.

    Setting m_resendBufLen = 2500;
    Setting m_phoneRooted = 0;
    Setting m_p2pStreamDepth = 2;
    Setting m_fixedCdnStreamNum = 8;
    Setting m_fixedCdnStreamNum3M = 9;
    Setting m_fixedCdnStreamNum4M = 10;
    Setting m_fixedCdnStreamNum6M = 11;
    Setting m_fixedCdnStreamNum8M = 12;
    Setting m_fixedCdnStreamNum10M = 13;
    Setting m_maxSubstreamNum = 16;
    Setting m_maxSubstreamNum4M = 16;
    Setting m_maxSubstreamNum6M = 16;
    Setting m_maxSubstreamNum8M = 16;
    Setting m_muchBetterDelayMs = 100;
    Setting m_hardwareDecode = 0;
    Setting m_checkCdnDataIntervalMs = 4000;
    Setting m_ignoreStreamDelayDiffMs = 100;
    Setting m_supportHybridSubscribe = 0;
    Setting m_supportMultiCdnCfg = 0;
    Setting m_svrStreamSchedule = 0;
    Setting m_defaultUplinkStreamNum = 5;
    Setting m_smoothPlayTimeMs = 5000;
    Setting m_theoryP2p = 0;
    Setting m_switchP2p = 0;
    Setting m_supportServerCycleDetect = 0;
    Setting m_supportCompeteSubscribe = 0;
    Setting m_supportForceLink = 0;
    Setting m_serverStampCoefficient = 8;
    Setting m_serverSupportCycleCheckAndCompeteSubscribe = 0;
    Setting m_delaySwitchPublisher = 0;
    Setting m_supportNoFixedCdnStream = 0;
    Setting m_openVideoRenderStatics = 1;
    Setting m_preSecondSliceNum = 125;
    Setting m_supportSubscribeColling = 0;
    Setting m_supportMaxSeqVaild = 0;
    Setting m_estimateSeqNumInterval = 750;
    Setting m_mySeqNumInterval = 250;
    Setting m_peerKickThreshold = 20;
    Setting m_vodMinCacheTimeMs = 500;
    Setting m_lowDelayMinBuffer = 0;
    Setting m_lowDelayRedundantBuffer = 0;
};

}  // namespace VXMediaTrans
