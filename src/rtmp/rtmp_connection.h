#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <vxmediatrans/events/rtmp.h>

#include "platform/blocking_socket.h"

struct RTMP;

namespace VXMediaTrans {

/// A publishing RTMP client on top of librtmp. It opens the socket itself, because librtmp knows
/// neither IPv6 nor a send time-out and cannot be interrupted.
///
/// `connect` and `write` block and run on an upload's send thread. `m_rtmpMutex` guards the
/// context for the whole of each operation; `interrupt` is the way to get at it without waiting.
class RtmpConnection {
public:
    RtmpConnection();
    ~RtmpConnection();

    /// Both apply from the next `connect` on.
    void setReceiveTimeout(std::chrono::seconds timeout) { m_receiveTimeout = timeout; }
    void setSendTimeout(std::chrono::seconds timeout) { m_sendTimeout = timeout; }

    /// Connects and starts publishing. With an empty `playPath` the URL's tail names the stream.
    RtmpResult connect(const std::string& url, const std::string& playPath);

    /// Sends one FLV tag, after dropping what the server has sent. Negative on failure.
    int write(std::span<const u8> tag);

    /// Ends the operation that is under way, and fails the following ones until `close`.
    void interrupt();

    /// Takes leave of the server if that needs no waiting, and makes ready for another `connect`.
    void close();

private:
    RtmpResult connectLocked();
    void usePlayPath();
    /// librtmp closes the connection by itself partway through a connect when a read or write
    /// fails, as when the server drops it during the commands, and that frees the play path that
    /// it took from the URL but leaves the link pointing at it: a command that it sent after that
    /// encoded the freed block. The link points at the connection's own copy instead.
    void keepPlayPathOfUrl();
    static void logLongPlayPath(std::size_t bytes);
    bool openSocket();
    bool connectSocket(const std::string& host, u16 port);
    bool negotiateSocks(const std::string& host, u16 port);
    bool announceChunkSize();
    void closeLocked();

    std::atomic<std::chrono::seconds> m_receiveTimeout{std::chrono::seconds(15)};
    std::atomic<std::chrono::seconds> m_sendTimeout{std::chrono::seconds(10)};
    std::atomic<bool> m_interrupted = false;

    std::mutex m_rtmpMutex;
    const std::unique_ptr<RTMP> m_rtmp;
    bool m_closed = true;
    platform::BlockingSocket m_socket;
    std::string m_url;
    // The context points into these two: copies of the URL and of the play path (the one given,
    // or else the URL's), with bytes of their own around them that librtmp's parsers may read.
    std::vector<char> m_urlText;
    std::vector<char> m_playPathText;
};

}  // namespace VXMediaTrans
