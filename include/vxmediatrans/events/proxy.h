#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The states that AudioLinkStateEvent and SendViaSignalEvent report.
struct ProxyState {
    // A link to a proxy.
    static constexpr u32 kOpening = 0;
    static constexpr u32 kLoggedIn = 1;
    static constexpr u32 kLoginFailed = 2;
    static constexpr u32 kLinkError = 16;  ///< A video link broke or fell silent.

    // The answer to a request for video proxies.
    static constexpr u32 kServiceRejected = 3;  ///< The service asks to try again later.
    static constexpr u32 kAudienceListOk = 4;
    static constexpr u32 kAudienceListInvalid = 5;  ///< Also for one stream without proxies.
    static constexpr u32 kAudienceListNoMatch = 6;
    static constexpr u32 kPresenterListOk = 7;
    static constexpr u32 kPresenterListInvalid = 8;
    static constexpr u32 kPresenterListNoMatch = 9;
    static constexpr u32 kCdnListOk = 13;
    static constexpr u32 kCdnListNoMatch = 15;
};

/// A step on the way to an audio or a video proxy. Fields that the step does not have are 0.
struct AudioLinkStateEvent : Record<1006> {
    static constexpr u32 kAudio = 0;
    static constexpr u32 kVideo = 1;

    u32 m_media = kAudio;
    u32 m_state = ProxyState::kOpening;
    u32 m_appId = 0;
    u32 m_ip = 0;  ///< The proxy's, in network order.
    u16 m_port = 0;
    u32 m_channelId = 0;
    u32 m_reserved = 0;
    std::string m_proxyInfo;  ///< After a stream's login: a wire record for the host's service.
    u64 m_streamId = 0;
};

/// What came of a request for video proxies, for one stream.
struct SendViaSignalEvent : Record<1051> {
    u32 m_isVideo = 0;  ///< 1 when a success concerns the stream's video.
    u32 m_state = ProxyState::kAudienceListOk;
    std::string m_streamName;
    u64 m_groupId = 0;
    u64 m_streamId = 0;
};

/// No video proxy is to be had.
struct VpAvailabilityEvent : Record<1045> {
    static constexpr u32 kAvailable = 200;
    static constexpr u32 kNoVideoProxy = 300;

    u32 m_appId = 0;
    u64 m_uid = 0;
    u64 m_sid = 0;  ///< The sub-channel.
    u32 m_code = kAvailable;
    u64 m_streamId = 0;  ///< 0, like the type, when it is not about one stream.
    u64 m_streamType = 0;
};

}  // namespace VXMediaTrans
