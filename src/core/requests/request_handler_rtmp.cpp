#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "foundation/log.h"
#include "foundation/text/masking.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

constexpr const char* kTag = LogTag::kRtmpPublish;

void onStartRtmpPublish(const StartRtmpPublishRequest& request) {
    const u64 streamId = request.m_streamId;
    logMessage(kLogInfo, "%s onStartRtmpPublish streamid:%llu url:%s, playPath:%s.", kTag, streamId,
               maskPublishUrl(request.m_url).c_str(), maskSecret(request.m_playPath).c_str());
    // TODO(rtmp): RtmpHelper::init(streamId).
    logMessage(kLogInfo, "%s onStartRtmpPublish streamid:%llu.setCallbackStatus", kTag, streamId);
    // TODO(rtmp): RtmpHelper::setCallback(streamId).
    logMessage(kLogInfo, "%s onStartRtmpPublish streamid:%llu.setTransmissionParam", kTag,
               streamId);
    // TODO(rtmp): RtmpHelper::start(streamId, request.m_url, request.m_playPath).
    // TODO(report): addReportDimension(streamId, DimensionKey::kPushMode, "1").
}

void onRtmpLeaveAnchorRole(const StopRtmpPublishRequest& request) {
    logMessage(kLogInfo, "%s onRtmpLeaveAnchorRole streamid:%llu.", kTag, request.m_streamId);
    // TODO(rtmp): RtmpHelper::uninit(request.m_streamId).
    appIdInfo().getStreamGroupIdBooks().deleteStreamMetaData(request.m_streamId);
}

void onRtmpVideoData(const RtmpVideoFrame& /*frame*/) {
    // TODO(rtmp): m_isHeader: RtmpHelper::setVideoHeader(m_streamId, bytes), else
    // sendVideoData(m_streamId, bytes, m_pts, m_dts, m_isKeyFrame).
}

void onRtmpAudioData(const RtmpAudioFrame& /*frame*/) {
    // TODO(rtmp): RtmpHelper::sendAudioData(m_streamId, m_data.bytes(), m_stamp).
}

void onRtmpVideoParam(const RtmpVideoParam& /*param*/) {
    // TODO(rtmp): RtmpHelper::setVideoParam(m_streamId, m_video).
}

void onRtmpAudioParam(const RtmpAudioParam& /*param*/) {
    // TODO(rtmp): RtmpHelper::setAudioParam(m_streamId, m_audio).
}

void setRtmpStreamValue(const RtmpFlowControlRequest& /*request*/) {
    // TODO(rtmp): RtmpHelper::setStreamValue(m_streamId, m_policy).
}

void changeRtmpUrl(const ChangeRtmpUrlRequest& /*request*/) {
    // TODO(rtmp): RtmpHelper::changeUrl(m_streamId, m_url).
}

void onRtmpReconnect(const RtmpReconnect& /*request*/) {
    // TODO(rtmp): RtmpHelper::reconnect(m_streamId).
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
