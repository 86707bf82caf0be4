#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <vxmediatrans/events/rtmp.h>

#include "foundation/thread/thread_event.h"
#include "rtmp/encoder_packet.h"
#include "rtmp/flow_control/flow_control_policy.h"
#include "rtmp/queue/data_process_base.h"
#include "rtmp/rtmp_connection.h"
#include "rtmp/rtmp_stream_params.h"
#include "rtmp/rtmp_upload_statics.h"

namespace VXMediaTrans {

class RtmpHelpercb;

struct RtmpStartParams {
    FlowControlKind m_policyKind = FlowControlKind::kNone;
    std::shared_ptr<FlowControlCallbackBase> m_flowControlCallback;
    std::string m_url;
    std::string m_playPath;
};

enum class RtmpTransmissionParam : i32 {
    kReceiveTimeoutSeconds = 0,
    kSendTimeoutSeconds = 1,
    kWaitPeriodMs = 3,
};

/// The publish of one stream to an RTMP server: the connection, the thread that writes to it, the
/// queue that feeds the thread and the policy that adapts the bitrate.
///
///     idle --start--> started --kConnectSuccess--> connected --stop--> idle
///
/// A failed connect, failed headers or a wait period without media end the send thread while the
/// upload stays started; only `stop` and `start` make a new one. Each change of complete stream
/// parameters replaces the queue and the policy and sends the headers again.
///
/// Parameters and media come in on the media-task thread, everything else on the transport thread.
/// `m_paramMutex` guards the members below it and is never held while the connection is used or a
/// result is reported.
class RtmpUpload {
public:
    RtmpUpload();
    ~RtmpUpload();

    void setCallback(std::shared_ptr<RtmpHelpercb> callback);
    std::shared_ptr<RtmpHelpercb> getCallback() const;
    void setTransmissionParam(RtmpTransmissionParam kind, i32 value);

    void start(const RtmpStartParams& startParams);
    RtmpStartParams getStartParams() const;
    /// Drops what is queued and forgets the stream parameters. Does not wait for the server.
    void stop();

    void setVideoHeader(const std::string& header);
    void setVideoParam(const RtmpVideoParams& params);
    void setAudioParam(const RtmpAudioParams& params);
    void sendVideoData(const PushedVideoFrame& frame);
    void sendAudioData(const PushedAudioFrame& frame);

    bool isStarted() const { return m_started; }
    bool isConnected() const { return m_connected; }
    bool isSendBelowMinBitrate() const;
    const RtmpUploadStatics& getStatics() const { return m_statics; }

private:
    /// Packets to send, with the parameters that describe them when headers must go first.
    struct Batch {
        force::PacketList m_packets;
        std::optional<RtmpStreamParams> m_headerParams;
    };

    // Under m_paramMutex.
    void onUploadStreamParamChanged();
    void replacePolicy();
    void replaceQueue();
    void dropQueue();

    // The send thread: rtmp_upload_send.cpp.
    void runSendThread();
    /// These two return the failure that ends the thread, if there is one.
    std::optional<RtmpResult> connect();
    std::optional<RtmpResult> sendUntilStopped();
    Batch takeBatch();
    bool sendHeaders(const RtmpStreamParams& params);
    int sendScriptTag(const RtmpStreamParams& params);
    int sendAudioHeader(const RtmpAudioParams& audio);
    int sendVideoHeader(const RtmpStreamParams& params);
    void sendPackets(const force::PacketList& packets);
    int sendPacket(const EncoderPacket& packet, bool isHeader);
    void onPacketSent(const EncoderPacket& packet);
    void report(RtmpResult result);

    RtmpConnection m_connection;
    RtmpUploadStatics m_statics;
    ThreadEvent m_wakeup;
    std::atomic<std::chrono::milliseconds> m_waitPeriod{std::chrono::seconds(60)};
    std::atomic<bool> m_started = false;
    std::atomic<bool> m_connected = false;
    std::atomic<bool> m_stopFlag = true;

    std::mutex m_threadMutex;
    std::thread m_sendThread;

    mutable std::mutex m_paramMutex;
    RtmpStartParams m_startParams;
    RtmpStreamParams m_params;
    bool m_headersNeeded = true;
    std::shared_ptr<RtmpHelpercb> m_callback;
    std::unique_ptr<force::DataProcessBase> m_processor;  ///< Exists while `m_params` is complete.
    std::unique_ptr<FlowControlPolicy> m_policy;
};

}  // namespace VXMediaTrans
