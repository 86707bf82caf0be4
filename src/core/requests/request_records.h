#pragma once

#include <string>

#include <vxmediatrans/requests.h>

#include "foundation/host_buffer.h"

// What travels on the worker threads' queues: a `QueuedRequest` around its arguments. Most host
// requests are their own arguments. The structs below serve where the poster adds something,
// takes host memory over, or where the request comes from inside the module.

namespace VXMediaTrans {

/// An encoded audio frame on its way to the uploader, which moves the data out.
struct AudioFrameRequest {
    u32 m_codecId = 0;
    u32 m_ssrc = 0;
    HostBuffer m_data;
    u32 m_encodeStamp = 0;
    u32 m_captureStamp = 0;
    u32 m_postTime = 0;
    u64 m_streamId = 0;
    u8 m_keyFlag = 1;
    u64 m_passedIn = 0;  ///< How many audio frames the host had passed in, this one included.
};

/// The host's stop of an audio upload, which frames passed in before it may still follow on the
/// media-task thread.
struct AudioUploadStop {
    u64 m_streamId = 0;
    u64 m_framesBefore = 0;  ///< How many audio frames the host had passed in before it.
};

/// An encoded video frame on its way to the publisher.
struct VideoFrameRequest {
    u32 m_appId = 0;
    HostBuffer m_data;
    u32 m_frameType = 0;
    u32 m_pts = 0;
    u32 m_dts = 0;
    u64 m_streamId = 0;
    u32 m_postTime = 0;
    VideoStageStamps m_stages;
};

struct RtmpVideoFrame {
    HostBuffer m_data;
    u32 m_pts = 0;
    u32 m_dts = 0;
    u64 m_streamId = 0;
    bool m_isHeader = false;
    bool m_isKeyFrame = false;
};

struct RtmpAudioFrame {
    HostBuffer m_data;
    u32 m_stamp = 0;
    u64 m_streamId = 0;
};

struct RtmpVideoParam {
    u64 m_streamId = 0;
    RtmpMediaParamRequest::Video m_video;
};

struct RtmpAudioParam {
    u64 m_streamId = 0;
    RtmpMediaParamRequest::Audio m_audio;
};

/// A push lost its connection and should try again.
struct RtmpReconnect {
    u64 m_streamId = 0;
};

struct MuteSwitch {
    u32 m_postTime = 0;
    bool m_mute = false;
    bool m_fromApp = false;
};

struct AutoLowlateSwitch {
    bool m_on = false;
    bool m_isAudio = false;
};

/// A proxy list answer with the uri of the message that it holds.
struct VideoProxyListAnswer {
    u32 m_uri = 0;
    u32 m_answerType = 0;
    u64 m_seqId = 0;
    std::string m_data;
    std::string m_streamName;
    std::string m_extParam;
};

struct VideoFrameLoss {
    u32 m_appId = 0;
    u64 m_streamId = 0;
    u32 m_firstLostFrameId = 0;
    u32 m_nextFrameId = 0;
};

struct UpnpPortMapResult {
    u16 m_localPort = 0;
    u16 m_mappingPort = 0;
    u64 m_streamId = 0;
};

struct FlvHostIp {
    u64 m_streamId = 0;
    u32 m_ip = 0;
};

struct P2PHostIp {
    u64 m_streamId = 0;
    u64 m_subStreamId = 0;
    u32 m_ip = 0;
};

struct HlsHostIp {
    u64 m_streamId = 0;
    u32 m_ip = 0;
    std::string m_host;
};

/// A P2P stream's quick start from the CDN is over.
struct CdnP2PAccFinished {
    u64 m_streamId = 0;
};

/// The CDN does not have the slices that were asked for.
struct CdnP2PHttp404 {
    u64 m_uid = 0;
    u64 m_streamId = 0;
    u32 m_cdnIp = 0;
    u32 m_flvId = 0;
    u64 m_baseIndex = 0;
};

/// Switches one of the slice puller's timers.
struct SliceHttpStatus {
    u64 m_streamId = 0;
    bool m_on = false;
    u32 m_kind = 0;
};

/// A host's video frame that follows a start of publishing through the transport thread, so that
/// it reaches the publisher after the start that the host made before it.
struct VideoFrameAfterStart {
    VideoFrameRequest m_frame;
};

/// A host's audio frame that follows a stop of the sound's upload through the transport thread, so
/// that it reaches the uploader after the stop that the host made before it.
struct AudioFrameAfterStop {
    AudioFrameRequest m_frame;
};

/// The type code under which arguments of a type are queued, counted and logged. These codes are
/// a numbering of their own, unrelated to the host's.
template <class Args>
inline constexpr u32 kQueuedType = 0;

// clang-format off
template <> inline constexpr u32 kQueuedType<AudioUploadStop>                  = 2;
template <> inline constexpr u32 kQueuedType<MuteSwitch>                       = 3;
template <> inline constexpr u32 kQueuedType<AudioFrameRequest>                = 5;
template <> inline constexpr u32 kQueuedType<StartAudioUploadRequest>          = 6;
template <> inline constexpr u32 kQueuedType<UpnpPortMapResult>                = 7;
template <> inline constexpr u32 kQueuedType<ReservedTextRequest>              = 9;
template <> inline constexpr u32 kQueuedType<AudioDiagnoseRequest>             = 12;
template <> inline constexpr u32 kQueuedType<RtmpAudioFrame>                   = 14;

template <> inline constexpr u32 kQueuedType<StartVideoRecordRequest>          = 1001;
template <> inline constexpr u32 kQueuedType<StopVideoRecordRequest>           = 1002;
template <> inline constexpr u32 kQueuedType<StartPublishVideoRequest>         = 1003;
template <> inline constexpr u32 kQueuedType<StopPublishVideoRequest>          = 1004;
template <> inline constexpr u32 kQueuedType<SubscribeStreamRequest>           = 1005;
template <> inline constexpr u32 kQueuedType<VideoFrameRequest>                = 1006;
template <> inline constexpr u32 kQueuedType<VideoFrameLoss>                   = 1007;
template <> inline constexpr u32 kQueuedType<VideoFrameRenderRequest>          = 1008;
template <> inline constexpr u32 kQueuedType<ChangeCodeRateRequest>            = 1009;
template <> inline constexpr u32 kQueuedType<VideoStatusRequest>               = 1011;
template <> inline constexpr u32 kQueuedType<PicAddToRenderRequest>            = 1012;
template <> inline constexpr u32 kQueuedType<FlvStreamParamRequest>            = 1013;
template <> inline constexpr u32 kQueuedType<FlvHostIp>                        = 1014;
template <> inline constexpr u32 kQueuedType<SetExtraMetaDataRequest>          = 1015;
template <> inline constexpr u32 kQueuedType<VideoCaptureInfoRequest>          = 1016;
template <> inline constexpr u32 kQueuedType<SetExtraBroadcastDataRequest>     = 1017;
template <> inline constexpr u32 kQueuedType<ViewPlayEventRequest>             = 1018;
template <> inline constexpr u32 kQueuedType<VideoRenderEventRequest>          = 1020;
template <> inline constexpr u32 kQueuedType<NotifyRtmpStreamRequest>          = 1021;
template <> inline constexpr u32 kQueuedType<ChangeVideoBroadcastGroupRequest> = 1022;
template <> inline constexpr u32 kQueuedType<SetChannelMetaDataRequest>        = 1023;
template <> inline constexpr u32 kQueuedType<ReservedValuesRequest>            = 1024;
template <> inline constexpr u32 kQueuedType<StartRtmpPublishRequest>          = 1025;
template <> inline constexpr u32 kQueuedType<UpdateEncoderInfoRequest>         = 1026;
template <> inline constexpr u32 kQueuedType<DecodeStatusRequest>              = 1027;
template <> inline constexpr u32 kQueuedType<RenderStatusRequest>              = 1028;
template <> inline constexpr u32 kQueuedType<StartFlacStreamRequest>           = 1030;
template <> inline constexpr u32 kQueuedType<EnterOrLeaveStreamRequest>        = 1033;
template <> inline constexpr u32 kQueuedType<LeaveAnchorRoleRequest>           = 1034;
template <> inline constexpr u32 kQueuedType<VideoProxyInfoRequest>            = 1035;
template <> inline constexpr u32 kQueuedType<StopRtmpPublishRequest>           = 1037;
template <> inline constexpr u32 kQueuedType<RtmpVideoFrame>                   = 1038;
template <> inline constexpr u32 kQueuedType<RtmpVideoParam>                   = 1039;
template <> inline constexpr u32 kQueuedType<RtmpAudioParam>                   = 1040;
template <> inline constexpr u32 kQueuedType<RtmpFlowControlRequest>           = 1041;
template <> inline constexpr u32 kQueuedType<ChangeRtmpUrlRequest>             = 1042;
template <> inline constexpr u32 kQueuedType<RtmpReconnect>                    = 1043;
template <> inline constexpr u32 kQueuedType<PlayDelayInfoRequest>             = 1044;
template <> inline constexpr u32 kQueuedType<VideoFrameAfterStart>             = 1045;
template <> inline constexpr u32 kQueuedType<AudioFrameAfterStop>              = 1046;

template <> inline constexpr u32 kQueuedType<ChannelJoinStatusRequest>         = 2000;
template <> inline constexpr u32 kQueuedType<SubSidChangeRequest>              = 2001;
template <> inline constexpr u32 kQueuedType<SignalDataRequest>                = 2002;
template <> inline constexpr u32 kQueuedType<AppBackgroundRequest>             = 2003;
template <> inline constexpr u32 kQueuedType<NetworkTypeChangeRequest>         = 2004;
template <> inline constexpr u32 kQueuedType<ApConnectedRequest>               = 2005;
template <> inline constexpr u32 kQueuedType<SetAppConfigRequest>              = 2006;
template <> inline constexpr u32 kQueuedType<ReopenMediaRequest>               = 2007;
template <> inline constexpr u32 kQueuedType<WifiRssiRequest>                  = 2009;
template <> inline constexpr u32 kQueuedType<UpdateTokenRequest>               = 2010;
template <> inline constexpr u32 kQueuedType<AutoLowlateSwitch>                = 2011;
template <> inline constexpr u32 kQueuedType<VideoProxyListAnswer>             = 2012;
template <> inline constexpr u32 kQueuedType<VideoLinkValuesRequest>           = 2013;
template <> inline constexpr u32 kQueuedType<VideoProxyStatisticsRequest>      = 2014;
template <> inline constexpr u32 kQueuedType<SetP2PTokenRequest>               = 2015;
template <> inline constexpr u32 kQueuedType<LoopbackTextRequest>              = 2016;
template <> inline constexpr u32 kQueuedType<CloseStreamRequest>               = 2017;
template <> inline constexpr u32 kQueuedType<OpenStreamRequest>                = 2018;
template <> inline constexpr u32 kQueuedType<TieAVStreamRequest>               = 2019;
template <> inline constexpr u32 kQueuedType<SetStreamNameRequest>             = 2020;
template <> inline constexpr u32 kQueuedType<UiBeginStatusRequest>             = 2021;
template <> inline constexpr u32 kQueuedType<CellNetworkRequest>               = 2022;
template <> inline constexpr u32 kQueuedType<SetPublisherConfigsRequest>       = 2023;
template <> inline constexpr u32 kQueuedType<SetStreamInfosRequest>            = 2024;
template <> inline constexpr u32 kQueuedType<SetStreamConfigsRequest>          = 2025;
template <> inline constexpr u32 kQueuedType<SetDynamicConfigsRequest>         = 2026;

template <> inline constexpr u32 kQueuedType<CloseSignalStreamRequest>         = 2100;
template <> inline constexpr u32 kQueuedType<StartSignalStreamRequest>         = 2101;
template <> inline constexpr u32 kQueuedType<P2PHostIp>                        = 2301;
template <> inline constexpr u32 kQueuedType<CdnP2PAccFinished>                = 2302;
template <> inline constexpr u32 kQueuedType<CdnP2PHttp404>                    = 2303;
template <> inline constexpr u32 kQueuedType<SliceHttpStatus>                  = 2304;

template <> inline constexpr u32 kQueuedType<VodPauseRequest>                  = 3000;
template <> inline constexpr u32 kQueuedType<VodSeekRequest>                   = 3001;
template <> inline constexpr u32 kQueuedType<VodReadDataRequest>               = 3002;
template <> inline constexpr u32 kQueuedType<HlsHostIp>                        = 3003;
template <> inline constexpr u32 kQueuedType<VodTrickPlayRequest>              = 3004;
template <> inline constexpr u32 kQueuedType<VodLoopPlayRequest>               = 3007;
template <> inline constexpr u32 kQueuedType<VodHttpDnsIpsRequest>             = 3008;
template <> inline constexpr u32 kQueuedType<VodMaxCacheTimeRequest>           = 3009;

template <> inline constexpr u32 kQueuedType<CloudStreamTaskRequest>           = 4000;
template <> inline constexpr u32 kQueuedType<DownloadSetupRequest>             = 5000;
template <> inline constexpr u32 kQueuedType<DownloadTaskRequest>              = 5001;
template <> inline constexpr u32 kQueuedType<PauseDownloadRequest>             = 5002;
template <> inline constexpr u32 kQueuedType<TieAVStreamUrlRequest>            = 5003;
template <> inline constexpr u32 kQueuedType<DownloadOptionsRequest>           = 5004;
template <> inline constexpr u32 kQueuedType<EncodingDimensionsRequest>        = 6000;
template <> inline constexpr u32 kQueuedType<StreamDescriptionRequest>         = 6001;
template <> inline constexpr u32 kQueuedType<SessionDescriptionRequest>        = 6002;
// clang-format on

/// A request record. It owns its arguments, host memory included.
template <class Args>
struct QueuedRequest : Record<kQueuedType<Args>> {
    static_assert(kQueuedType<Args> != 0, "these arguments need a type code");

    /// Run by the pool. Frees a frame that the handler did not take.
    void reset() { m_args = Args{}; }

    Args m_args;
};

// The records of the media path come from pools.
using PooledRequest5 = QueuedRequest<AudioFrameRequest>;
using PooledRequest14 = QueuedRequest<RtmpAudioFrame>;
using PooledRequest1006 = QueuedRequest<VideoFrameRequest>;
using PooledRequest1008 = QueuedRequest<VideoFrameRenderRequest>;
using PooledRequest1012 = QueuedRequest<PicAddToRenderRequest>;
using PooledRequest1020 = QueuedRequest<VideoRenderEventRequest>;
using PooledRequest1038 = QueuedRequest<RtmpVideoFrame>;
using PooledRequest1039 = QueuedRequest<RtmpVideoParam>;
using PooledRequest1040 = QueuedRequest<RtmpAudioParam>;
using PooledRequest1044 = QueuedRequest<PlayDelayInfoRequest>;

}  // namespace VXMediaTrans
