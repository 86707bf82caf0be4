#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <vxmediatrans/requests/video_play.h>
#include <vxmediatrans/requests/video_publish.h>

namespace VXMediaTrans {

class AudienceStreamConfig;
class ChannelMetaDataManager;
class StreamManager;
class VideoAppManager;
struct VideoFrameLoss;
struct VideoFrameRequest;

/// The entry to the video side for requests, messages and ticks. It owns the one app root, checks
/// that a call is meant for the user's app, and passes it to the component concerned.
///
/// It has no state to guard. Operations run on the transport thread unless they say otherwise.
class VideoManager {
public:
    /// The kind of statistics message that carries video statistics.
    static constexpr u32 kVideoStaticsKind = 4;

    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null until create() returns, and after release().
    static VideoManager* instance() { return s_instance; }

    VideoAppManager& getMyAppManager() const { return *m_appManager; }
    /// Null, with a log line, for any app but the user's.
    VideoAppManager* getAppManager(u32 appId) const;
    /// Null for an unknown stream or another app. Transport thread only.
    StreamManager* getStreamManager(u32 appId, u64 streamId) const;
    AudienceStreamConfig& getAudienceStreamConfig() const { return *m_audienceStreamConfig; }
    ChannelMetaDataManager& getChannelMetaDataManager() const { return *m_channelMetaDataManager; }

    void onTimer(u32 tick, u32 now);
    /// On the media-task thread.
    void onMediaTaskCycle(u32 now);

    // The channel.
    /// Starts from a clean slate in the user's sub-channel.
    void restartApp();
    void onLeaveChannel();
    void reset();
    void startVideoManager(bool fetchProxies);
    void stopVideoManager(bool stopLinks);
    void prepareReopen();
    /// On any thread.
    void setAppId(u32 appId);
    void changeChannelId(u32 channelId);
    void requestApToken();
    void onLoginProxySuccess(u64 streamId, u32 linkId);

    // The device.
    void onAppBackground(bool toBackground);
    void onNetworkChange();
    /// Takes the signal strength in dBm plus 200.
    void onWifiRssi(u32 shiftedRssi);
    void onUpnpPortMapResult(u16 localPort, u16 mappedPort, u64 streamId);

    // Publishing.
    void onStartPublishVideo(const StartPublishVideoRequest& request);
    void onStopPublishVideo(const StopPublishVideoRequest& request);
    /// Gives the stream up for good: its publisher, its uploader, its logins and its books entry.
    void onLeaveAnchorRole(const LeaveAnchorRoleRequest& request);
    /// On the media-task thread. Data that no publisher takes stays in the record and goes with it.
    void onVideoUploadData(VideoFrameRequest& frame);
    void onUpdateEncoderInfo(const UpdateEncoderInfoRequest& request);
    void onVideoCaptureInfo(const VideoCaptureInfoRequest& request);
    void onNotifyRtmpStream(const NotifyRtmpStreamRequest& request);
    void onStartVideoRecord(const StartVideoRecordRequest& request);
    void onStopVideoRecord(const StopVideoRecordRequest& request);
    void setMyExtraMetaData(const std::map<u8, u32>& metaData);
    void setMyExtraBroadcastData(const std::map<u32, u32>& numbers,
                                 const std::map<u32, std::string>& texts);
    void onCodeRateControlChange();
    void onLinkMicChange();
    void sendNotifyCurrentStream(u64 streamId);
    void onMultiLinkChange();

    // Viewing.
    void onSubscribeStream(const SubscribeStreamRequest& request);
    void onEnterOrLeaveStream(const EnterOrLeaveStreamRequest& request);
    void onChangeCodeRate(const ChangeCodeRateRequest& request);
    void onVideoStatus(const VideoStatusRequest& request);
    void onVideoFrameLoss(const VideoFrameLoss& loss);
    void onViewPlayEvent(u32 appId, u32 happenTime);
    /// On the host's thread.
    void onSetDecodeDelay(u32 appId, u32 delayMs);
    void onPicAddToRender(const PicAddToRenderRequest::Entry& entry);
    void onVideoFrameRender(const VideoFrameRenderRequest::Entry& entry);
    /// On the media-task thread.
    void notifyVideoRenderEvent(const VideoRenderEventRequest::Entry& entry);
    void onCodecChange();
    void switchToLowLatency(bool on);
    void enableFastHighQualityMode(bool on);
    /// Switches the mode off in every stream, unless the configuration still asks for it.
    void disableFastHighQualityMode();

    /// Sends a packed statistics message over the local signal link while that is alive, else
    /// hands it to the host for its own signal channel.
    void sendMediaStaticsViaSig(u32 kind, u32 uri, const std::string& packet);
    void sendMediaStaticsViaSig(u32 uri, const std::string& packet);

private:
    VideoManager();
    ~VideoManager();

    void sendStaticsWhenLeave();
    void leavePresenterGroups(u32 appId, u64 streamId);

    static inline std::atomic<VideoManager*> s_instance = nullptr;

    std::unique_ptr<AudienceStreamConfig> m_audienceStreamConfig;
    std::unique_ptr<ChannelMetaDataManager> m_channelMetaDataManager;
    std::unique_ptr<VideoAppManager> m_appManager;
};

}  // namespace VXMediaTrans
