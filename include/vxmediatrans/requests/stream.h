#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// How a stream reaches the viewer.
namespace StreamKind {
inline constexpr u32 kUnknown = 0;
inline constexpr u32 kFlv = 1;        ///< FLV over HTTP from a CDN.
inline constexpr u32 kP2P = 2;        ///< Slices from a CDN and from other viewers.
inline constexpr u32 kProxy = 3;      ///< From the media proxies ("line 4").
inline constexpr u32 kFlac = 4;       ///< FLAC audio from a CDN.
inline constexpr u32 kOnDemand = 5;   ///< Played by the host; the module only reports on it.
inline constexpr u32 kP2PFlac = 6;    ///< FLAC audio in slices.
inline constexpr u32 kExternal = 8;   ///< Only entered in the stream registry.
inline constexpr u32 kP2PSignal = 9;  ///< Signal messages in slices.
}  // namespace StreamKind

/// What the host needs to ask its servers for video proxies. The module keeps it and hands it back
/// whenever the question has to be asked again.
struct VideoProxyParams {
    u8 m_hostValueA =
        0;  ///< Not 0: video codec type 500 and not 400, if a proxy is asked directly.
    bool m_isAnchor = false;  ///< For a presenter, not for an audience.
    u8 m_hostValueB = 0;      ///< Likewise audio codec type 55 and not 1.
    u32 m_hostValueC = 0;     ///< Its lower 16 bits go with such a direct request.
    u32 m_hostValueD = 0;     ///< The use case: 0 audio and video, 1 audio alone.
    u64 m_hostValueE = 0;
    u64 m_hostValueF = 0;
    u32 m_presenterValueG = 0;  ///< The lower half of the presenter's stream id.
    u32 m_presenterValueH = 0;  ///< Its upper half.
    u32 m_hostValueI = 0;
    std::set<std::string> m_streamNames;  ///< The streams of an audience request.
    std::string m_streamName;             ///< The stream of a presenter request.
    std::string m_presenterText;
    std::string m_hostText;
    bool m_added = false;  ///< Set by the module.
    u32 m_sequence = 0;    ///< Set by the module: counts the requests since the last success.
};

/// Names the streams that the user will publish or watch through the media proxies.
struct SetStreamInfosRequest : Record<78> {
    struct Stream {
        std::string m_streamName;
        u64 m_streamId = 0;
    };

    std::vector<Stream> m_streams;
    bool m_isPresenter = false;
    VideoProxyParams m_proxyParams;
    std::string m_streamSource;  ///< A presenter's report dimension "stream_src".
};

/// The servers' answer to the host's request for video proxies.
struct VideoProxyListRequest : Record<60> {
    static constexpr u16 kUniformAnswer = 100;
    static constexpr u16 kAudienceAnswer = 200;
    static constexpr u16 kPresenterAnswer = 201;
    static constexpr u16 kCdnAnswer = 300;
    static constexpr u16 kOtherAudienceAnswer = 400;  ///< Read like `kAudienceAnswer`.

    static constexpr u32 makeKind(u16 answerType, bool isPresenter) {
        return u32{answerType} << 16 | u32{isPresenter};
    }

    u32 m_kind = 0;  ///< See `makeKind`.
    u64 m_seqId = 0;
    std::string m_data;
    std::string m_streamName;
    std::string m_extParam;
    bool m_flag = false;  ///< Not read.
};

/// What the proxy scheduler says about this client, as five or more "key=value;" pairs.
struct VideoProxyStatisticsRequest : Record<62> {
    std::string m_statistics;
};

/// Asks for the address of the current video proxy, which comes as `VpInfoEvent`.
struct VideoProxyInfoRequest : Record<75> {};

/// Accepted without effect.
struct VideoLinkValuesRequest : Record<61> {
    u32 m_first = 0;
    u32 m_second = 0;
};

/// Only logged; streams are named with `SetStreamInfosRequest`.
struct SetStreamNameRequest : Record<72> {
    std::string m_streamName;
    u64 m_seqId = 0;
    std::string m_extParam;
};

/// Opens a stream that does not come from the media proxies. The kinds that pull from a CDN need
/// the channel. Direct for `StreamKind::kOnDemand`.
struct OpenStreamRequest : Record<68> {
    u32 m_streamKind = StreamKind::kFlv;
    u64 m_uid = 0;        ///< The presenter.
    i32 m_publishId = 0;  ///< Also the id of the CDN line.
    u64 m_streamId = 0;
    u32 m_codeRate = 0;
    std::string m_url;
    std::string m_ipList;  ///< Comma-separated addresses to use instead of resolving the host.
    std::map<std::string, std::string> m_params;  ///< Such as "streamName", "original_bitrate".
};

/// Closes a watched stream of any kind.
struct CloseStreamRequest : Record<67> {
    u64 m_streamId = 0;
};

/// The parameters of a CDN pull in their older form.
struct FlvStreamParams {
    u32 m_appId = 0;
    u64 m_uid = 0;  ///< The presenter.
    i32 m_publishId = 0;
    u32 m_flvId = 0;  ///< The CDN line.
    u64 m_streamId = 0;
    u32 m_proxyType = 0;
    u32 m_codeRate = 0;
    std::string m_url;
    std::string m_flacUrl;
    std::string m_ipList;  ///< Comma-separated addresses to use instead of resolving the host.
    bool m_hasFastAccess = false;
    std::map<std::string, std::string> m_params;
};

/// Logged as having no handler; use `OpenStreamRequest`.
struct FlvStreamParamRequest : Record<32>, FlvStreamParams {};

/// Starts a FLAC pull from the app id, uid, publish id, stream id, FLAC URL and address list.
/// Needs the channel.
struct StartFlacStreamRequest : Record<55>, FlvStreamParams {};

/// Starts receiving a presenter's signal messages over P2P. Needs the channel.
struct StartSignalStreamRequest : Record<101> {
    u32 m_streamKind = StreamKind::kP2PSignal;
    u64 m_presenterUid = 0;
    u64 m_streamId = 0;
    std::string m_streamName;
    std::string m_antiCode;
    std::string m_cdnUrl;
    std::string m_rate;
    std::string m_cdnBrand;
};

/// Closes a stream opened with `StartSignalStreamRequest`.
struct CloseSignalStreamRequest : Record<100> {
    u64 m_streamId = 0;
};

/// Renews the token of a P2P stream.
struct SetP2PTokenRequest : Record<54> {
    static constexpr u32 kTokenKey = 220;

    u64 m_streamId = 0;
    std::map<u32, std::string> m_values;  ///< Only `kTokenKey` is read.
};

/// Plays another stream's audio in place of a video stream's own.
struct TieAVStreamRequest : Record<69> {
    u64 m_videoStreamId = 0;
    u64 m_audioStreamId = 0;
};

/// Starts, changes or stops the servers' task for a stream, such as mixing or relaying.
struct CloudStreamTaskRequest : Record<6000> {
    u32 m_version = 0;
    std::string m_streamName;
    std::map<std::string, std::string> m_params;  ///< Empty stops the task.
};

}  // namespace VXMediaTrans
