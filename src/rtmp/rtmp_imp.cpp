#include "rtmp/rtmp_imp.h"

#include <utility>

#include <vxmediatrans/user_info.h>

#include "foundation/log.h"
#include "rtmp/rtmp_helpercb.h"
#include "rtmp/rtmp_log.h"
#include "rtmp/rtmp_upload.h"

namespace VXMediaTrans {
namespace {

u32 moduleLogLevel(int sdkLevel) {
    switch (sdkLevel) {
        case SdkLogger::kError:
            return kLogError;
        case SdkLogger::kWarn:
            return kLogWarning;
        case SdkLogger::kDebug:
            return kLogDebug;
        default:
            return kLogInfo;
    }
}

/// Passes the lines of the push's logger on to the module's log.
class RtmpImpCb final : public SdkLogSink {
public:
    int onLogCallback(int level, const std::string& text) override {
        logMessage(moduleLogLevel(level), "%s onLogCallback:%s ", "RtmpImpCb", text.c_str());
        return 0;
    }
};

std::mutex g_instanceMutex;
RtmpImp* g_instance = nullptr;

void logNotFound(const char* operation, u64 streamId) {
    rtmpLog().info("%s %s fail id not found,id:%llu.", kRtmpUploadTag, operation, streamId);
}

void logAlreadyExists(u64 streamId) {
    rtmpLog().warn("%s init streadid:%llu had exist ", kRtmpUploadTag, streamId);
}

std::shared_ptr<FlowControlCallbackBase> interGetRtmpUploadFlowControlCB(const RtmpUpload& upload,
                                                                         u64 streamId) {
    auto callback = upload.getCallback();
    if (!callback) {
        rtmpLog().info(
            "%s interGetRtmpUploadFlowControlCB FlowControlCallbackBase not found,id:%llu.",
            kRtmpUploadTag, streamId);
    }
    return callback;
}

}  // namespace

RtmpImp& RtmpImp::instance() {
    const std::lock_guard lock(g_instanceMutex);
    if (!g_instance) {
        g_instance = new RtmpImp;
    }
    return *g_instance;
}

void RtmpImp::release() {
    const std::lock_guard lock(g_instanceMutex);
    delete std::exchange(g_instance, nullptr);
}

RtmpImp::RtmpImp() : m_logSink(std::make_unique<RtmpImpCb>()) {
    rtmpLog().setSink(m_logSink.get());
}

RtmpImp::~RtmpImp() {
    for (const u64 streamId : streamIds()) {
        uninit(streamId);
    }
    rtmpLog().setSink(nullptr);
}

std::shared_ptr<RtmpUpload> RtmpImp::findUpload(u64 streamId, const char* operation) const {
    {
        const std::lock_guard lock(m_mutex);
        if (const auto entry = m_uploads.find(streamId); entry != m_uploads.end()) {
            return entry->second;
        }
    }
    logNotFound(operation, streamId);
    return nullptr;
}

std::vector<u64> RtmpImp::streamIds() const {
    const std::lock_guard lock(m_mutex);
    std::vector<u64> ids;
    for (const auto& [streamId, upload] : m_uploads) {
        ids.push_back(streamId);
    }
    return ids;
}

void RtmpImp::init(u64 streamId) {
    const std::lock_guard lock(m_mutex);
    if (m_uploads.contains(streamId)) {
        logAlreadyExists(streamId);
        return;
    }
    m_uploads.emplace(streamId, std::make_shared<RtmpUpload>());
}

void RtmpImp::uninit(u64 streamId) {
    std::unique_lock lock(m_mutex);
    const auto entry = m_uploads.extract(streamId);
    lock.unlock();

    if (entry.empty()) {
        logNotFound("uninit", streamId);
        return;
    }
    entry.mapped()->stop();
}

void RtmpImp::setCallback(u64 streamId) {
    const auto upload = findUpload(streamId, "setCallback");
    if (!upload) {
        return;
    }
    if (upload->getCallback()) {
        logAlreadyExists(streamId);
        return;
    }
    upload->setCallback(std::make_shared<RtmpHelpercb>(streamId));
}

std::shared_ptr<RtmpHelpercb> RtmpImp::getCallback(u64 streamId) const {
    const auto upload = findUpload(streamId, "getCallback");
    return upload ? upload->getCallback() : nullptr;
}

void RtmpImp::setTransmissionParam(u64 streamId, RtmpTransmissionParam kind, i32 value) {
    if (const auto upload = findUpload(streamId, "setTransmissionParam")) {
        upload->setTransmissionParam(kind, value);
    }
}

void RtmpImp::setStreamValue(u64 streamId, FlowControlKind kind) {
    const std::lock_guard lock(m_mutex);
    m_streamValues[streamId] = kind;
}

FlowControlKind RtmpImp::getStreamValue(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    const auto entry = m_streamValues.find(streamId);
    return entry == m_streamValues.end() ? FlowControlKind::kFastReacting : entry->second;
}

void RtmpImp::start(u64 streamId, const std::string& url, const std::string& playPath) {
    if (const auto upload = findUpload(streamId, "start")) {
        upload->start({.m_policyKind = getStreamValue(streamId),
                       .m_flowControlCallback = interGetRtmpUploadFlowControlCB(*upload, streamId),
                       .m_url = url,
                       .m_playPath = playPath});
    }
}

void RtmpImp::stop(u64 streamId) {
    if (const auto upload = findUpload(streamId, "stop")) {
        upload->stop();
    }
}

void RtmpImp::reconnect(u64 streamId) {
    restart(streamId, std::nullopt);
}

void RtmpImp::changeUrl(u64 streamId, const std::string& url) {
    restart(streamId, url);
}

void RtmpImp::onNetworkTypeChange(u32 netState) {
    logMessage(kLogInfo, "onNetworkTypeChange %lu", static_cast<unsigned long>(netState));
    if (netState == NetState::kDisconnected) {
        return;
    }
    for (const u64 streamId : streamIds()) {
        reconnect(streamId);
    }
}

void RtmpImp::restart(u64 streamId, const std::optional<std::string>& newUrl) {
    const auto upload = findUpload(streamId, "stop");
    if (!upload) {
        return;
    }
    upload->stop();
    if (const auto callback = upload->getCallback()) {
        callback->markReconnecting();
    }
    const RtmpStartParams previous = upload->getStartParams();
    start(streamId, newUrl.value_or(previous.m_url), previous.m_playPath);
    logMessage(kLogInfo, "rtmpimp reconnect");
}

void RtmpImp::setVideoHeader(u64 streamId, const std::string& header) {
    if (const auto upload = findUpload(streamId, "setVideoHeader")) {
        upload->setVideoHeader(header);
    }
}

void RtmpImp::setVideoParam(u64 streamId, const RtmpVideoParams& params) {
    rtmpLog().info(
        "%s streamid:%llu. setVideoParam width: %d,height: %d,fps: %d,minBitrate: %d,maxBitrate: "
        "%d,initBitrate: %d,encodeType:%s",
        kRtmpUploadTag, streamId, params.m_width, params.m_height, params.m_fps,
        params.m_minBitrate, params.m_maxBitrate, params.m_initBitrate,
        params.m_encodeType == RtmpEncodeType::kH264Encode ? "kH264Encode" : "kH265Encode");
    if (const auto upload = findUpload(streamId, "setVideoParam")) {
        upload->setVideoParam(params);
    }
}

void RtmpImp::setAudioParam(u64 streamId, const RtmpAudioParams& params) {
    rtmpLog().info(
        "%s streamid:%llu. setAudioParam aacObjectType: %d,channels: %d,samples: %d,bits: "
        "%d,bitrate: %d",
        kRtmpUploadTag, streamId, params.m_aacObjectType, params.m_channels, params.m_sampleRate,
        params.m_bitsPerSample, params.m_audioBitrate);
    if (const auto upload = findUpload(streamId, "setAudioParam")) {
        upload->setAudioParam(params);
    }
}

void RtmpImp::sendVideoData(u64 streamId, const PushedVideoFrame& frame) {
    if (const auto upload = findUpload(streamId, "sendVideoData")) {
        upload->sendVideoData(frame);
    }
}

void RtmpImp::sendAudioData(u64 streamId, const PushedAudioFrame& frame) {
    if (const auto upload = findUpload(streamId, "sendAudioData")) {
        upload->sendAudioData(frame);
    }
}

bool RtmpImp::isStarted(u64 streamId) const {
    const auto upload = findUpload(streamId, "isStarted");
    return upload && upload->isStarted();
}

bool RtmpImp::isConnected(u64 streamId) const {
    const auto upload = findUpload(streamId, "isConnected");
    return upload && upload->isConnected();
}

std::shared_ptr<const RtmpUploadStatics> RtmpImp::getStatics(u64 streamId) const {
    const auto upload = findUpload(streamId, "getStatics");
    if (!upload) {
        return nullptr;
    }
    return {upload, &upload->getStatics()};
}

}  // namespace VXMediaTrans
