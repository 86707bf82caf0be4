#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtmp/encoder_packet.h"
#include "rtmp/flow_control/flow_control_policy.h"
#include "rtmp/rtmp_stream_params.h"

namespace VXMediaTrans {

class RtmpHelpercb;
class RtmpUpload;
class RtmpUploadStatics;
class SdkLogSink;
enum class RtmpTransmissionParam : i32;

/// The RTMP push service: it keeps one upload for each stream id and forwards every operation to
/// it. An operation on a stream that has none is logged and does nothing.
///
/// Parameters and media come in on the media-task thread, everything else on the transport thread.
/// `m_mutex` guards the maps and is not held while an upload works; a caller's share keeps an
/// upload alive meanwhile.
class RtmpImp {
public:
    /// The service, which is created on first use.
    static RtmpImp& instance();
    /// Ends every push and the service. No other thread may still use it, and the managers that
    /// the pushes report to must still exist.
    static void release();

    void init(u64 streamId);
    void uninit(u64 streamId);

    /// Gives the stream its callback for results and bitrates. A stream that has one keeps it.
    void setCallback(u64 streamId);
    std::shared_ptr<RtmpHelpercb> getCallback(u64 streamId) const;
    void setTransmissionParam(u64 streamId, RtmpTransmissionParam kind, i32 value);

    /// The flow-control policy for the stream's next start. It outlives `uninit`.
    void setStreamValue(u64 streamId, FlowControlKind kind);
    FlowControlKind getStreamValue(u64 streamId) const;

    void start(u64 streamId, const std::string& url, const std::string& playPath);
    void stop(u64 streamId);

    /// These three stop and start again, after which the host must repeat the stream's parameters.
    void reconnect(u64 streamId);
    void changeUrl(u64 streamId, const std::string& url);
    void onNetworkTypeChange(u32 netState);

    void setVideoHeader(u64 streamId, const std::string& header);
    void setVideoParam(u64 streamId, const RtmpVideoParams& params);
    void setAudioParam(u64 streamId, const RtmpAudioParams& params);
    void sendVideoData(u64 streamId, const PushedVideoFrame& frame);
    void sendAudioData(u64 streamId, const PushedAudioFrame& frame);

    bool isStarted(u64 streamId) const;
    bool isConnected(u64 streamId) const;
    std::shared_ptr<const RtmpUploadStatics> getStatics(u64 streamId) const;

private:
    RtmpImp();
    ~RtmpImp();

    /// Null, with a log line that names `operation`, when the stream has no upload.
    std::shared_ptr<RtmpUpload> findUpload(u64 streamId, const char* operation) const;
    std::vector<u64> streamIds() const;
    void restart(u64 streamId, const std::optional<std::string>& newUrl);

    const std::unique_ptr<SdkLogSink> m_logSink;
    mutable std::mutex m_mutex;
    std::map<u64, std::shared_ptr<RtmpUpload>> m_uploads;
    std::map<u64, FlowControlKind> m_streamValues;
};

}  // namespace VXMediaTrans
