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
class AudioProxyDetect;
class AudioPullPlay;
class AudioPacketHandler;
class AudioStatHolder;
class AudioTrackSwitcher;
class AudioTokenManager;
class AudioUploader;
class MultiAudioSyncer;
class RttEstimator;
struct AudioFrameRequest;
struct PSetMediaParam;
struct PSetMultiResendParams;
struct PStreamDataAck3;
struct RsFecParams;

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
    AudioTokenManager& getAudioTokenManager() const { return *m_tokenManager; }
    /// Of the downlink.
    RttEstimator& getRttEstimator() const { return *m_rttEstimator; }
    AudioConfigManager& getAudioConfigManager() const { return *m_configManager; }
    AudioPacketHandler& getAudioPacketHandler() const { return *m_packetHandler; }
    AudioTrackSwitcher& getAudioTrackSwitcher() const { return *m_trackSwitcher; }
    MultiAudioSyncer& getMultiAudioSyncer() const { return *m_multiAudioSyncer; }
    /// Transport thread only.
    AudioProxyDetect& getAudioProxyDetect() const { return *m_proxyDetect; }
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

    // Published streams. An operation on a stream without an uploader does nothing.
    /// Keeps an uploader that exists.
    void createAudioUploader(u64 streamId);
    /// Stops and deletes it.
    void stopAudioUploader(u64 streamId);
    bool hasUploadingStream() const;
    void startAudioUpload(u64 streamId);
    /// The frames that the host passed in before the stop are dropped, should they follow it.
    void stopAudioUpload(u64 streamId, u64 framesBefore);
    /// Data that no uploader takes stays in the record.
    void pushAudioFrame(AudioFrameRequest& frame);
    void onStreamDataAck3(u64 streamId, const PStreamDataAck3& ack, u32 now, bool hasBitmaps);
    void sendStreamNotify(u64 streamId);
    void sendAllStreamNotify();
    /// Asks the proxy for FEC on the stream, in whichever direction it goes.
    void setFecControl(u64 streamId);
    void setStreamRsFecParam(u64 streamId, const RsFecParams& params);

    // The servers' settings, for the uploaders that exist now
    void setRsFecParam(const RsFecParams& params);
    void setUploadFecParam(u32 word);
    void setUploadPrepareParam(u8 otherCodecFrames, u8 listedCodecFrames, u8 ftMode);
    void setUploadCheckSum(bool on);
    void setFrameKeyFlag(bool on);
    void setVideoProxyResendParam(u32 maxResendTimes, u32 minIntervalMs, u32 intervalMs,
                                  bool pureAudio);
    /// Null restores the defaults.
    void setNonMergeLinkUploadParam(const PSetMediaParam* message);
    void setMergeLinkUploadParam(const PSetMediaParam& message);
    void setMultiResendParam(const PSetMultiResendParams& message);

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

    /// False when the stream has no uploader.
    template <class Action>
    bool withUploader(u64 streamId, Action action);
    template <class Action>
    void forEachUploader(Action action);
    void tickUploaders(u32 tick, u32 now);
    void cycleUploaders(u32 now);
    void stopAllUploaders();

    static inline std::atomic<AudioManager*> s_instance = nullptr;

    const std::unique_ptr<AudioStatHolder> m_statHolder;
    const std::unique_ptr<AudioTokenManager> m_tokenManager;
    const std::unique_ptr<RttEstimator> m_rttEstimator;
    const std::unique_ptr<AudioConfigManager> m_configManager;
    const std::unique_ptr<AudioPacketHandler> m_packetHandler;

    const std::unique_ptr<MultiAudioSyncer> m_multiAudioSyncer;

    const std::unique_ptr<AudioProxyDetect> m_proxyDetect;

    const std::unique_ptr<AudioPullPlay> m_pullPlay;
    const std::unique_ptr<AudioDecodedFrameMgr> m_decodedFrames;
    const std::unique_ptr<AudioDisableUserList> m_disabledUsers;

    const std::unique_ptr<AudioTrackSwitcher> m_trackSwitcher;

    mutable std::mutex m_uploaderLock;
    std::map<u64, std::unique_ptr<AudioUploader>> m_uploaders;
};

}  // namespace VXMediaTrans
