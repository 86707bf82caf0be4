#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/requests/request_records.h"

namespace VXMediaTrans {

/// Builds request records and queues them for the worker threads, where `RequestHandler` runs them.
/// It has no state and never waits; any thread may call it, also from inside a host callback.
///
/// Each of the three queues keeps its own order; there is none between them, but for one joint: a
/// start of publishing goes to the transport thread and the video frames to the media-task thread,
/// and the host's frames that follow a start which has not yet run go behind it through the
/// transport thread, for the publisher drops a frame that comes before its start.
class RequestPoster {
public:
    /// Queues the arguments for the transport thread and wakes it. This is all that most requests
    /// need; the operations below add something or choose another queue.
    template <class Args>
    void post(Args args) {
        auto record = std::make_unique<QueuedRequest<Args>>();
        record->m_args = std::move(args);
        postToTransport(std::move(record));
    }

    // To the transport thread.
    void notifyChannelJoinStatus(const ChannelJoinStatusRequest& request);
    void notifyOnUiBeginStatus(const UiBeginStatusRequest& request);
    void onNetworkTypeChange(const NetworkTypeChangeRequest& request);
    void onSwitchMute(bool mute, bool fromApp);
    void onSetVPServerList(const VideoProxyListRequest& request);
    void onSetVPStatistics(const VideoProxyStatisticsRequest& request);
    void onSetStreamName(const SetStreamNameRequest& request);
    void setFlvParam(const OpenStreamRequest& request);
    void onStartFlacStream(const StartFlacStreamRequest& request);
    void closeStream(const CloseStreamRequest& request);
    void startSignalStream(const StartSignalStreamRequest& request);
    void closeSignalStream(const CloseSignalStreamRequest& request);
    void pauseDownload(const PauseDownloadRequest& request);
    void onStartPublishVideo(const StartPublishVideoRequest& request);
    /// On the transport thread, once a start of publishing has run.
    static void onStartPublishVideoDone();
    /// When the transport thread begins, with nothing queued for it.
    static void forgetStartsAhead();
    /// On the transport thread: a frame that followed a start goes on to the media-task thread.
    static void passOnFrameAfterStart(VideoFrameAfterStart& frame);
    /// On the transport thread, once a stop of a sound upload has run.
    static void onStopAudioUploadDone();
    /// On the transport thread: a frame that followed a stop goes on to the media-task thread.
    static void passOnFrameAfterStop(AudioFrameAfterStop& frame);

    // To the transport thread, from inside the module.
    void notifyAutoLowlateEvent(bool on, bool isAudio);
    void onVideoFrameLoss(u32 appId, u64 streamId, u32 firstLostFrameId, u32 nextFrameId);
    void postFlvHostIps(u64 streamId, u32 ip);
    void postP2PHostIps(u64 streamId, u64 subStreamId, u32 ip);
    void postHlsHostIps(u64 streamId, u32 ip, const std::string& host);
    void onCdnP2PAccFinished(u64 streamId);
    void onCdnP2PNotifyHttp404(u64 uid, u64 streamId, u32 cdnIp, u32 flvId, u64 baseIndex);
    void postSliceHttpStatus(u64 streamId, bool on, u32 kind);

    // To the media-task thread's next cycle. Frames are taken over, not copied; the host's audio
    // and video frames go back to it at once outside a channel, where their handlers drop them.
    void onAudioUploadData(const AudioUploadDataRequest& request);
    /// To the transport thread, as the other controls are; it knows the frames passed in before it.
    void onStopAudioUpload(const StopAudioUploadRequest& request);
    void onVideoUploadData(const VideoUploadDataRequest& request);
    void onRtmpAudioData(const RtmpAudioDataRequest& request);
    void onRtmpVideoData(const RtmpVideoDataRequest& request);
    void onRtmpAudioParam(const RtmpMediaParamRequest& request);
    void onRtmpVideoParam(const RtmpMediaParamRequest& request);
    void notifyVideoRenderEvent(const VideoRenderEventRequest& request);

    // To the next one-second tick. Dropped outside a channel, where no tick would take them.
    void onPicAddToRender(const PicAddToRenderRequest& request);
    void onVideoFrameRender(const VideoFrameRenderRequest& request);
    void onPlayDelayInfo(const PlayDelayInfoRequest& request);

private:
    static void postToTransport(std::unique_ptr<TransMessage> record);
};

}  // namespace VXMediaTrans
