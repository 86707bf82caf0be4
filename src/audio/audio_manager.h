#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AudioConfigManager;
class AudioDecodedFrameMgr;
class AudioDisableUserList;
class AudioPullPlay;
class AudioPacketHandler;
class AudioStatHolder;
class AudioTrackSwitcher;
class MultiAudioSyncer;
class RttEstimator;

/// The root of the audio side. It owns the long-lived audio objects and one uploader for each
/// published stream, and relays ticks and channel events to them in a fixed order.
///
/// The members guard themselves, and any thread may use their accessors. The uploaders have no
/// locks: every call into one goes through this class, under `m_uploaderLock`.
class AudioManager {
public:
    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null before the end of create() and after release().
    static AudioManager* instance() { return s_instance; }

    AudioStatHolder& getAudioStatHolder() const { return *m_statHolder; }
    /// Of the downlink.
    RttEstimator& getRttEstimator() const { return *m_rttEstimator; }
    AudioConfigManager& getAudioConfigManager() const { return *m_configManager; }
    AudioPacketHandler& getAudioPacketHandler() const { return *m_packetHandler; }
    AudioTrackSwitcher& getAudioTrackSwitcher() const { return *m_trackSwitcher; }
    MultiAudioSyncer& getMultiAudioSyncer() const { return *m_multiAudioSyncer; }
    AudioPullPlay& getAudioPullPlay() const { return *m_pullPlay; }
    AudioDecodedFrameMgr& getAudioDecodedFrameMgr() const { return *m_decodedFrames; }
    AudioDisableUserList& getAudioDisableUserList() const { return *m_disabledUsers; }

    // The channel, on the transport thread
    void onJoinChannel();
    void onLeaveChannel();
    void onStartMedia();
    void stop();
    void onTimer(u32 tick, u32 now);
    void onAppBackground(bool background);
    void onAutoLowLatencySwitch();
    void onAutoLowLatencyEvent(bool on);
    void enableFastHighQualityMode(bool enable);

    /// On the media-task thread.
    void onMediaCycle(u32 now);

    // Received audio
    void clearAudioReceivers();
    /// `fromApp` is false for an interruption by the system.
    void switchAudioMute(bool mute, bool fromApp, u32 stamp);
    void setReceiverValue(u32 value);

private:
    AudioManager();
    ~AudioManager();

    void checkAudioPlayMode();
    void sendLeaveStatics();

    static inline std::atomic<AudioManager*> s_instance = nullptr;

    const std::unique_ptr<AudioStatHolder> m_statHolder;
    const std::unique_ptr<RttEstimator> m_rttEstimator;
    const std::unique_ptr<AudioConfigManager> m_configManager;
    const std::unique_ptr<AudioPacketHandler> m_packetHandler;

    const std::unique_ptr<MultiAudioSyncer> m_multiAudioSyncer;

    // TODO(probing): own an AudioProxyDetect (getAudioProxyDetect).

    const std::unique_ptr<AudioPullPlay> m_pullPlay;
    const std::unique_ptr<AudioDecodedFrameMgr> m_decodedFrames;
    const std::unique_ptr<AudioDisableUserList> m_disabledUsers;

    const std::unique_ptr<AudioTrackSwitcher> m_trackSwitcher;
};

}  // namespace VXMediaTrans
