/*
 * Turns calls from the host and from inside the module into records and puts each on one of three
 * queues: the transport thread's, its one-second tick's or the media-task thread's. Records for
 * the last two come from pools. Host memory is adopted as soon as a frame arrives, so each later
 * path either hands the frame on or releases it. Two atomic counters are the only shared state.
 * `g_aheadOfFrames` sends frames through the transport thread while a start or stop is pending
 * there; it is raised before a post and lowered after the record has run, and that order keeps the
 * frames in sequence.
 */
#include "core/requests/request_poster.h"

#include <atomic>
#include <memory>

#include "core/media_manager.h"
#include "core/requests/request_owners.h"
#include "core/threads/media_task_thread.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/object_pool.h"
#include "protocol/messages/proxy_list.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

/// Starts of publishing and stops of sound uploads on their way to the transport thread, and the
/// frames that follow them there. While any is on its way, a frame takes the same road, and so
/// keeps the host's order.
std::atomic<u32> g_aheadOfFrames{0};
/// The audio frames that the host has passed in: a stop of the upload knows those before it.
std::atomic<u64> g_audioFramesPassedIn{0};

// The arguments are replaced as a whole, so nothing from the record's earlier use shows through.
template <class Args>
PoolPtr<TransMessage> makePooled(Args args) {
    auto record = ObjectPool<QueuedRequest<Args>>::acquire();
    record->m_args = std::move(args);
    return record;
}

template <class Args>
void postToMediaTask(Args args) {
    MediaManager::instance()->getMediaTaskThread()->post(makePooled(std::move(args)));
}

/// Outside a channel the media-task handler drops a host's frame, and the thread may not run for
/// its whole idle interval: the host gets the frame back at once instead.
template <class Args>
void postFrameToMediaTask(Args args) {
    // When nothing is posted, `args` ends with this call, and its `HostBuffer` gives the frame
    // back.
    if (user().isChannelJoined()) {
        postToMediaTask(std::move(args));
    }
}

template <class Args>
void postToTick(const Args& args) {
    // The arguments come by reference and are copied only once the channel test has passed.
    // `postPooled` leaves the record for the next tick, where `post` would wake the thread.
    if (user().isChannelJoined()) {
        TransportThread::instance()->postPooled(makePooled(args));
    }
}

// The name points to a string literal, so it needs no owner and stays valid as long as the program
// runs.
struct AnswerMessage {
    u32 m_uri;
    const char* m_name;
};

AnswerMessage messageOfAnswerType(u32 answerType) {
    switch (answerType) {
        case VideoProxyListRequest::kPresenterAnswer:
            return {PPresenterGetProxyListRsp::kUri, "PPresenterGetProxyListRsp"};
        case VideoProxyListRequest::kAudienceAnswer:
        case VideoProxyListRequest::kOtherAudienceAnswer:
            return {PAudienceGetProxyListRsp::kUri, "PAudienceGetProxyListRsp"};
        case VideoProxyListRequest::kCdnAnswer:
            return {PCDNGetProxyListRsp::kUri, "PCDNGetProxyListRsp"};
        // 0 is treated as the uniform answer. The named constants must all differ from it and from
        // one another, or the switch does not compile.
        case 0:
        case VideoProxyListRequest::kUniformAnswer:
            return {kUniformProxyListUri, "PGetVideoProxyListUniformlyRes"};
        default:
            // An unknown type is still posted, with uri 0; the answer type travels beside it in
            // the record.
            return {0, "UnKnown-Resp"};
    }
}

// For `%d` in the log calls: a `size_t` passed there directly would not match the format.
int lengthOf(const std::string& text) {
    return static_cast<int>(text.size());
}

}  // namespace

// The end of the `post` template that is not a template itself, which keeps `TransportThread` out
// of the header. Ownership of the record passes to the thread.
void RequestPoster::postToTransport(std::unique_ptr<TransMessage> record) {
    TransportThread::instance()->post(std::move(record));
}

void RequestPoster::notifyChannelJoinStatus(const ChannelJoinStatusRequest& request) {
    logMessage(kLogInfo, "call RequestPoster notifyChannelJoinStatus.%d.", request.m_joined);
    post(request);
}

void RequestPoster::notifyOnUiBeginStatus(const UiBeginStatusRequest& request) {
    logMessage(kLogInfo,
               "call RequestPoster notifyOnUiBeginStatus.isBegin: %d timestamp:%llu streamId:%llu",
               request.m_isBegin, request.m_timestamp, request.m_streamId);
    post(request);
}

void RequestPoster::onNetworkTypeChange(const NetworkTypeChangeRequest& request) {
    logMessage(kLogInfo, "%s call RequestPoster::onNetworkTypeChange.netState:%u.", LogTag::kCall,
               request.m_netState);
    post(request);
}

void RequestPoster::onSwitchMute(bool mute, bool fromApp) {
    // The time is taken on the caller's thread, so it tells when the switch was made, not when its
    // turn came in the queue.
    post(MuteSwitch{host::tickCount(), mute, fromApp});
}

void RequestPoster::onSetVPServerList(const VideoProxyListRequest& request) {
    // `m_kind` packs two values: the answer type in the upper 16 bits and the presenter flag in
    // the lower. 0x00030001 gives answer type 3 and flag 1. The flag is only logged; the record
    // does not carry it.
    const u16 answerType = request.m_kind >> 16;
    const u16 isPresenter = request.m_kind & 0xffff;
    const AnswerMessage message = messageOfAnswerType(answerType);
    logMessage(kLogInfo,
               "debug-info call RequestPoster onSetVPServerList.%d, uri:%s(%d), isPresenter:%d, "
               "vpRespType:%d, seqId:%llu, streamName:%s, extParam_size:%d.",
               lengthOf(request.m_data), message.m_name, static_cast<int>(message.m_uri),
               isPresenter, answerType, request.m_seqId, request.m_streamName.c_str(),
               lengthOf(request.m_extParam));
    post(VideoProxyListAnswer{message.m_uri, answerType, request.m_seqId, request.m_data,
                              request.m_streamName, request.m_extParam});
}

void RequestPoster::onSetVPStatistics(const VideoProxyStatisticsRequest& request) {
    logMessage(kLogInfo, "call RequestPoster onSetVPStatistics.%d", lengthOf(request.m_statistics));
    post(request);
}

void RequestPoster::onSetStreamName(const SetStreamNameRequest& request) {
    logMessage(kLogInfo, "call RequestPoster onSetStreamName:%s, seqId:%llu, extParam_size:%d",
               request.m_streamName.c_str(), request.m_seqId, lengthOf(request.m_extParam));
    post(request);
}

void RequestPoster::setFlvParam(const OpenStreamRequest& request) {
    // Done on the caller's thread before the post, so the report entry is there when the transport
    // thread opens the stream, and the stamp leaves out the wait in the queue. The stream is
    // registered first, then given its data.
    if (request.m_streamKind == StreamKind::kOnDemand) {
        reports().addReportCallbacker(request.m_streamId, StreamType::kVod);
        reports().addReportData(request.m_streamId, ReportKey::kVodRequestStamp, host::tickCount());
    }
    post(request);
}

void RequestPoster::onStartFlacStream(const StartFlacStreamRequest& request) {
    // Only the fields named here travel; any other would reach the handler with its default value.
    StartFlacStreamRequest flac;
    flac.m_appId = request.m_appId;
    flac.m_uid = request.m_uid;
    flac.m_publishId = request.m_publishId;
    flac.m_streamId = request.m_streamId;
    flac.m_flacUrl = request.m_flacUrl;
    flac.m_ipList = request.m_ipList;
    post(std::move(flac));
}

void RequestPoster::closeStream(const CloseStreamRequest& request) {
    logMessage(kLogInfo, "vxcall closeStream streamId:%llu ", request.m_streamId);
    post(request);
}

void RequestPoster::startSignalStream(const StartSignalStreamRequest& request) {
    logMessage(kLogInfo, "vxcall startSignalStream streamId:%llu ", request.m_streamId);
    post(request);
}

void RequestPoster::closeSignalStream(const CloseSignalStreamRequest& request) {
    logMessage(kLogInfo, "vxcall closeSignalStream streamId:%llu ", request.m_streamId);
    post(request);
}

void RequestPoster::pauseDownload(const PauseDownloadRequest& request) {
    logMessage(kLogInfo, "RequestPoster::pauseDownload");
    post(request);
    // Tells only that the record was queued, not that the pause has taken effect.
    logMessage(kLogInfo, "RequestPoster::pauseDownload xxxxxxxxxxx");
}

void RequestPoster::notifyAutoLowlateEvent(bool on, bool isAudio) {
    post(AutoLowlateSwitch{on, isAudio});
}

void RequestPoster::onVideoFrameLoss(u32 appId, u64 streamId, u32 firstLostFrameId,
                                     u32 nextFrameId) {
    // The fields are filled by position. The two frame ids have the same type, so swapping them
    // would still compile.
    post(VideoFrameLoss{appId, streamId, firstLostFrameId, nextFrameId});
}

void RequestPoster::postFlvHostIps(u64 streamId, u32 ip) {
    post(FlvHostIp{streamId, ip});
}

void RequestPoster::postP2PHostIps(u64 streamId, u64 subStreamId, u32 ip) {
    post(P2PHostIp{streamId, subStreamId, ip});
}

void RequestPoster::postHlsHostIps(u64 streamId, u32 ip, const std::string& host) {
    // The record keeps its own copy of the host name, so the caller's string may go away at once.
    post(HlsHostIp{streamId, ip, host});
}

void RequestPoster::onCdnP2PAccFinished(u64 streamId) {
    post(CdnP2PAccFinished{streamId});
}

void RequestPoster::onCdnP2PNotifyHttp404(u64 uid, u64 streamId, u32 cdnIp, u32 flvId,
                                          u64 baseIndex) {
    post(CdnP2PHttp404{uid, streamId, cdnIp, flvId, baseIndex});
}

void RequestPoster::postSliceHttpStatus(u64 streamId, bool on, u32 kind) {
    post(SliceHttpStatus{streamId, on, kind});
}

void RequestPoster::onAudioUploadData(const AudioUploadDataRequest& request) {
    // The number counts this frame too: after 7 earlier frames it gets 8. A stop made next records
    // 8, so frames up to 8 came before it and frame 9 after. Frames are numbered before the
    // channel test, so those dropped outside a channel count as well.
    AudioFrameRequest frame{
        .m_codecId = request.m_codecId,
        .m_ssrc = request.m_ssrc,
        .m_data = HostBuffer::adopt(request.m_data, request.m_length),
        .m_encodeStamp = request.m_encodeStamp,
        .m_captureStamp = request.m_captureStamp,
        .m_postTime = host::tickCount(),
        .m_streamId = request.m_streamId,
        .m_keyFlag = request.m_keyFlag,
        .m_passedIn = g_audioFramesPassedIn.fetch_add(1, std::memory_order_acq_rel) + 1,
    };
    // Zero means that nothing is pending on the transport thread, so the short road cannot
    // overtake anything.
    if (g_aheadOfFrames.load(std::memory_order_acquire) == 0) {
        postFrameToMediaTask(std::move(frame));
        return;
    }
    // The frame counts itself, so that the next one stays behind it. A stop makes the count 1 and
    // frame A makes it 2; the stop runs, 1; frame B still sees 1 and follows, 2; A and B pass, 0,
    // and the next frame goes straight. Raised after the post, the count could be lowered first
    // and wrap to 4294967295.
    g_aheadOfFrames.fetch_add(1, std::memory_order_acq_rel);
    post(AudioFrameAfterStop{std::move(frame)});
}

void RequestPoster::onStopAudioUpload(const StopAudioUploadRequest& request) {
    // Raised before the post, so that a frame the host passes in after this call already finds the
    // stop ahead of it.
    g_aheadOfFrames.fetch_add(1, std::memory_order_acq_rel);
    post(AudioUploadStop{
        .m_streamId = request.m_streamId,
        .m_framesBefore = g_audioFramesPassedIn.load(std::memory_order_acquire),
    });
}

void RequestPoster::onStartPublishVideo(const StartPublishVideoRequest& request) {
    // The count is shared with the sound: a pending start sends audio frames the long way too, and
    // a pending audio stop does the same to video frames.
    g_aheadOfFrames.fetch_add(1, std::memory_order_acq_rel);
    post(request);
}

void RequestPoster::onStartPublishVideoDone() {
    // Must run once for each counted start. The count is unsigned, so one call too many would wrap
    // it and send every later frame the long way.
    g_aheadOfFrames.fetch_sub(1, std::memory_order_acq_rel);
}

void RequestPoster::forgetStartsAhead() {
    // Clears the starts, the stops and the frames behind them alike. With records still queued
    // this would be wrong, since each would later lower the count below zero.
    g_aheadOfFrames.store(0, std::memory_order_release);
}

void RequestPoster::onStopAudioUploadDone() {
    g_aheadOfFrames.fetch_sub(1, std::memory_order_acq_rel);
}

void RequestPoster::passOnFrameAfterStop(AudioFrameAfterStop& frame) {
    const auto passed = [](const void*) {
        g_aheadOfFrames.fetch_sub(1, std::memory_order_acq_rel);
    };
    // Lowers the count when the function ends, after the frame has joined the media-task queue.
    // Lowered earlier, a new frame could see zero and get there first.
    const std::unique_ptr<const void, decltype(passed)> countDown(&frame, passed);
    postFrameToMediaTask(std::move(frame.m_frame));
}

void RequestPoster::passOnFrameAfterStart(VideoFrameAfterStart& frame) {
    // Counted down also when the post throws, or the frames behind it would never take the short
    // road again.
    const auto passed = [](const void*) {
        g_aheadOfFrames.fetch_sub(1, std::memory_order_acq_rel);
    };
    const std::unique_ptr<const void, decltype(passed)> countDown(&frame, passed);
    // The channel is tested again here, because it may have been left while the frame waited. In
    // that case the frame is released here and the count still goes down.
    postFrameToMediaTask(std::move(frame.m_frame));
}

void RequestPoster::onVideoUploadData(const VideoUploadDataRequest& request) {
    // The app id is not part of the host's request. It is read now, so the frame keeps the id that
    // held when it was passed in.
    VideoFrameRequest frame{
        .m_appId = user().getAppId(),
        .m_data = HostBuffer::adopt(request.m_data, request.m_length),
        .m_frameType = request.m_frameType,
        .m_pts = request.m_pts,
        .m_dts = request.m_dts,
        .m_streamId = request.m_streamId,
        .m_postTime = host::tickCount(),
        .m_stages = request.m_stages,
    };
    // The same choice as for audio frames, but without a running number, which only an audio stop
    // needs.
    if (g_aheadOfFrames.load(std::memory_order_acquire) == 0) {
        postFrameToMediaTask(std::move(frame));
        return;
    }
    g_aheadOfFrames.fetch_add(1, std::memory_order_acq_rel);
    post(VideoFrameAfterStart{std::move(frame)});
}

void RequestPoster::onRtmpAudioData(const RtmpAudioDataRequest& request) {
    // These frames take no part in the count and are posted outside a channel too, so they go to
    // the media-task thread directly.
    postToMediaTask(RtmpAudioFrame{
        .m_data = HostBuffer::adopt(request.m_data, request.m_length),
        .m_stamp = request.m_stamp,
        .m_streamId = request.m_streamId,
    });
}

void RequestPoster::onRtmpVideoData(const RtmpVideoDataRequest& request) {
    postToMediaTask(RtmpVideoFrame{
        .m_data = HostBuffer::adopt(request.m_data, request.m_length),
        .m_pts = request.m_pts,
        .m_dts = request.m_dts,
        .m_streamId = request.m_streamId,
        .m_isHeader = request.m_isHeader,
        .m_isKeyFrame = request.m_isKeyFrame,
    });
}

void RequestPoster::onRtmpAudioParam(const RtmpMediaParamRequest& request) {
    // The request has a part for sound and one for video, and only the sound part is taken. It
    // shares a queue with the RTMP frames, so parameters posted before a frame are also handled
    // before it.
    postToMediaTask(RtmpAudioParam{request.m_streamId, request.m_audio});
}

void RequestPoster::onRtmpVideoParam(const RtmpMediaParamRequest& request) {
    postToMediaTask(RtmpVideoParam{request.m_streamId, request.m_video});
}

void RequestPoster::notifyVideoRenderEvent(const VideoRenderEventRequest& request) {
    // Copies the whole request, entries included, so the caller keeps its own. It does not wait
    // for the tick, as the render reports below do.
    postToMediaTask(request);
}

void RequestPoster::onPicAddToRender(const PicAddToRenderRequest& request) {
    postToTick(request);
}

void RequestPoster::onVideoFrameRender(const VideoFrameRenderRequest& request) {
    postToTick(request);
}

void RequestPoster::onPlayDelayInfo(const PlayDelayInfoRequest& request) {
    // Dropped here outside a channel; its handler makes no such test.
    postToTick(request);
}

}  // namespace VXMediaTrans
