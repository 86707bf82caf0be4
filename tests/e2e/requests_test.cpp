#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vxmediatrans/vxmediatrans.h>

#include "support/eventually.h"
#include "support/loaded_module.h"

namespace VXMediaTrans {
namespace {

using AllRequests = std::tuple<
    StartAudioUploadRequest, StopAudioUploadRequest, AudioUploadDataRequest, VolumeLevelRequest,
    SwitchMuteRequest, MuteSpeakerRequest, PullAudioDataRequest, PullAudioFramesRequest,
    PullAudioFramesAcceleratedRequest, SpeakerStreamParamsRequest, AudioHostStateRequest,
    AudioDiagnoseRequest, ChannelJoinStatusRequest, SubSidChangeRequest,
    ChangeVideoBroadcastGroupRequest, ReopenMediaRequest, UpdateTokenRequest, AppBackgroundRequest,
    NetworkTypeChangeRequest, WifiRssiRequest, CellNetworkRequest, ApConnectedRequest,
    SignalDataRequest, LoopbackTextRequest, ReservedTextRequest, ReservedValuesRequest,
    SetAppConfigRequest, SetPublisherConfigsRequest, PublisherConfigValueRequest,
    SetStreamConfigsRequest, SetDynamicConfigsRequest, DialingProxyListRequest,
    AutoLowLatencyStateRequest, VodPauseRequest, VodSeekRequest, VodReadDataRequest,
    VodTrickPlayRequest, VodLoopPlayRequest, VodHttpDnsIpsRequest, VodMaxCacheTimeRequest,
    TieAVStreamUrlRequest, DownloadSetupRequest, DownloadTaskRequest, PauseDownloadRequest,
    DownloadOptionsRequest, RuntimeInfoRequest, AccessPointInfoRequest, PublishFrameCountRequest,
    LoadTimeBaseRequest, UiBeginStatusRequest, StreamSourceRequest, EncodingDimensionsRequest,
    StreamDescriptionRequest, SessionDescriptionRequest, StartRtmpPublishRequest,
    StopRtmpPublishRequest, ChangeRtmpUrlRequest, RtmpFlowControlRequest, RtmpMediaParamRequest,
    RtmpVideoDataRequest, RtmpAudioDataRequest, SetStreamInfosRequest, VideoProxyListRequest,
    VideoProxyStatisticsRequest, VideoProxyInfoRequest, VideoLinkValuesRequest,
    SetStreamNameRequest, OpenStreamRequest, CloseStreamRequest, FlvStreamParamRequest,
    StartFlacStreamRequest, StartSignalStreamRequest, CloseSignalStreamRequest, SetP2PTokenRequest,
    TieAVStreamRequest, CloudStreamTaskRequest, SubscribeStreamRequest, EnterOrLeaveStreamRequest,
    ChangeCodeRateRequest, DecodeDelayRequest, VideoStatusRequest, ViewPlayEventRequest,
    DecodeStatusRequest, RenderStatusRequest, VideoRenderEventRequest, VideoFrameRenderRequest,
    PicAddToRenderRequest, PlayDelayInfoRequest, StartPublishVideoRequest, StopPublishVideoRequest,
    LeaveAnchorRoleRequest, VideoUploadDataRequest, UpdateEncoderInfoRequest,
    VideoCaptureInfoRequest, SetExtraMetaDataRequest, SetExtraBroadcastDataRequest,
    SetChannelMetaDataRequest, NotifyRtmpStreamRequest, StartVideoRecordRequest,
    StopVideoRecordRequest>;

constexpr u64 kStreamId = 77;
constexpr u8 kFrame[] = {0, 0, 0, 1, 0x65};

template <typename Request>
concept CarriesFrame = std::is_same_v<decltype(Request::m_data), u8*>;

/// Sends every request that the module knows, addressed to the user's app and to one stream.
class RequestSweep {
public:
    enum class FrameOwner { kModule, kHost };

    /// `joined` is what the join request says, so that it leaves the module's state as it is.
    RequestSweep(ITransMod& module, standin::Host& host, bool joined = false)
        : m_module(module), m_host(host), m_joined(joined) {}

    void sendAll(FrameOwner owner) {
        std::apply([&](auto... requests) { (send(requests, owner), ...); }, AllRequests());
        for (const u32 code : kIgnoredOnDemandCodes) {
            sendBareCode(code);
        }
    }

    void sendBareCode(u32 code) {
        TransMessage request;
        request.m_type = code;
        m_module.call(&request);
        m_sentCodes.insert(code);
    }

    bool hasSent(u32 code) const { return m_sentCodes.contains(code); }

private:
    template <typename Request>
    void send(Request& request, FrameOwner owner) {
        if constexpr (requires { request.m_streamId; }) {
            request.m_streamId = kStreamId;
        }
        if constexpr (requires { request.m_appId; }) {
            request.m_appId = TestUser().m_appId;
        }
        if constexpr (requires { request.m_entries; }) {
            auto& entry = request.m_entries.emplace_back();
            entry.m_appId = TestUser().m_appId;
            entry.m_streamId = kStreamId;
        }
        if constexpr (requires { request.m_joined; }) {
            request.m_joined = m_joined;
        }
        if constexpr (CarriesFrame<Request>) {
            request.m_data = m_host.memory().copyOf(kFrame);
            request.m_length = sizeof kFrame;
        }

        m_module.call(&request);
        m_sentCodes.insert(Request::kType);

        if constexpr (CarriesFrame<Request>) {
            if (owner == FrameOwner::kHost) {
                m_host.memory().free(request.m_data);  // aborts if the module has freed it
            }
        }
    }

    ITransMod& m_module;
    standin::Host& m_host;
    std::set<u32> m_sentCodes;
    bool m_joined;
};

TEST(Requests, AreIgnoredBeforeInitAndAfterUninit) {
    const ModuleLibrary library;
    library.create();
    ITransMod& module = *library.get();
    standin::Host host;
    RequestSweep sweep(module, host);
    const TransModConfig config;

    module.call(nullptr);
    sweep.sendAll(RequestSweep::FrameOwner::kHost);
    ASSERT_EQ(module.init(&host, &config), 0);
    module.call(nullptr);
    module.uninit();
    const std::size_t logLines = host.log().size();
    sweep.sendAll(RequestSweep::FrameOwner::kHost);
    library.release();

    EXPECT_EQ(host.log().size(), logLines);
    EXPECT_EQ(host.eventTypes().count([](u32 type) { return type == TextEvent::kType; }), 0u);
    EXPECT_EQ(host.memory().liveBlocks(), 0u);
}

TEST(Requests, AllFindTheirHandlersAndFreeTheirFrames) {
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "in a channel" : "outside a channel");
        LoadedModule module;
        joined ? module.join() : module.fillUser();
        RequestSweep sweep(module.module(), module.host(), joined);

        // The second time, each request meets what all the others have set up.
        for (int pass = 0; pass < 2; ++pass) {
            sweep.sendAll(RequestSweep::FrameOwner::kModule);
            module.flush();
            module.advanceSeconds(2);
        }

        EXPECT_EQ(module.host().countLogLines("call failed to find request handler"), 0u);
        EXPECT_EQ(module.host().countLogLines("threw"), 0u);
        EXPECT_EQ(module.host().log().count([](const std::string& line) {
            return line.find_first_of("\r\n") != std::string::npos;
        }),
                  0u);
        EXPECT_EQ(module.host().countLogLines("failed to find request handler"), 2u * 3);
        for (const std::string reserved : {"9", "1013", "1024"}) {
            EXPECT_EQ(module.host().countLogLines("request handler for " + reserved), 2u);
        }
    }
}

TEST(Requests, EveryOtherCodeIsLoggedAsUnknown) {
    LoadedModule module;
    RequestSweep sweep(module.module(), module.host());
    sweep.sendAll(RequestSweep::FrameOwner::kModule);

    std::size_t unknownCodes = 0;
    for (u32 code = 0; code < 7000; ++code) {
        if (!sweep.hasSent(code)) {
            sweep.sendBareCode(code);
            ++unknownCodes;
        }
    }
    EXPECT_EQ(module.host().countLogLines("[vxcall] call failed to find request handler for"),
              unknownCodes);
}

TEST(Requests, FramesSentOutsideAChannelGoBackToTheHostAtOnce) {
    LoadedModule module;
    module.fillUser();
    standin::CountedMemory& memory = module.host().memory();
    const std::size_t blocksBefore = memory.liveBlocks();
    // The clock stands still. The second batch finds the media-task thread asleep for its idle
    // interval, whatever the first one met.
    for (int batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch);
        for (int i = 0; i < 20; ++i) {
            VideoUploadDataRequest video;
            video.m_streamId = kStreamId;
            video.m_data = memory.copyOf(kFrame);
            video.m_length = sizeof kFrame;
            module.call(video);
            AudioUploadDataRequest audio;
            audio.m_streamId = kStreamId;
            audio.m_data = memory.copyOf(kFrame);
            audio.m_length = sizeof kFrame;
            module.call(audio);
        }
        EXPECT_TRUE(eventually([&] { return memory.liveBlocks() == blocksBefore; }))
            << memory.liveBlocks() - blocksBefore << " frames still held";
    }
}

TEST(Requests, ControlRequestsRunInTheirOrder) {
    LoadedModule module;
    auto& texts = module.host().record<TextEvent>();
    constexpr u32 kCount = 100;
    for (u32 i = 0; i < kCount; ++i) {
        LoopbackTextRequest request;
        request.m_text = std::string(i, 'x');
        module.call(request);
    }
    ASSERT_TRUE(texts.waitForCount(kCount));
    for (u32 i = 0; const TextEvent& event : texts.all()) {
        EXPECT_EQ(event.m_text.size(), i++);
    }
}

// A handler throws while the transport thread runs a batch of requests: it is logged once, and
// the requests behind it in the batch run all the same, a start of publishing among them, which
// lets the host's video frames take the short road to the media-task thread again.
TEST(Requests, AHandlerThatThrowsLosesNoRequestBehindIt) {
    LoadedModule module;
    module.join();
    standin::Host& host = module.host();
    host.on<TextEvent>([](const TextEvent& event) {
        if (event.m_text == "throw") {
            throw std::runtime_error("the host's bug");
        }
    });
    auto& texts = host.record<TextEvent>();
    standin::CountedMemory& memory = host.memory();
    const std::size_t blocksBefore = memory.liveBlocks();

    // Holds the transport thread while the test queues what it does next in one batch.
    standin::Recording<bool> held;
    standin::Recording<bool> letGo;
    const auto holdTransport = [&] {
        return std::thread([&] {
            module.onTransportThread([&] {
                held.add(true);
                EXPECT_TRUE(letGo.waitForCount(held.size()));
            });
        });
    };
    std::thread holder = holdTransport();
    ASSERT_TRUE(held.waitForCount(1));
    LoopbackTextRequest thrower;
    thrower.m_text = "throw";
    module.call(thrower);
    StartPublishVideoRequest start;
    start.m_appId = TestUser().m_appId;
    start.m_streamId = kStreamId;
    module.call(start);
    LoopbackTextRequest after;
    after.m_text = "after";
    module.call(after);
    letGo.add(true);
    holder.join();
    ASSERT_TRUE(texts.waitFor([](const TextEvent& event) { return event.m_text == "after"; }))
        << "the requests behind the one that threw were lost";
    EXPECT_EQ(host.countLogLines("!!!bug exception in vx transport thread: the host's bug"), 1U);

    // With the start run, a frame goes straight to the media-task thread, which hands it back
    // although the transport thread is held.
    holder = holdTransport();
    ASSERT_TRUE(held.waitForCount(2));
    VideoUploadDataRequest video;
    video.m_streamId = kStreamId;
    video.m_data = memory.copyOf(kFrame);
    video.m_length = sizeof kFrame;
    module.call(video);
    EXPECT_TRUE(eventually([&] { return memory.liveBlocks() == blocksBefore; }))
        << "the frame waits for a start of publishing that never runs";
    letGo.add(true);
    holder.join();
}

TEST(Requests, QueriesAnswerInTheRecord) {
    LoadedModule module;
    RuntimeInfoRequest info;
    info.m_key = 12345;
    info.m_defaultValue = 7;
    module.call(info);
    EXPECT_EQ(info.m_value, 7u);

    SetPublisherConfigsRequest configs;
    configs.m_streamId = kStreamId;
    configs.m_configs = {{5, 50}};
    module.call(configs);
    module.flush();
    for (const auto& [key, expected] : {std::pair{5u, 50u}, {6u, 9u}}) {
        PublisherConfigValueRequest query;
        query.m_streamId = kStreamId;
        query.m_key = key;
        query.m_defaultValue = 9;
        module.call(query);
        EXPECT_EQ(query.m_value, expected);
    }
}

TEST(Requests, TheStreamKeyIsNeverLogged) {
    for (const auto& [url, playPath] : {std::pair{"rtmp://127.0.0.1:1/live", "s3cret"},
                                        {"rtmp://127.0.0.1:1/live/s3cret", ""},
                                        {"rtmp://127.0.0.1:1/live/s3cret?sign=s3cret", "s3cret"}}) {
        SCOPED_TRACE(url);
        LoadedModule module;
        module.join();
        StartRtmpPublishRequest request;
        request.m_streamId = kStreamId;
        request.m_url = url;
        request.m_playPath = playPath;
        module.call(request);
        module.flush();
        module.uninit();
        EXPECT_GE(module.host().countLogLines("url:rtmp://127.0.0.1:1/"), 2u);
        EXPECT_EQ(module.host().countLogLines("s3cret"), 0u);
    }
}

TEST(Requests, TheCredentialsOfAPushUrlAreNeverLogged) {
    LoadedModule module;
    module.join();
    auto& results = module.host().record<RtmpPushResultEvent>();
    StartRtmpPublishRequest request;
    request.m_streamId = kStreamId;
    request.m_url = "rtmp://pusher:pa55@127.0.0.1:1/live/s3cret";
    module.call(request);
    ASSERT_TRUE(results.waitForCount(1));
    module.uninit();
    EXPECT_EQ(results.all().at(0).m_result, RtmpResult::kConnectError);
    EXPECT_GE(module.host().countLogLines("RTMP_Connect failed"), 1u);
    for (const char* secret : {"pusher", "pa55", "s3cret"}) {
        EXPECT_EQ(module.host().countLogLines(secret), 0u) << secret;
    }
}

}  // namespace
}  // namespace VXMediaTrans
