#pragma once

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// A CDN has sent a pull elsewhere. The module follows by itself.
struct HttpRedirectEvent : Record<1012> {
    u64 m_uid = 0;
    u32 m_publishId = 0;
    u16 m_port = 0;
    std::string m_host;
};

/// The state of a pull from a CDN. An FLV pull does not reconnect: to try again, send
/// `OpenStreamRequest` again.
struct FlvStatusEvent : Record<1013> {
    /// m_status of an FLV pull.
    static constexpr u32 kConnected = 0;
    static constexpr u32 kDisconnected = 1;
    static constexpr u32 kNoResource = 2;  ///< Refused with m_httpCode, or kTimedOut.
    /// A FLAC pull adds this to those three.
    static constexpr u32 kFlacOffset = 1000;

    /// m_status of a P2P stream, which does not restore a broken pull either.
    static constexpr u32 kP2pConnected = 10;
    static constexpr u32 kP2pNoStreamId = 19;  ///< The CDN's first slice does not name the stream.
    static constexpr u32 kP2pNoData = 201;
    static constexpr u32 kP2pDisconnected = 401;
    static constexpr u32 kP2pBadRequest = 402;
    static constexpr u32 kP2pForbidden = 403;
    static constexpr u32 kP2pServerError = 404;  ///< A 500 or 503; the module asks again.

    /// m_httpCode with kP2pDisconnected. kInterrupted comes with the kDisconnected of an FLV or
    /// FLAC pull too, where the stream broke off: its connection ended before the answer's body
    /// did (before the last chunk, short of the stated length, with TLS cut short of its
    /// close_notify, or, for an answer of neither chunks nor a length over plain TCP, with the
    /// connection reset), or inside a tag, which may also mean that what came last was not FLV. A
    /// stream that ends whole gives 0.
    static constexpr i32 kInterrupted = 601;
    static constexpr i32 kNeverConnected = 602;
    /// m_httpCode with the kDisconnected of an FLV or FLAC pull over HTTPS whose server showed a
    /// certificate that was not accepted; m_certificateProblem says why.
    static constexpr i32 kCertificateRefused = 603;
    /// m_httpCode when nothing has come for ten seconds.
    static constexpr i32 kTimedOut = -1;

    u32 m_status = 0;
    i32 m_httpCode = 0;
    u64 m_uid = 0;
    u32 m_publishIdOrError = 0;  ///< With kNoResource the HTTP status, else the publish id.
    u32 m_lineId = 0;
    std::string m_address;  ///< The server.
    u32 m_linkValue = 0;    ///< P2P pulls: the quality of the link to the CDN proxy.
    u64 m_streamId = 0;
    u32 m_streamKind = 0;
    /// With kCertificateRefused: why, in the TLS library's words, as "certificate has expired".
    std::string m_certificateProblem;
};

/// Why a watched stream stutters or has stopped.
struct FlvFrameEvent : Record<1047> {
    /// The key of m_states that holds the reason.
    static constexpr u8 kReasonKey = 0;
    /// The reason when an FLV pull's connection has ended.
    static constexpr u32 kConnectionEnded = 3;
    /// The reason when an FLV pull's sound is not AAC, which the module plays alone: it leaves the
    /// sound out and plays the pictures. Told once, with the sound's FLV format number (2 for
    /// MP3) under kSoundFormatKey.
    static constexpr u32 kSoundNotAac = 20;
    static constexpr u8 kSoundFormatKey = 1;

    u32 m_sourceKind = 2;
    u64 m_uid = 0;
    u64 m_notifyValue = 0;   ///< The stream's number in its URL.
    u32 m_notifyKind = 100;  ///< The CDN line.
    u32 m_version = 0;
    std::map<u8, u32> m_states;
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
