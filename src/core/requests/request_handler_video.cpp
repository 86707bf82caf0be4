/*
 * Runs the requests that concern video. `addVideoHandlers` registers the handlers with their
 * guards, and a handler unpacks its record and calls the video manager, a subscribed stream or the
 * reports. Where an operation of the video manager takes the record itself, `toVideoManager` makes
 * the handler; the others pick out fields, loop over entries or leave out on-demand streams. The
 * start of publishing is tied to `RequestPoster`, which counts the starts still on their way, so
 * its handler must count down on every path out.
 */
#include <memory>

#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "core/requests/request_poster.h"
#include "core/state/channel_meta_data_manager.h"
#include "foundation/log.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

SubscribeManager& subscriptions() {
    return VideoManager::instance()->getMyAppManager().getSubscribeManager();
}

using namespace requests;

// Needs no body, for it stands only inside `decltype`, where the compiler reads the request type
// off the member function's parameter. An operation that takes `X&` yields `X&`, so the handler
// hands on the record's own arguments and no copy is made.
template <class Args>
Args& argumentOf(void (VideoManager::*)(Args&));

/// The handler of a request that an operation of the video manager takes as it is.
template <auto Operation>
void toVideoManager(decltype(argumentOf(Operation)) request) {
    (video().*Operation)(request);
}

/// The host plays such a stream by itself, so the video side knows nothing of it.
bool isOnDemand(u64 streamId) {
    return appIdInfo().getStreamType(streamId) == StreamKind::kOnDemand;
}

// Publishing

void onStartPublishVideo(const StartPublishVideoRequest& request) {
    // Counted down also when the start does nothing or throws: the frames behind it go on.
    const auto done = [](const void*) { RequestPoster::onStartPublishVideoDone(); };
    // A `unique_ptr` as a scope guard: its deleter ignores the pointer and frees nothing. The
    // pointer must not be null, since a null one would skip the deleter and leave the count
    // raised.
    const std::unique_ptr<const void, decltype(done)> countDown(&request, done);
    // Tested here and not through `Guard::kJoined`, so that a start refused outside a channel
    // still counts down.
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, " start publish video.not joined! return.\n");
        return;
    }
    video().onStartPublishVideo(request);
}

void onNotifyRtmpStream(const NotifyRtmpStreamRequest& request) {
    // An app id of 0 is passed over without a log line.
    if (request.m_appId != 0) {
        video().onNotifyRtmpStream(request);
    }
}

void onSetExtraMetaData(const SetExtraMetaDataRequest& request) {
    video().setMyExtraMetaData(request.m_metaData);
}

void onSetExtraBroadcastData(const SetExtraBroadcastDataRequest& request) {
    video().setMyExtraBroadcastData(request.m_numbers, request.m_texts);
}

void onSetChannelMetaData(const SetChannelMetaDataRequest& request) {
    video().getChannelMetaDataManager().setChannelMetaData(request.m_appId,
                                                           request.m_metaDataByChannel);
}

// Viewing

void onViewPlayEvent(const ViewPlayEventRequest& request) {
    logMessage(kLogInfo,
               "%s RequestHandler::onViewPlayEvent m_groupId %llu m_streamId %llu eventType %u "
               "happenTime %u",
               LogTag::kVideoPlay, request.m_groupId, request.m_streamId, request.m_eventType,
               request.m_happenTime);
    // Other event types end with the log line above. The group id goes on as its low 32 bits.
    if (request.m_eventType == ViewPlayEventRequest::kPlayStarted) {
        video().onViewPlayEvent(static_cast<u32>(request.m_groupId), request.m_happenTime);
    }
}

void onPicAddToRender(const PicAddToRenderRequest& request) {
    for (const auto& entry : request.m_entries) {
        video().onPicAddToRender(entry);
    }
}

void onVideoFrameRender(const VideoFrameRenderRequest& request) {
    for (const auto& entry : request.m_entries) {
        // Unsigned subtraction holds across a wrap of the stamps: decoded at 4294967290 and drawn
        // at 5 gives 11.
        const u32 renderDelayMs = entry.m_record.m_drawStamp - entry.m_record.m_decodeStamp;
        // The delay is reported for on-demand streams too, so this comes before the test that
        // keeps them from the video manager.
        reports().addReportData(entry.m_streamId, ReportKey::kVideoRenderDelay, renderDelayMs);
        if (!isOnDemand(entry.m_streamId)) {
            video().onVideoFrameRender(entry);
        }
    }
}

void notifyVideoRenderEvent(const VideoRenderEventRequest& request) {
    for (const auto& entry : request.m_entries) {
        if (!isOnDemand(entry.m_streamId)) {
            video().notifyVideoRenderEvent(entry);
        }
    }
}

void onPlayDelayInfo(const PlayDelayInfoRequest& request) {
    // The lambda holds the request by reference, so it must not outlive this call.
    subscriptions().withStream(request.m_streamId, [&](StreamManager& stream) {
        stream.getPlayout().getStatics().getPlayDelay().onTimeQuality(request.m_stampsByStage);
    });
}

void onSetStreamState(const DecodeStatusRequest& request) {
    subscriptions().withStream(request.m_streamId, [&](StreamManager& stream) {
        stream.setDecodeStatus(request.m_status);
    });
}

void onSetRenderStatus(const RenderStatusRequest& request) {
    subscriptions().withStream(request.m_streamId, [&](StreamManager& stream) {
        stream.SetRenderStatus(request.m_status);
    });
}

void onUpnpPortMapResult(const UpnpPortMapResult& result) {
    video().onUpnpPortMapResult(result.m_localPort, result.m_mappingPort, result.m_streamId);
}

}  // namespace

void RequestHandler::addVideoHandlers() {
    add(Guard::kNone, onStartPublishVideo);
    // Without a join guard, because each of these frames was counted when it was posted. One
    // dropped before `passOnFrameAfterStart` ran would leave the count above zero and keep later
    // frames on the long road. The join test follows inside, where the frame is posted on.
    add(Guard::kNone, RequestPoster::passOnFrameAfterStart);
    add(Guard::kJoined, toVideoManager<&VideoManager::onStopPublishVideo>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onLeaveAnchorRole>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onVideoUploadData>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onUpdateEncoderInfo>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onVideoCaptureInfo>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onStartVideoRecord>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onStopVideoRecord>);
    add(Guard::kJoined, onNotifyRtmpStream);
    add(Guard::kNone, onSetExtraMetaData);
    add(Guard::kNone, onSetExtraBroadcastData);
    add(Guard::kJoined, onSetChannelMetaData);

    add(Guard::kJoined, toVideoManager<&VideoManager::onSubscribeStream>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onEnterOrLeaveStream>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onChangeCodeRate>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onVideoStatus>);
    add(Guard::kJoined, toVideoManager<&VideoManager::onVideoFrameLoss>);
    add(Guard::kJoined, onViewPlayEvent);
    add(Guard::kJoined, onPicAddToRender);
    // The poster has tested for a channel already, but it may have been left before the tick runs
    // this.
    add(Guard::kJoined, onVideoFrameRender);
    // Posted with no join test, unlike the two above, so this guard is the only one on its way.
    add(Guard::kJoined, notifyVideoRenderEvent);
    // The join test for this one is made at posting, in `postToTick`.
    add(Guard::kNone, onPlayDelayInfo);
    add(Guard::kNone, onSetStreamState);
    add(Guard::kNone, onSetRenderStatus);
    add(Guard::kJoined, onUpnpPortMapResult);
}

}  // namespace VXMediaTrans
