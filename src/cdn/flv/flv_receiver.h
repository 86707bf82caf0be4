#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <vxmediatrans/requests/stream.h>

#include "cdn/flv/flv_recv_statics.h"
#include "cdn/flv/flv_source.h"
#include "cdn/flv/flv_stream_handler.h"
#include "net/http/http_client.h"

namespace VXMediaTrans {

/// The log tag of a pull's progress.
inline constexpr char kFlvPlayTag[] = "[play_v_recv ]";

/// Pulls one stream from a CDN as FLV over HTTP or HTTPS.
///
///     idle -start-> [resolving] -> connecting -> requested -200-> streaming
///
/// A 302 starts over at the new URL. Any failure leads back to idle and is told to the host; the
/// receiver never reconnects by itself.
///
/// It works on the transport thread. Any thread may use `getSource`, whose lock guards nothing
/// else, and the statistics.
class FlvReceiver final : public HttpClient {
public:
    /// `kind` is `StreamKind::kFlv` or `kFlac`.
    FlvReceiver(u32 kind, u64 streamId);
    ~FlvReceiver() override;

    void setFlvParam(const FlvStreamParams& params);
    void setFlacParam(const FlvStreamParams& params);

    void start();
    void stop();
    /// The resolver's answer; 0 is a failure.
    void onHostIp(u32 ip);
    /// Once a second.
    void checkRecvState(u32 now);
    /// `httpCode` is `FlvStatusEvent::kInterrupted` for a stream that broke off: inside a tag, or
    /// before the end of the answer's body.
    void notifyDisconnected(i32 httpCode = 0, const std::string& certificateProblem = {});
    /// Tells the host that the stream's sound, of this FLV sound format, is left out.
    void notifySoundLeftOut(u8 soundFormat) const;

    u64 getStreamId() const { return m_streamId; }
    u32 getKind() const { return m_kind; }
    u64 getUid() const { return m_uid; }
    FlvSource getSource() const;
    FlvStreamHandler& getFlvStreamHandler() { return m_handler; }
    FlvRecvStatics& getStatics() { return m_statics; }

private:
    bool isFlv() const { return m_kind == StreamKind::kFlv; }

    // flv_receiver.cpp
    void setCommonParams(const FlvStreamParams& params, const std::string& url);
    std::string FindValue(const FlvStreamParams& params, const std::string& key) const;
    void setUrl(const std::string& url);
    /// Ends the connection and any lookup of the server, and leaves the stream's buffers as they
    /// are.
    void closeConnection();
    void connect();
    void requestHostIp(const std::string& host);
    void connectTo(u32 ip);
    bool passesReconnectLimit(u32 now);

    void onConnect() override;
    void onDisconnect() override;
    void OnHeaderComplete() override;
    void OnData(std::string_view bytes) override;
    void OnDataComplete() override;
    void onHeader200();
    void onRedirect();
    void fakeVideoStreamInfo();
    void countBytes(u32 count);
    void checkAudio();

    // flv_receiver_notify.cpp
    void notifyConnected();
    void notifyNoResource(u32 httpCode);
    void notifyRecvTimeout();
    u32 reportedStatus(u32 status) const;
    void notifyStatus(u32 status, i32 httpCode, u32 error,
                      const std::string& certificateProblem = {});
    void notifyStreamState() const;
    std::string describeNoHttpResponse() const;
    u64 getUrlStreamNumber() const;
    std::string serverAddress() const;

    const u32 m_kind;
    const u64 m_streamId;
    u64 m_uid = 0;
    u32 m_publishId = 0;
    u32 m_codeRateParam = 0;
    std::string m_url;  ///< With its secrets: for the request alone.
    std::vector<std::string> m_ipList;

    bool m_resolving = false;
    u32 m_reconnectWindowStart = 0;
    u32 m_reconnectCount = 0;

    mutable std::mutex m_sourceLock;
    FlvSource m_source;  ///< Written under the lock.

    FlvRecvStatics m_statics;
    FlvStreamHandler m_handler{*this, m_statics};
};

}  // namespace VXMediaTrans
