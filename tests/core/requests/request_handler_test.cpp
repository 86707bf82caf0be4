#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vxmediatrans/vxmediatrans.h>

#include "core/config/config_manager.h"
#include "core/config/media_trans_config.h"
#include "core/requests/request_owners.h"
#include "core/requests/request_records.h"
#include "core/threads/media_task_thread.h"
#include "foundation/object_pool.h"
#include "standin/recording.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

constexpr u64 kStreamId = 77;

class RequestHandlerTest : public testing::Test {
protected:
    void handle(TransMessage& request) {
        m_module.call(request);
        m_module.flush();
    }

    void changeGroup(u32 appId, u32 channelId) {
        ChangeVideoBroadcastGroupRequest request;
        request.m_appId = appId;
        request.m_channelId = channelId;
        handle(request);
    }

    std::size_t logged(std::string_view text) { return m_module.host().countLogLines(text); }

    RunningModule m_module;
};

TEST_F(RequestHandlerTest, ANewAppIdReachesTheVideoSide) {
    changeGroup(20, 3);
    EXPECT_EQ(user().getAppId(), 20u);

    m_module.join();
    changeGroup(30, 4);
    EXPECT_EQ(user().getAppId(), 30u);
    EXPECT_EQ(appIdInfo().getAppId(), 30u);
    EXPECT_EQ(appIdInfo().getChannelId(), 4u);

    changeGroup(0, 7);
    EXPECT_EQ(user().getAppId(), 30u);
    EXPECT_EQ(user().getBroadcastChannelId(), 4u);
}

TEST_F(RequestHandlerTest, WifiStrengthIsShiftedAndNeedsTheChannel) {
    WifiRssiRequest request;
    request.m_rssiDbm = -50;
    handle(request);
    EXPECT_EQ(user().getPlayDelayOffset(), 0u);

    m_module.join();
    for (const auto& [rssiDbm, level] : {std::pair{-60, 140u}, {-250, 0u}, {-199, 1u}}) {
        request.m_rssiDbm = rssiDbm;
        handle(request);
        EXPECT_EQ(user().getPlayDelayOffset(), level);
    }
}

TEST_F(RequestHandlerTest, AppConfigKeysReachTheirOwners) {
    SetAppConfigRequest request;
    request.m_configs = {{0, 3}, {302, 1}, {337, 0}, {338, 5}, {499, 1}, {1100, 0x04030201}};
    handle(request);
    EXPECT_EQ(user().getLoginMode(), 3u);
    EXPECT_FALSE(user().isEchoStreamEnabled());
    EXPECT_EQ(user().getDumpFlags(), 5u);
    EXPECT_TRUE(MediaTransConfig::instance()->getHardwareDecode());
    EXPECT_EQ(MediaTransConfig::instance()->getFixedCdnStreamNum6M(), 4u);
    EXPECT_EQ(logged("onSetAppConfig, link mic change"), 1u);
}

TEST_F(RequestHandlerTest, MalformedDynamicConfigurationIsLoggedAndChangesNothing) {
    SetDynamicConfigsRequest request;
    request.m_params["transDynamicConfigs"] = R"([{"signalStreamResendTime": 700}])";
    handle(request);
    request.m_params["transDynamicConfigs"] = R"([{"signalStreamResendTime": 900}, {)";
    handle(request);
    EXPECT_EQ(logged("parseTransConfig parse error"), 1u);
    EXPECT_EQ(VxDynamicConfigsWrapper::getSignalStreamResendTime(), 700u);

    m_module.uninit();
    m_module.init();
    EXPECT_EQ(VxDynamicConfigsWrapper::getSignalStreamResendTime(), 700u) << "it outlives uninit";
}

TEST_F(RequestHandlerTest, OpeningAndClosingKeepTheRegistryByKind) {
    constexpr u64 kPresenter = 900;
    struct Case {
        u32 kind;
        bool joined;
        u64 uidOnceOpen;  // 0: not registered
        bool keptOnClose;
    };
    const Case cases[] = {
        {StreamKind::kFlv, false, 0, false},
        {StreamKind::kP2P, false, 0, false},
        {StreamKind::kOnDemand, false, kStreamId, false},
        {StreamKind::kFlv, true, kPresenter, false},
        {StreamKind::kFlac, true, kPresenter, false},
        {StreamKind::kP2PFlac, true, kStreamId, false},
        {StreamKind::kProxy, true, 0, false},
        {7, true, 0, false},
        {StreamKind::kExternal, true, kStreamId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " joined " << c.joined);
        if (c.joined) {
            m_module.join();
        }
        OpenStreamRequest open;
        open.m_streamKind = c.kind;
        open.m_streamId = kStreamId;
        open.m_uid = kPresenter;
        handle(open);
        EXPECT_EQ(appIdInfo().getUidByStreamId(kStreamId), c.uidOnceOpen);

        CloseStreamRequest close;
        close.m_streamId = kStreamId;
        handle(close);
        EXPECT_EQ(appIdInfo().hasStreamId(kStreamId), c.keptOnClose);
    }
}

TEST_F(RequestHandlerTest, TheAnswerTypeChoosesTheProxyListMessage) {
    const std::pair<u16, const char*> cases[] = {
        {201, "PPresenterGetProxyListRsp(529922), isPresenter:1, vpRespType:201"},
        {200, "PAudienceGetProxyListRsp(530434), isPresenter:1, vpRespType:200"},
        {400, "PAudienceGetProxyListRsp(530434), isPresenter:1, vpRespType:400"},
        {300, "PCDNGetProxyListRsp(153891)"},
        {100, "PGetVideoProxyListUniformlyRes(5649922)"},
        {500, "UnKnown-Resp(0)"},
    };
    for (const auto& [answerType, line] : cases) {
        VideoProxyListRequest request;
        request.m_kind = VideoProxyListRequest::makeKind(answerType, true);
        handle(request);
        EXPECT_EQ(logged(line), 1u) << line;
    }
}

/// A name whose byte count does not fit in the 16 bits of a text on the wire would make every login
/// that carries it fail to pack, and names that the UDP login cannot hold would keep it from ever
/// getting through: the request that names them is refused at once, at error level, naming the
/// limit. The UDP login goes whole in a datagram of at most 65507 bytes, and names each stream once
/// for its video and once for its sound, or once for its sound alone, beside 92 bytes of other
/// fields, 76 more for each stream of video and sound (38 for sound alone), and the app's name.
TEST_F(RequestHandlerTest, AStreamNameLongerThanTheWireCarriesIsRefused) {
    constexpr u32 kAudioAndVideo = 0;
    constexpr u32 kAudioAlone = 1;
    struct Case {
        std::vector<std::size_t> nameBytes;
        u32 useCase = kAudioAndVideo;
        std::size_t appNameBytes = 0;
        std::size_t audienceNameBytes = 1;
        const char* refusal = nullptr;  // nullptr: the streams are taken
    };
    const Case cases[] = {
        {.nameBytes = {32'669}},
        {.nameBytes = {32'670},
         .refusal = "its streamName has 32670 bytes, more than the 32669 that a UDP login carries, "
                    "which names it once for each of 2 stream group ids"},
        {.nameBytes = {65'377}, .useCase = kAudioAlone},
        {.nameBytes = {65'378},
         .useCase = kAudioAlone,
         .refusal = "its streamName has 65378 bytes, more than the 65377 that a UDP login carries, "
                    "which names it once for each of 1 stream group ids"},
        {.nameBytes = {1, 32'630}},
        {.nameBytes = {1, 32'631},
         .refusal = "its 2 streamNames have 32632 bytes together, more than the 32631 that a UDP "
                    "login carries"},
        {.nameBytes = {32'619}, .appNameBytes = 100},
        {.nameBytes = {32'620},
         .appNameBytes = 100,
         .refusal = "its streamName has 32620 bytes, more than the 32619"},
        {.nameBytes = {65'536}, .refusal = "its streamName has 65536 bytes, more than the 65535"},
        {.nameBytes = {70'000}, .refusal = "its streamName has 70000 bytes"},
        {.nameBytes = {1},
         .audienceNameBytes = 65'536,
         .refusal = "its proxy request's streamName has 65536 bytes"},
    };
    auto errors = std::make_shared<standin::Recording<std::string>>();
    m_module.host().on<LogEvent>([errors](const LogEvent& line) {
        if (line.m_level == kLogError) {
            errors->add(line.m_text);
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(c.nameBytes) << ", use case " << c.useCase
                     << ", app name " << c.appNameBytes << ", " << c.audienceNameBytes);
        errors->clear();
        user().setAppName(std::string(c.appNameBytes, 'a'));
        SetStreamInfosRequest request;
        u64 streamId = kStreamId;
        for (const std::size_t bytes : c.nameBytes) {
            request.m_streams.push_back(
                {std::string(bytes, static_cast<char>('m' + streamId - kStreamId)), streamId++});
        }
        request.m_proxyParams.m_hostValueD = c.useCase;
        request.m_proxyParams.m_streamNames.insert(std::string(c.audienceNameBytes, 'n'));
        handle(request);
        const std::vector<std::string> lines = errors->all();
        if (c.refusal != nullptr) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines).substr(0, 500);
        }
        for (u64 id = kStreamId; id < streamId; ++id) {
            EXPECT_EQ(appIdInfo().getStreamGroupIdBooks().hasStreamMetaData(id),
                      c.refusal == nullptr);
            appIdInfo().getStreamGroupIdBooks().deleteStreamMetaData(id);
        }
    }
    user().setAppName("");
}

TEST_F(RequestHandlerTest, RenderSamplesWaitForTheTickAndNeverPileUpOutsideAChannel) {
    using Pool = ObjectPool<PooledRequest1012>;
    const u32 idleAtStart = Pool::idleCount();
    PicAddToRenderRequest request;
    handle(request);
    EXPECT_EQ(Pool::idleCount(), idleAtStart);

    m_module.join();
    handle(request);
    EXPECT_EQ(Pool::idleCount(), idleAtStart - 1);
    m_module.advanceSeconds(1);
    EXPECT_EQ(Pool::idleCount(), idleAtStart);
}

TEST_F(RequestHandlerTest, AFrameThatNobodyTakesIsFreed) {
    auto& memory = m_module.host().memory();
    const u8 bytes[5000] = {};
    for (const bool joined : {false, true}) {
        if (joined) {
            m_module.join();
        }
        const std::size_t bytesBefore = memory.liveBytes();
        AudioUploadDataRequest frame;
        frame.m_data = memory.copyOf(bytes);
        frame.m_length = sizeof bytes;
        m_module.call(frame);
        MediaManager::instance()->getMediaTaskThread()->wakeUp();

        const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
        while (memory.liveBytes() >= bytesBefore + sizeof bytes) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "joined " << joined;
            std::this_thread::yield();
        }
    }
}

}  // namespace
}  // namespace VXMediaTrans
