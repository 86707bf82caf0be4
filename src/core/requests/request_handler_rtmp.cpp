/*
 * Turns the requests of an RTMP push into RtmpHelper calls keyed by stream id. A start sets up
 * reporting, then the helper's state, its callback and the transfer, in that order; a stop shuts
 * the push down before its books and collector go. The publish collector is shared with the stream
 * books, so start adds one and stop removes one only for a stream that the books do not hold. No
 * handler needs a joined channel.
 */
#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "foundation/log.h"
#include "foundation/text/masking.h"
#include "rtmp/rtmp_helper.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

constexpr const char* kTag = LogTag::kRtmpPublish;

// A push reports its sent frames under its stream id, so it needs a publish collector from start to
// stop. A stream that the host has named already has one, which its books create and remove.
void startPushReports(u64 streamId) {
    if (!appIdInfo().getStreamGroupIdBooks().hasStreamMetaData(streamId)) {
        reports().addReportCallbacker(streamId, StreamType::kPublish);
    }
}

void onStartRtmpPublish(const StartRtmpPublishRequest& request) {
    const u64 streamId = request.m_streamId;
    // In RTMP publishing the play path commonly carries the stream key, so it and the URL are
    // masked for the log; RtmpHelper gets both unmasked.
    logMessage(kLogInfo, "%s onStartRtmpPublish streamid:%llu url:%s, playPath:%s.", kTag, streamId,
               maskPublishUrl(request.m_url).c_str(), maskSecret(request.m_playPath).c_str());
    startPushReports(streamId);
    RtmpHelper::init(streamId);
    logMessage(kLogInfo, "%s onStartRtmpPublish streamid:%llu.setCallbackStatus", kTag, streamId);
    RtmpHelper::setCallback(streamId);
    logMessage(kLogInfo, "%s onStartRtmpPublish streamid:%llu.setTransmissionParam", kTag,
               streamId);
    RtmpHelper::start(streamId, request.m_url, request.m_playPath);
    reports().addReportDimension(streamId, DimensionKey::kPushMode, "1");
}

void onRtmpLeaveAnchorRole(const StopRtmpPublishRequest& request) {
    logMessage(kLogInfo, "%s onRtmpLeaveAnchorRole streamid:%llu.", kTag, request.m_streamId);
    VxStreamGroupIdBooks& books = appIdInfo().getStreamGroupIdBooks();
    // Must be read before deleteStreamMetaData, which takes the entry away. Asked afterwards, the
    // answer would be false for a named stream too, and the collector that the books remove would
    // be removed here a second time.
    const bool named = books.hasStreamMetaData(request.m_streamId);
    // The push ends first because it reports its sent frames through the collector that is removed
    // below.
    RtmpHelper::uninit(request.m_streamId);
    books.deleteStreamMetaData(request.m_streamId);
    if (!named) {
        reports().removeReportCallbacker(request.m_streamId);
    }
}

void onRtmpVideoData(const RtmpVideoFrame& frame) {
    // A header goes to the helper as bytes only, so its time stamps and key frame flag are not
    // used. Other frames pass all of them on.
    if (frame.m_isHeader) {
        RtmpHelper::setVideoHeader(frame.m_streamId, frame.m_data.bytes());
    } else {
        RtmpHelper::sendVideoData(frame.m_streamId, frame.m_data.bytes(), frame.m_pts, frame.m_dts,
                                  frame.m_isKeyFrame);
    }
}

void onRtmpAudioData(const RtmpAudioFrame& frame) {
    RtmpHelper::sendAudioData(frame.m_streamId, frame.m_data.bytes(), frame.m_stamp);
}

void onRtmpVideoParam(const RtmpVideoParam& param) {
    RtmpHelper::setVideoParam(param.m_streamId, param.m_video);
}

void onRtmpAudioParam(const RtmpAudioParam& param) {
    RtmpHelper::setAudioParam(param.m_streamId, param.m_audio);
}

void setRtmpStreamValue(const RtmpFlowControlRequest& request) {
    RtmpHelper::setStreamValue(request.m_streamId, request.m_policy);
}

void changeRtmpUrl(const ChangeRtmpUrlRequest& request) {
    RtmpHelper::changeUrl(request.m_streamId, request.m_url);
}

void onRtmpReconnect(const RtmpReconnect& request) {
    RtmpHelper::reconnect(request.m_streamId);
}

}  // namespace

void RequestHandler::addRtmpHandlers() {
    add(Guard::kNone, onStartRtmpPublish);
    add(Guard::kNone, onRtmpLeaveAnchorRole);
    add(Guard::kNone, onRtmpVideoData);
    add(Guard::kNone, onRtmpAudioData);
    add(Guard::kNone, onRtmpVideoParam);
    add(Guard::kNone, onRtmpAudioParam);
    add(Guard::kNone, setRtmpStreamValue);
    add(Guard::kNone, changeRtmpUrl);
    add(Guard::kNone, onRtmpReconnect);
}

}  // namespace VXMediaTrans
