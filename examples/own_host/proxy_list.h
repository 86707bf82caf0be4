#pragma once

// What a host passes in as VideoProxyListRequest::m_data for a media proxy: the signal service's
// answer, one frame of the media-proxy family, written here as docs/hosting.md describes it
// ("The proxy list"). With vxproxy the host makes it up itself from the stream's name.

#include <cstdint>
#include <string>
#include <vector>

#include <vxmediatrans/vxmediatrans.h>

namespace own_host {

namespace vx = VXMediaTrans;

/// The 18 bytes under which the proxies know one audio or video stream of a session.
struct StreamGroupId {
    static constexpr vx::u8 kVideo = 0;
    static constexpr vx::u8 kAudio = 32;      ///< The sound of a stream that has pictures.
    static constexpr vx::u8 kAudioOnly = 41;  ///< The sound of a stream that has none.

    vx::u8 m_appId = 0;
    vx::u8 m_streamType = kVideo;
    vx::u16 m_codecType = 0;
    vx::u64 m_sid = 0;
    vx::u32 m_startTs = 0;
    vx::u16 m_serverGenSeq = 0;
};

/// A proxy, by its IPv4 address in network order and its ports.
struct Proxy {
    vx::u32 m_ip = 0;
    std::vector<vx::u16> m_tcpPorts;
    std::vector<vx::u16> m_udpPorts;
};

/// The wire's own form: little-endian numbers, a u32 count before each list, a u16 length before
/// each text.
class WireWriter {
public:
    template <typename Number>
    void number(Number value) {
        for (std::size_t byte = 0; byte < sizeof value; ++byte) {
            m_bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * byte)));
        }
    }

    void text(const std::string& value) {
        number(static_cast<vx::u16>(value.size()));
        m_bytes += value;
    }

    void groupId(const StreamGroupId& id) {
        number(id.m_appId);
        number(id.m_streamType);
        number(id.m_codecType);
        number(id.m_sid);
        number(id.m_startTs);
        number(id.m_serverGenSeq);
    }

    void proxy(const Proxy& proxy) {
        number(proxy.m_ip);
        number(static_cast<vx::u32>(proxy.m_tcpPorts.size()));
        for (const vx::u16 port : proxy.m_tcpPorts) {
            number(port);
        }
        number(static_cast<vx::u32>(proxy.m_udpPorts.size()));
        for (const vx::u16 port : proxy.m_udpPorts) {
            number(port);
        }
        number(vx::u32{0});  // no extensions
    }

    /// Each group with the proxies that serve it, and an empty text.
    void groups(const std::vector<StreamGroupId>& ids, const Proxy& proxy) {
        number(static_cast<vx::u32>(ids.size()));
        for (const StreamGroupId& id : ids) {
            groupId(id);
            number(vx::u32{1});
            this->proxy(proxy);
            text("");
        }
    }

    /// What every answer says after its streams: the app id, four reserved u32, the retry type
    /// (u8), the retry frequency (u16), the result (u32, 0 for allocated), two reserved u32.
    void outcome(vx::u32 appId) {
        number(appId);
        for (int reserved = 0; reserved < 4; ++reserved) {
            number(vx::u32{0});
        }
        number(vx::u8{0});
        number(vx::u16{0});
        number(vx::u32{0});
        number(vx::u32{0});
        number(vx::u32{0});
    }

    /// The frame: its length (u32, header included), its uri (u32) and the code 200 (u16), then
    /// the body.
    std::string frame(vx::u32 uri) const {
        WireWriter header;
        header.number(static_cast<vx::u32>(kHeaderSize + m_bytes.size()));
        header.number(uri);
        header.number(vx::u16{200});
        return header.m_bytes + m_bytes;
    }

private:
    static constexpr std::size_t kHeaderSize = 10;
    std::string m_bytes;
};

/// The uri of a message: its number, then its family (2, the media proxies).
constexpr vx::u32 mediaProxyUri(vx::u32 number) {
    return number << 8 | 2;
}

/// FNV-1a of the name: the sid of all its groups, and the start stamp of the session that follows
/// from the name alone, which a viewer watches before anyone presents.
inline vx::u32 fnv1a(const std::string& name) {
    vx::u32 hash = 2166136261U;
    for (const unsigned char byte : name) {
        hash = (hash ^ byte) * 16777619U;
    }
    return hash;
}

/// The video group, then the audio group, of a session of the name.
inline std::vector<StreamGroupId> groupIdsOf(vx::u32 appId, const std::string& name,
                                             vx::u32 startTs) {
    constexpr vx::u16 kVideoCodec = 400;
    constexpr vx::u16 kAudioCodec = 1;
    const auto id = [&](vx::u8 type, vx::u16 codec) {
        return StreamGroupId{static_cast<vx::u8>(appId), type, codec, fnv1a(name), startTs, 0};
    };
    return {id(StreamGroupId::kVideo, kVideoCodec), id(StreamGroupId::kAudio, kAudioCodec)};
}

/// The presenter's answer (uri 2070): the user (u64), the groups, the outcome, then the wait
/// before the next request, least and most, in seconds (two u8).
inline vx::VideoProxyListRequest presenterList(vx::u32 appId, const std::string& name,
                                               vx::u64 streamId, vx::u32 startTs,
                                               const Proxy& proxy) {
    constexpr vx::u8 kRefetchSeconds = 2;
    WireWriter body;
    body.number(vx::u64{0});
    body.groups(groupIdsOf(appId, name, startTs), proxy);
    body.outcome(appId);
    body.number(kRefetchSeconds);
    body.number(kRefetchSeconds);

    vx::VideoProxyListRequest request;
    request.m_kind = request.makeKind(request.kPresenterAnswer, true);
    request.m_seqId = streamId;
    request.m_streamName = name;
    request.m_data = body.frame(mediaProxyUri(2070));
    return request;
}

/// The audience's answer (uri 2072): the user (u64), the groups by stream name (a u32 count of
/// names, each name and its groups), the outcome, a text, and the two u8 of the wait.
inline vx::VideoProxyListRequest audienceList(vx::u32 appId, const std::string& name,
                                              vx::u64 streamId, vx::u32 startTs,
                                              const Proxy& proxy) {
    constexpr vx::u8 kRefetchSeconds = 2;
    WireWriter body;
    body.number(vx::u64{0});
    body.number(vx::u32{1});
    body.text(name);
    body.groups(groupIdsOf(appId, name, startTs), proxy);
    body.outcome(appId);
    body.text("");
    body.number(kRefetchSeconds);
    body.number(kRefetchSeconds);

    vx::VideoProxyListRequest request;
    request.m_kind = request.makeKind(request.kAudienceAnswer, false);
    request.m_seqId = streamId;
    request.m_streamName = name;
    request.m_data = body.frame(mediaProxyUri(2072));
    return request;
}

}  // namespace own_host
