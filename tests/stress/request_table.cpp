#include "stress/request_table.h"

#include <array>
#include <map>
#include <set>

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/media_engine.h>
#include <vxmediatrans/requests.h>

#include "standin/media_engine.h"
#include "standin/proxy/proxy_list.h"

namespace VXMediaTrans::stress {

u64 RequestSender::streamId(bool valid) {
    static constexpr std::array kKnown = {KnownIds::kPublishedStreamId, KnownIds::kWatchedStreamId,
                                          KnownIds::kRtmpStreamId, KnownIds::kFlvStreamId};
    if (valid) {
        return kKnown[m_random.below(kKnown.size())];
    }
    return m_random.percent(30) ? 0 : m_random();
}

u32 RequestSender::appId(bool valid) {
    static constexpr std::array<u32, 4> kWrong = {0, 256, 0xFFFFFFFF, 11};
    return valid ? KnownIds::kAppId : kWrong[m_random.below(kWrong.size())];
}

u64 RequestSender::uid(bool valid) {
    return valid ? KnownIds::kUid : m_random();
}

u32 RequestSender::stamp(bool valid) {
    return valid ? m_host.getTickCount() : m_random.u32Any();
}

u8* RequestSender::frame(u32 length) {
    const std::vector<u8> bytes = m_random.bytes(length);
    return m_host.memory().copyOf(bytes);
}

u32 RequestSender::frameLength(bool valid) {
    if (!valid && m_random.percent(50)) {
        return m_random.percent(50) ? 0 : 1024 * 1024 + static_cast<u32>(m_random.below(1024));
    }
    return 1 + static_cast<u32>(m_random.below(12 * 1024));
}

namespace {

std::map<u32, u32> configs(Random& random) {
    std::map<u32, u32> configs;
    for (u64 i = random.below(8); i > 0; --i) {
        configs[random.percent(80) ? static_cast<u32>(random.below(320)) : random.u32Any()] =
            random.percent(50) ? static_cast<u32>(random.below(4)) : random.u32Any();
    }
    return configs;
}

std::map<std::string, std::string> params(Random& random) {
    static const std::vector<std::string> kKeys = {
        "streamName", "original_bitrate", "transDynamicConfigs", "url", "line", "codeRate"};
    std::map<std::string, std::string> params;
    for (u64 i = random.below(5); i > 0; --i) {
        params[random.percent(70) ? random.pick(kKeys) : random.text()] = random.text();
    }
    return params;
}

/// Dynamic configuration that is sometimes JSON and sometimes only looks like it.
std::string dynamicConfigJson(Random& random) {
    static const std::vector<std::string> kDocuments = {
        R"({})",
        R"({"a":1})",
        R"([1,2,3])",
        R"({"dialing":{"enable":1,"interval":1}})",
        R"({"x":{"y":{"z":[{},{},null,"s",1.5e308]}}})",
        R"({"unterminated":)",
        R"("str")"};
    return random.percent(70) ? random.pick(kDocuments) : random.text();
}

std::string url(Random& random, bool valid, const char* good) {
    static const std::vector<std::string> kBad = {"",
                                                  "http://",
                                                  "http://127.0.0.1:1/none.flv",
                                                  "rtmp://127.0.0.1:1/live",
                                                  "http://[::1",
                                                  "ftp://127.0.0.1/x",
                                                  "http://127.0.0.1:8080/missing.flv",
                                                  "http://127.0.0.1:99999/x.flv",
                                                  "rtmp://127.0.0.1:1935/"};
    if (valid) {
        return good;
    }
    return random.percent(70) ? random.pick(kBad) : random.text();
}

void releasePulled(RequestSender& sender, AVFrameArray& frames) {
    for (AVFrame& frame : frames) {
        sender.host().getMediaEngine()->releaseFrame(frame);
    }
}

void sendVideoFrame(RequestSender& s, bool valid) {
    VideoUploadDataRequest request;
    request.m_appId = s.appId(valid);
    request.m_streamId = valid ? KnownIds::kPublishedStreamId : s.streamId(false);
    request.m_dts = request.m_pts = s.stamp(valid);
    request.m_frameType = valid ? (s.random().percent(10) ? standin::MediaEngine::kIdrFrame
                                                          : standin::MediaEngine::kPFrame)
                                : s.random().u32Any();
    request.m_length = s.frameLength(valid);
    // Null is the host's way to send nothing at all.
    request.m_data =
        request.m_length == 0 && s.random().percent(50) ? nullptr : s.frame(request.m_length);
    s.send(request);
}

void sendAudioFrame(RequestSender& s, bool valid) {
    AudioUploadDataRequest request;
    request.m_streamId = valid ? KnownIds::kPublishedStreamId : s.streamId(false);
    request.m_codecId = valid ? 1 : s.random().u32Any();
    request.m_ssrc = s.random().u32Any();
    request.m_encodeStamp = request.m_captureStamp = s.stamp(valid);
    request.m_keyFlag = static_cast<u8>(s.random().below(3));
    request.m_length = valid ? 1 + static_cast<u32>(s.random().below(400)) : s.frameLength(false);
    request.m_data =
        request.m_length == 0 && s.random().percent(50) ? nullptr : s.frame(request.m_length);
    s.send(request);
}

void sendRtmpVideo(RequestSender& s, bool valid) {
    static constexpr u8 kHeader[] = {0,    0,    0,    1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80,
                                     0xBF, 0xE5, 0x84, 0, 0,    0,    1,    0x68, 0xCE, 0x3C, 0x80};
    RtmpVideoDataRequest request;
    request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
    request.m_dts = s.stamp(valid);
    request.m_pts = request.m_dts + (valid ? 0 : s.random().u32Any());
    request.m_isHeader = s.random().percent(5);
    request.m_isKeyFrame = request.m_isHeader || s.random().percent(10);
    if (request.m_isHeader && valid) {
        request.m_length = sizeof kHeader;
        request.m_data = s.host().memory().copyOf(kHeader);
    } else {
        request.m_length = s.frameLength(valid);
        request.m_data = s.frame(request.m_length);
    }
    s.send(request);
}

void sendRtmpAudio(RequestSender& s, bool valid) {
    RtmpAudioDataRequest request;
    request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
    request.m_stamp = s.stamp(valid);
    request.m_length = valid ? 1 + static_cast<u32>(s.random().below(400)) : s.frameLength(false);
    request.m_data = s.frame(request.m_length);
    s.send(request);
}

void sendVolumeLevel(RequestSender& s, bool valid) {
    std::vector<i16> samples(valid ? 1 + s.random().below(4096) : 0);
    for (i16& sample : samples) {
        sample = static_cast<i16>(s.random()());
    }
    VolumeLevelRequest request;
    request.m_samples = samples.empty() ? nullptr : samples.data();
    request.m_sampleCount = static_cast<u32>(samples.size());
    s.send(request);
}

void sendPullAudioData(RequestSender& s, bool valid) {
    std::vector<u8> buffer(s.random().below(8192));
    PullAudioDataRequest request;
    request.m_streamId = s.streamId(valid);
    request.m_length = static_cast<u32>(buffer.size());
    request.m_buffer = buffer.empty() || s.random().percent(20) ? nullptr : buffer.data();
    request.m_deviceDelaySeconds = valid ? 0.05F : -1e30F;
    request.m_singleFrame = s.random().percent(50);
    s.send(request);
}

template <typename Pull>
void sendPullFrames(RequestSender& s, bool valid) {
    AVFrameArray frames;
    Pull request;
    request.m_streamId = s.streamId(valid);
    request.m_allowCritical = s.random().percent(50);
    request.m_hostBufferedMs =
        valid ? static_cast<u32>(s.random().below(500)) : s.random().u32Any();
    request.m_frames = &frames;
    s.send(request);
    releasePulled(s, frames);
}

void sendStreamInfos(RequestSender& s, bool valid) {
    const bool presenter = s.random().percent(50);
    const standin::LiveStream stream{
        .appId = s.appId(valid),
        .name = valid ? (presenter ? KnownIds::kPublishedName : KnownIds::kWatchedName)
                      : s.random().text()};
    SetStreamInfosRequest request = standin::makeStreamInfos(
        stream, presenter ? KnownIds::kPublishedStreamId : KnownIds::kWatchedStreamId, presenter);
    if (!valid) {
        request.m_streams.push_back({s.random().text(), s.random().u64Any()});
    }
    s.send(request);
}

void sendProxyList(RequestSender& s, bool valid) {
    const bool presenter = s.random().percent(50);
    if (valid && s.m_proxy) {
        const standin::LiveStream stream{
            .appId = KnownIds::kAppId,
            .name = presenter ? KnownIds::kPublishedName : KnownIds::kWatchedName};
        VideoProxyListRequest request = standin::makeProxyList(
            stream, presenter ? KnownIds::kPublishedStreamId : KnownIds::kWatchedStreamId,
            presenter, {*s.m_proxy});
        s.send(request);
        return;
    }
    static constexpr std::array<u16, 6> kAnswers = {100, 200, 201, 300, 400, 7};
    VideoProxyListRequest request;
    request.m_kind =
        VideoProxyListRequest::makeKind(kAnswers[s.random().below(kAnswers.size())], presenter);
    request.m_seqId = s.random().u64Any();
    request.m_data = s.random().text();
    request.m_streamName = s.random().text();
    request.m_extParam = s.random().text();
    s.send(request);
}

void sendOpenStream(RequestSender& s, bool valid) {
    static constexpr std::array<u32, 9> kKinds = {
        StreamKind::kFlv,      StreamKind::kP2P,       StreamKind::kProxy,
        StreamKind::kFlac,     StreamKind::kOnDemand,  StreamKind::kP2PFlac,
        StreamKind::kExternal, StreamKind::kP2PSignal, StreamKind::kUnknown};
    OpenStreamRequest request;
    request.m_streamKind = valid ? StreamKind::kFlv
                                 : (s.random().percent(80) ? kKinds[s.random().below(kKinds.size())]
                                                           : s.random().u32Any());
    request.m_uid = s.uid(valid);
    request.m_publishId = static_cast<i32>(s.random().below(4));
    request.m_streamId = valid ? KnownIds::kFlvStreamId : s.streamId(s.random().percent(50));
    request.m_codeRate = static_cast<u32>(s.random().below(4000));
    request.m_url = url(s.random(), valid, KnownIds::kFlvUrl);
    request.m_ipList = valid ? "127.0.0.1" : s.random().text();
    request.m_params = params(s.random());
    s.send(request);
}

template <typename Request>
void sendFlvParams(RequestSender& s, bool valid) {
    Request request;
    request.m_appId = s.appId(valid);
    request.m_uid = s.uid(valid);
    request.m_publishId = static_cast<i32>(s.random().below(4));
    request.m_flvId = static_cast<u32>(s.random().below(4));
    request.m_streamId = s.streamId(valid);
    request.m_proxyType = static_cast<u32>(s.random().below(6));
    request.m_url = url(s.random(), valid, KnownIds::kFlvUrl);
    request.m_flacUrl = url(s.random(), valid, KnownIds::kFlvUrl);
    request.m_ipList = valid ? "127.0.0.1" : s.random().text();
    request.m_hasFastAccess = s.random().percent(50);
    request.m_params = params(s.random());
    s.send(request);
}

template <typename Request>
void sendOnDemand(RequestSender& s, bool valid) {
    Request request;
    if constexpr (requires { request.m_streamId; }) {
        request.m_streamId = s.streamId(valid);
    }
    if constexpr (requires { request.m_url; }) {
        request.m_url = url(s.random(), valid, KnownIds::kFlvUrl);
    }
    if constexpr (requires { request.m_text; }) {
        request.m_text = s.random().text();
    }
    if constexpr (requires { request.m_taskId; }) {
        request.m_taskId = s.random().u64Any();
    }
    s.send(request);
}

template <typename Request>
void sendDimension(RequestSender& s, bool valid) {
    Request request;
    request.m_streamId = s.streamId(valid);
    if constexpr (requires { request.m_source; }) {
        request.m_source = s.random().text();
    } else if constexpr (requires { request.m_encodeType; }) {
        request.m_isH265 = s.random().percent(50);
        request.m_isSuperHd = s.random().percent(50);
        request.m_encodeType = s.random().text();
    } else {
        request.m_description = s.random().text();
    }
    s.send(request);
}

template <typename Request>
void sendEmpty(RequestSender& s, bool /*valid*/) {
    Request request;
    s.send(request);
}

/// A request that names a stream and an app, with a few numbers of its own.
template <typename Request>
void sendStreamNumbers(RequestSender& s, bool valid) {
    Request request;
    if constexpr (requires { request.m_appId; }) {
        request.m_appId = s.appId(valid);
    }
    if constexpr (requires { request.m_streamId; }) {
        request.m_streamId = s.streamId(valid);
    }
    if constexpr (requires { request.m_status; }) {
        request.m_status = valid ? static_cast<u32>(s.random().below(3)) : s.random().u32Any();
    }
    if constexpr (requires { request.m_groupId; }) {
        request.m_groupId =
            valid ? (u64{s.random().u32Any()} << 32 | KnownIds::kAppId) : s.random().u64Any();
    }
    s.send(request);
}

/// Codes that no request has, and those of the on-demand family whose records are not read.
void sendUnknownCode(RequestSender& s, bool /*valid*/) {
    static constexpr std::array<u32, 10> kUnknown = {3, 4, 5, 28, 29, 34, 51, 59, 80, 99};
    TransMessage request;
    if (s.random().percent(20)) {
        request.m_type = kIgnoredOnDemandCodes[s.random().below(std::size(kIgnoredOnDemandCodes))];
    } else if (s.random().percent(60)) {
        request.m_type = kUnknown[s.random().below(kUnknown.size())];
    } else {
        request.m_type = 100'000 + s.random().u32Any() % 1'000'000'000;
    }
    s.send(request);
}

const RequestKind kKinds[] = {
    // The media that a host hands over.
    {"VideoUploadData", Route::kPosted, true, sendVideoFrame},
    {"AudioUploadData", Route::kPosted, true, sendAudioFrame},
    {"RtmpVideoData", Route::kPosted, true, sendRtmpVideo},
    {"RtmpAudioData", Route::kPosted, true, sendRtmpAudio},
    // Audio.
    {"StartAudioUpload", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StartAudioUploadRequest request;
         request.m_streamId = valid ? KnownIds::kPublishedStreamId : s.streamId(false);
         s.send(request);
     }},
    {"StopAudioUpload", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StopAudioUploadRequest request;
         request.m_streamId = valid ? KnownIds::kPublishedStreamId : s.streamId(false);
         s.send(request);
     }},
    {"VolumeLevel", Route::kDirect, false, sendVolumeLevel},
    {"SwitchMute", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         SwitchMuteRequest request;
         request.m_source = valid ? static_cast<u32>(s.random().below(2)) : s.random().u32Any();
         request.m_mute = s.random().percent(30);
         s.send(request);
     }},
    {"MuteSpeaker", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         MuteSpeakerRequest request;
         request.m_uid = valid ? 7 : s.random().u64Any();
         request.m_mute = s.random().percent(50);
         s.send(request);
     }},
    {"PullAudioData", Route::kPull, false, sendPullAudioData},
    {"PullAudioFrames", Route::kPull, true, sendPullFrames<PullAudioFramesRequest>},
    {"PullAudioFramesAccelerated", Route::kPull, true,
     sendPullFrames<PullAudioFramesAcceleratedRequest>},
    {"SpeakerStreamParams", Route::kDirect, false, sendEmpty<SpeakerStreamParamsRequest>},
    {"AudioHostState", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         AudioHostStateRequest request;
         request.m_countFlag = static_cast<u32>(s.random().below(2));
         request.m_value = static_cast<i32>(s.random().u32Any());
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    {"AudioDiagnose", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         AudioDiagnoseRequest request;
         request.m_diagnoseState = valid ? static_cast<u32>(s.random().below(8)) : s.random().u32Any();
         s.send(request);
     }},
    // The channel.
    {"ChannelJoinStatus", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         ChannelJoinStatusRequest request;
         request.m_joined = s.random().percent(70);
         s.send(request);
     }},
    {"SubSidChange", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         SubSidChangeRequest request;
         request.m_subSid = valid ? 5001 + s.random().below(2) : s.random().u64Any();
         s.send(request);
     }},
    {"ChangeVideoBroadcastGroup", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         ChangeVideoBroadcastGroupRequest request;
         request.m_appId = s.appId(valid);
         request.m_channelId = valid ? 5000 : s.random().u32Any();
         s.send(request);
     }},
    {"ReopenMedia", Route::kPosted, false, sendEmpty<ReopenMediaRequest>},
    {"UpdateToken", Route::kPosted, false, sendEmpty<UpdateTokenRequest>},
    {"AppBackground", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         AppBackgroundRequest request;
         request.m_background = s.random().percent(30);
         s.send(request);
     }},
    {"NetworkTypeChange", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         NetworkTypeChangeRequest request;
         request.m_netState = valid ? static_cast<u32>(s.random().below(4)) : s.random().u32Any();
         s.send(request);
     }},
    {"WifiRssi", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         WifiRssiRequest request;
         request.m_rssiDbm = valid ? -30 - static_cast<i32>(s.random().below(60))
                                   : static_cast<i32>(s.random().u32Any());
         s.send(request);
     }},
    {"CellNetwork", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         CellNetworkRequest request;
         request.m_handle = s.random().u64Any();
         s.send(request);
     }},
    {"ApConnected", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         ApConnectedRequest request;
         request.m_refetch = s.random().percent(50);
         s.send(request);
     }},
    {"SignalData", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         SignalDataRequest request;
         request.m_uri = s.random().percent(50) ? static_cast<u32>(s.random().below(0x10000))
                                                : s.random().u32Any();
         request.m_data = s.random().text();
         s.send(request);
     }},
    {"LoopbackText", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         LoopbackTextRequest request;
         request.m_text = "stress " + std::to_string(s.random().below(1000));
         s.send(request);
     }},
    {"ReservedText", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         ReservedTextRequest request;
         request.m_text = s.random().text();
         request.m_first = s.random().u32Any();
         request.m_second = s.random().u32Any();
         s.send(request);
     }},
    {"ReservedValues", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         ReservedValuesRequest request;
         request.m_first = s.random().u32Any();
         request.m_second = s.random().u32Any();
         s.send(request);
     }},
    // Configuration.
    {"SetAppConfig", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         SetAppConfigRequest request;
         request.m_configs = configs(s.random());
         s.send(request);
     }},
    {"SetPublisherConfigs", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         SetPublisherConfigsRequest request;
         request.m_streamId = valid ? KnownIds::kPublishedStreamId : s.streamId(false);
         request.m_configs = configs(s.random());
         s.send(request);
     }},
    {"PublisherConfigValue", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         PublisherConfigValueRequest request;
         request.m_key = static_cast<u32>(s.random().below(320));
         request.m_streamId = s.streamId(valid);
         request.m_defaultValue = s.random().u32Any();
         s.send(request);
     }},
    {"SetStreamConfigs", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         SetStreamConfigsRequest request;
         request.m_streamId = s.streamId(valid);
         request.m_configs = configs(s.random());
         s.send(request);
     }},
    {"SetDynamicConfigs", Route::kDirect, false,
     [](RequestSender& s, bool /*valid*/) {
         SetDynamicConfigsRequest request;
         request.m_params = params(s.random());
         request.m_params["transDynamicConfigs"] = dynamicConfigJson(s.random());
         s.send(request);
     }},
    {"DialingProxyList", Route::kDirect, false,
     [](RequestSender& s, bool /*valid*/) {
         DialingProxyListRequest request;
         request.m_data = s.random().text();
         s.send(request);
     }},
    {"AutoLowLatencyState", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         AutoLowLatencyStateRequest request;
         request.m_isAudio = s.random().percent(50);
         request.m_state = static_cast<u8>(s.random().below(valid ? 2 : 256));
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    // On demand and downloads.
    {"VodPause", Route::kPosted, false, sendOnDemand<VodPauseRequest>},
    {"VodSeek", Route::kPosted, false, sendOnDemand<VodSeekRequest>},
    {"VodReadData", Route::kPosted, false, sendOnDemand<VodReadDataRequest>},
    {"VodTrickPlay", Route::kPosted, false, sendOnDemand<VodTrickPlayRequest>},
    {"VodLoopPlay", Route::kPosted, false, sendOnDemand<VodLoopPlayRequest>},
    {"VodHttpDnsIps", Route::kPosted, false, sendOnDemand<VodHttpDnsIpsRequest>},
    {"VodMaxCacheTime", Route::kPosted, false, sendOnDemand<VodMaxCacheTimeRequest>},
    {"TieAVStreamUrl", Route::kPosted, false, sendOnDemand<TieAVStreamUrlRequest>},
    {"DownloadSetup", Route::kPosted, false, sendOnDemand<DownloadSetupRequest>},
    {"DownloadTask", Route::kPosted, false, sendOnDemand<DownloadTaskRequest>},
    {"PauseDownload", Route::kPosted, false, sendOnDemand<PauseDownloadRequest>},
    {"DownloadOptions", Route::kPosted, false, sendOnDemand<DownloadOptionsRequest>},
    // Reports.
    {"RuntimeInfo", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         RuntimeInfoRequest request;
         request.m_key = valid ? static_cast<u32>(s.random().below(200)) : s.random().u32Any();
         request.m_defaultValue = s.random().u32Any();
         s.send(request);
     }},
    {"AccessPointInfo", Route::kDirect, false,
     [](RequestSender& s, bool /*valid*/) {
         AccessPointInfoRequest request;
         request.m_ip = 0x0100007F;
         request.m_rttMs = static_cast<u32>(s.random().below(1000));
         request.m_lastStatus = s.random().u32Any();
         request.m_noAnswerCount = static_cast<u8>(s.random()());
         s.send(request);
     }},
    {"PublishFrameCount", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         PublishFrameCountRequest request;
         request.m_streamId = s.streamId(valid);
         request.m_encodedSize = valid ? static_cast<u32>(s.random().below(100'000)) : s.random().u32Any();
         request.m_isRaw = s.random().percent(50);
         request.m_isVideo = s.random().percent(50);
         s.send(request);
     }},
    {"LoadTimeBase", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         LoadTimeBaseRequest request;
         request.m_isUpstream = s.random().percent(50);
         request.m_baseStamp = valid ? s.host().getTickCount64() : s.random().u64Any();
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    {"UiBeginStatus", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         UiBeginStatusRequest request;
         request.m_isBegin = s.random().percent(50);
         request.m_timestamp = valid ? s.host().getTickCount64() : s.random().u64Any();
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    {"StreamSource", Route::kDirect, false, sendDimension<StreamSourceRequest>},
    {"EncodingDimensions", Route::kPosted, false, sendDimension<EncodingDimensionsRequest>},
    {"StreamDescription", Route::kPosted, false, sendDimension<StreamDescriptionRequest>},
    {"SessionDescription", Route::kPosted, false, sendDimension<SessionDescriptionRequest>},
    // RTMP pushes.
    {"StartRtmpPublish", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StartRtmpPublishRequest request;
         request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
         request.m_url = url(s.random(), valid, KnownIds::kRtmpUrl);
         request.m_playPath = valid ? "stress-key" : s.random().text();
         s.send(request);
     }},
    {"StopRtmpPublish", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StopRtmpPublishRequest request;
         request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
         s.send(request);
     }},
    {"ChangeRtmpUrl", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         ChangeRtmpUrlRequest request;
         request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
         request.m_url = url(s.random(), valid, KnownIds::kRtmpUrl);
         s.send(request);
     }},
    {"RtmpFlowControl", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         RtmpFlowControlRequest request;
         request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
         request.m_policy = valid ? static_cast<u32>(s.random().below(3)) : s.random().u32Any();
         s.send(request);
     }},
    {"RtmpMediaParam", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         RtmpMediaParamRequest request;
         request.m_streamId = valid ? KnownIds::kRtmpStreamId : s.streamId(false);
         request.m_isAudio = static_cast<u32>(s.random().below(2));
         if (valid) {
             request.m_video = {.m_width = 640, .m_height = 360, .m_fps = 25, .m_minBitrate = 200,
                                .m_maxBitrate = 1500, .m_initBitrate = 800};
             request.m_audio = {.m_channels = 2, .m_sampleRate = 44100, .m_bitsPerSample = 16,
                                .m_bitrate = 64};
         } else {
             request.m_video = {s.random().u32Any(), s.random().u32Any(), s.random().u32Any(),
                                s.random().u32Any(), s.random().u32Any(), s.random().u32Any(),
                                s.random().u32Any()};
             request.m_audio = {s.random().u32Any(), s.random().u32Any(), s.random().u32Any(),
                                s.random().u32Any()};
         }
         s.send(request);
     }},
    // Streams.
    {"SetStreamInfos", Route::kPosted, false, sendStreamInfos},
    {"VideoProxyList", Route::kPosted, false, sendProxyList},
    {"VideoProxyStatistics", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         VideoProxyStatisticsRequest request;
         request.m_statistics = valid ? "a=1;b=2;c=3;d=4;e=5;" : s.random().text();
         s.send(request);
     }},
    {"VideoProxyInfo", Route::kPosted, false, sendEmpty<VideoProxyInfoRequest>},
    {"VideoLinkValues", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         VideoLinkValuesRequest request;
         request.m_first = s.random().u32Any();
         s.send(request);
     }},
    {"SetStreamName", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         SetStreamNameRequest request;
         request.m_streamName = s.random().text();
         request.m_seqId = s.random().u64Any();
         s.send(request);
     }},
    {"OpenStream", Route::kPosted, false, sendOpenStream},
    {"CloseStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         CloseStreamRequest request;
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    {"FlvStreamParam", Route::kPosted, false, sendFlvParams<FlvStreamParamRequest>},
    {"StartFlacStream", Route::kPosted, false, sendFlvParams<StartFlacStreamRequest>},
    {"StartSignalStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StartSignalStreamRequest request;
         request.m_streamKind = valid ? StreamKind::kP2PSignal : s.random().u32Any();
         request.m_presenterUid = s.uid(valid);
         request.m_streamId = s.streamId(valid);
         request.m_streamName = s.random().text();
         request.m_antiCode = s.random().text();
         request.m_cdnUrl = url(s.random(), valid, KnownIds::kFlvUrl);
         s.send(request);
     }},
    {"CloseSignalStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         CloseSignalStreamRequest request;
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    {"SetP2PToken", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         SetP2PTokenRequest request;
         request.m_streamId = s.streamId(valid);
         request.m_values[valid ? SetP2PTokenRequest::kTokenKey : s.random().u32Any()] =
             s.random().text();
         s.send(request);
     }},
    {"TieAVStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         TieAVStreamRequest request;
         request.m_videoStreamId = s.streamId(valid);
         request.m_audioStreamId = s.streamId(valid);
         s.send(request);
     }},
    {"CloudStreamTask", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         CloudStreamTaskRequest request;
         request.m_version = static_cast<u32>(s.random().below(3));
         request.m_streamName = valid ? KnownIds::kPublishedName : s.random().text();
         request.m_params = params(s.random());
         s.send(request);
     }},
    // Watching video.
    {"SubscribeStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         SubscribeStreamRequest request;
         request.m_appId = s.appId(valid);
         request.m_streamId = valid ? KnownIds::kWatchedStreamId : s.streamId(false);
         request.m_subscribe = s.random().percent(70);
         s.send(request);
     }},
    {"EnterOrLeaveStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         EnterOrLeaveStreamRequest request;
         request.m_appId = s.appId(valid);
         request.m_streamId = s.streamId(valid);
         request.m_enter = s.random().percent(70);
         s.send(request);
     }},
    {"ChangeCodeRate", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         ChangeCodeRateRequest request;
         request.m_appId = s.appId(valid);
         request.m_codeRate = valid ? static_cast<u32>(s.random().below(4000)) : s.random().u32Any();
         s.send(request);
     }},
    {"DecodeDelay", Route::kDirect, false,
     [](RequestSender& s, bool valid) {
         DecodeDelayRequest request;
         request.m_selector = valid ? DecodeDelayRequest::kVideoDecoder : s.random().u32Any();
         request.m_delayMs = valid ? static_cast<u32>(s.random().below(200)) : s.random().u32Any();
         request.m_appId = s.appId(valid);
         s.send(request);
     }},
    {"VideoStatus", Route::kPosted, false, sendStreamNumbers<VideoStatusRequest>},
    {"ViewPlayEvent", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         ViewPlayEventRequest request;
         request.m_eventType = valid ? ViewPlayEventRequest::kPlayStarted : s.random().u32Any();
         request.m_happenTime = s.stamp(valid);
         request.m_groupId = valid ? KnownIds::kAppId : s.random().u64Any();
         request.m_streamId = s.streamId(valid);
         s.send(request);
     }},
    {"DecodeStatus", Route::kPosted, false, sendStreamNumbers<DecodeStatusRequest>},
    {"RenderStatus", Route::kPosted, false, sendStreamNumbers<RenderStatusRequest>},
    {"VideoRenderEvent", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         VideoRenderEventRequest request;
         for (u64 i = s.random().below(valid ? 4 : 200); i > 0; --i) {
             request.m_entries.push_back({s.appId(valid), s.streamId(valid), s.random().u32Any(),
                                          s.stamp(valid)});
         }
         s.send(request);
     }},
    {"VideoFrameRender", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         VideoFrameRenderRequest request;
         for (u64 i = s.random().below(valid ? 4 : 200); i > 0; --i) {
             PlayDelayRecord record;
             record.m_frameId = s.random().u32Any();
             record.m_capStamp = s.stamp(valid);
             record.m_recvStamp = s.stamp(valid);
             record.m_decodeStamp = s.stamp(valid);
             record.m_drawStamp = s.stamp(valid);
             record.m_hasNetTime = s.random().percent(50);
             record.m_netRecvTime = s.random().u64Any();
             record.m_hasSeiDelay = s.random().percent(50);
             record.m_seiStage1 = s.random().u64Any();
             request.m_entries.push_back({s.appId(valid), s.streamId(valid), record});
         }
         s.send(request);
     }},
    {"PicAddToRender", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         PicAddToRenderRequest request;
         for (u64 i = s.random().below(valid ? 4 : 200); i > 0; --i) {
             request.m_entries.push_back({s.appId(valid), s.streamId(valid),
                                          valid ? 1 : s.random().u32Any()});
         }
         s.send(request);
     }},
    {"PlayDelayInfo", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         PlayDelayInfoRequest request;
         request.m_streamId = s.streamId(valid);
         for (u64 i = s.random().below(12); i > 0; --i) {
             request.m_stampsByStage[static_cast<u8>(s.random()())] = s.stamp(valid);
         }
         s.send(request);
     }},
    // Publishing video.
    {"StartPublishVideo", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StartPublishVideoRequest request;
         request.m_appId = s.appId(valid);
         request.m_streamId = valid ? KnownIds::kPublishedStreamId : s.streamId(false);
         request.m_bitRate = valid ? 800'000 : s.random().u32Any();
         request.m_frameRate = valid ? 25 : s.random().u32Any();
         request.m_width = valid ? 640 : s.random().u32Any();
         request.m_height = valid ? 360 : s.random().u32Any();
         request.m_encodeType = static_cast<u32>(s.random().below(valid ? 2 : 1000));
         s.send(request);
     }},
    {"StopPublishVideo", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StopPublishVideoRequest request;
         request.m_appId = s.appId(valid);
         request.m_streamId = valid ? (s.random().percent(50) ? 0 : KnownIds::kPublishedStreamId)
                                    : s.streamId(false);
         s.send(request);
     }},
    {"LeaveAnchorRole", Route::kPosted, false, sendStreamNumbers<LeaveAnchorRoleRequest>},
    {"UpdateEncoderInfo", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         UpdateEncoderInfoRequest request;
         request.m_appId = s.appId(valid);
         request.m_streamId = s.streamId(valid);
         request.m_bitRate = valid ? 600'000 : s.random().u32Any();
         request.m_frameRate = valid ? 20 : s.random().u32Any();
         request.m_width = valid ? 640 : s.random().u32Any();
         request.m_height = valid ? 360 : s.random().u32Any();
         s.send(request);
     }},
    {"VideoCaptureInfo", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         VideoCaptureInfoRequest request;
         request.m_appId = s.appId(valid);
         request.m_streamId = s.streamId(valid);
         request.m_captureValues[0] = s.random().u32Any();
         request.m_cameraId = static_cast<u8>(s.random().below(valid ? 2 : 256));
         s.send(request);
     }},
    {"SetExtraMetaData", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         SetExtraMetaDataRequest request;
         for (u64 i = s.random().below(8); i > 0; --i) {
             request.m_metaData[static_cast<u8>(s.random()())] = s.random().u32Any();
         }
         s.send(request);
     }},
    {"SetExtraBroadcastData", Route::kPosted, false,
     [](RequestSender& s, bool /*valid*/) {
         SetExtraBroadcastDataRequest request;
         for (u64 i = s.random().below(8); i > 0; --i) {
             request.m_numbers[static_cast<u32>(s.random().below(200))] = s.random().u32Any();
             request.m_texts[static_cast<u32>(s.random().below(200))] = s.random().text();
         }
         s.send(request);
     }},
    {"SetChannelMetaData", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         SetChannelMetaDataRequest request;
         request.m_appId = s.appId(valid);
         for (u64 i = s.random().below(4); i > 0; --i) {
             auto& values = request.m_metaDataByChannel[s.random().u64Any()];
             for (u64 j = s.random().below(4); j > 0; --j) {
                 values[static_cast<u16>(s.random()())] = s.random().u32Any();
             }
         }
         s.send(request);
     }},
    {"NotifyRtmpStream", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         NotifyRtmpStreamRequest request;
         request.m_appId = s.appId(valid);
         request.m_started = s.random().percent(50);
         request.m_params = params(s.random());
         s.send(request);
     }},
    {"StartVideoRecord", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StartVideoRecordRequest request;
         request.m_appId = s.appId(valid);
         request.m_mode = static_cast<u32>(s.random().below(4));
         request.m_businessId = s.random().text();
         for (u64 i = s.random().below(valid ? 3 : 300); i > 0; --i) {
             request.m_uids.push_back(s.uid(valid));
         }
         s.send(request);
     }},
    {"StopVideoRecord", Route::kPosted, false,
     [](RequestSender& s, bool valid) {
         StopVideoRecordRequest request;
         request.m_appId = s.appId(valid);
         s.send(request);
     }},
    {"UnknownCode", Route::kPosted, false, sendUnknownCode},
};

}  // namespace

std::span<const RequestKind> requestKinds() {
    return kKinds;
}

}  // namespace VXMediaTrans::stress
