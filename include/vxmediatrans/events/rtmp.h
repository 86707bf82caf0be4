#pragma once

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// What became of an RTMP push.
enum class RtmpResult : i32 {
    kConnectSuccess = 0,  ///< The server accepts the stream: send the parameters, then media.
    kBadUrl = 1,          ///< The URL cannot be parsed.
    kConnectError = 2,    ///< The server cannot be reached.
    /// The server refused the application or the stream, or the push cannot begin on this machine
    /// (libobs.so.0 cannot be loaded; the log says so at error level).
    kInvalidStream = 3,
    kWaitTimeout = 4,  ///< No media came for a minute.
    kSendError = 5,    ///< The connection broke.
    /// The server took the connection but did not answer the handshake or the commands that set
    /// up the stream within the receive time-out (15 s by default).
    kNoAnswer = 6,
};

/// Reports a result of an RTMP push, on the push's own thread.
///
/// After `kSendError` the module connects again by itself, unless the host has said that there is
/// no network. After any other failure the push rests until the host changes its URL (to the same
/// one, if it likes) or reports a change of the network.
struct RtmpPushResultEvent : Record<1043> {
    u32 m_reserved = 0;
    u64 m_streamId = 0;
    RtmpResult m_result = RtmpResult::kConnectSuccess;
};

/// The module has given up retrying a push after repeated send errors; the host should restart it.
struct RtmpReconnectEvent : Record<207> {
    u64 m_streamId = 0;
};

/// A push is connected again and has forgotten its parameters. Send the video parameters, the
/// audio parameters and the video header once more, and go on with a key frame.
struct RtmpReconnectedEvent : Record<250> {
    u64 m_streamId = 0;
};

/// The bitrate at which the host should now encode the video of a push.
struct RtmpFlowControlEvent : Record<206> {
    u64 m_streamId = 0;
    i64 m_bitrateBps = 0;
    u64 m_appId = 0;
    u64 m_uid = 0;
};

}  // namespace VXMediaTrans
