#pragma once

// What happens on the way to the media proxies. All of it comes on the transport thread.

#include <string>

#include <vxmediatrans/requests/stream.h>
#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The module needs proxies: ask the servers with these parameters, and pass their answer in with
/// `VideoProxyListRequest`. It is repeated, at growing intervals, until an answer comes.
struct ProxyRequestEvent : Record<1065> {
    u32 m_appId = 0;
    VideoProxyParams m_params;
};

/// The first proxy list since the links were last stopped has arrived.
struct FirstVideoProxyAddrEvent : Record<1019> {
    u32 m_appId = 0;
    u64 m_uid = 0;
    bool m_hasStream = false;
    bool m_audioOnly = false;
};

/// A proxy has accepted the login of a stream that the user publishes: frames may follow.
struct StreamLoginEvent : Record<1050> {
    static constexpr u32 kLoggedIn = 1;
    static constexpr u32 kVideo = 0;
    static constexpr u32 kAudio = 1;

    u32 m_state = kLoggedIn;
    u32 m_media = kVideo;
    u64 m_groupId = 0;
    u64 m_streamId = 0;
    std::string m_extParam;  ///< The text that the proxy list gave with the stream.
};

/// A step on the way to a CDN proxy.
struct CdnProxyStateEvent : Record<1048> {
    u32 m_state = 0;  ///< `ProxyState::kOpening`, `kLoggedIn` or `kLoginFailed`.
    u32 m_appId = 0;
    u32 m_ip = 0;  ///< The proxy's, in network order.
    u16 m_port = 0;
};

/// The code-rate level in force.
struct CodeRateLevelEvent : Record<1020> {
    u32 m_appId = 0;
    u32 m_level = 0;
    u32 m_streamType = 0;
    u32 m_isSet = 0;  ///< 1: set. 0: the level that the host asked for is not on offer.
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;
};

/// The loss that the proxy has counted in one direction.
struct LinkStaticsRecord : Record<1004> {
    u32 m_flag = 1;
    u32 m_isUplink = 0;
    u32 m_appId = 0;  ///< This and the uid are set for the downlink.
    u64 m_uid = 0;
    u32 m_lossRate = 0;  ///< Downlink: hundredths of a percent. Uplink: percent.
    u32 m_rttMs = 0;     ///< This and the stream id are set for the uplink.
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
