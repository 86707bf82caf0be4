#include <array>
#include <random>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/events/stream.h>
#include <vxmediatrans/user_info.h>

#include "core/state/runtime_info_store.h"
#include "foundation/object_pool.h"
#include "foundation/text/text_utils.h"
#include "protocol/messages/audio_link.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/peer.h"
#include "protocol/messages/server_task.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/stream_delay.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_stream.h"
#include "proxy_uris.h"
#include "stats/video/video_statics.h"
#include "support/dispatch_harness.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::Pair;

std::string emptyFrame(u32 uri, u16 resCode = kResSuccess) {
    return packToString(PacketHeader{PacketHeader::kSize, uri, resCode});
}

/// A frame whose body lacks its last byte.
std::string cutShort(std::string frame) {
    frame.pop_back();
    return frame;
}

class ProtocolHandlerTest : public testing::Test, protected DispatchHarness {
protected:
    ProtocolHandlerTest() {
        joinWithStreams();
        passList(presenterList());
        passList(audienceList());
        module().getUserInfo()->setDelayStatisticsEnabled(true);
        host().log().clear();
    }

    size_t logged(const std::string& text) { return host().countLogLines(text); }

    /// The log lines that contain `text`.
    std::vector<std::string> linesWith(std::string_view text) {
        std::vector<std::string> lines = host().log().all();
        std::erase_if(
            lines, [&](const std::string& line) { return line.find(text) == std::string::npos; });
        return lines;
    }

    /// A packet of a stream that has no manager here.
    PStreamData3 unmanaged(u16 serverGenSeq) const {
        PStreamData3 packet;
        packet.m_streamGroupId = m_published.video();
        packet.m_streamGroupId.m_serverGenSeq = serverGenSeq;
        return packet;
    }

    struct BadPacket {
        const char* m_what;
        std::string m_frame;
        std::string m_text;  ///< of the line that it brings
    };

    /// A packet of each kind that a proxy could send in a flood, and that the log thins.
    std::vector<BadPacket> badPackets() const {
        return {
            {"unknown uri", emptyFrame(makeUri(7777, ServerType::kMediaProxy)),
             "=======failed to find audio handler for uri 7777 2"},
            {"refused", emptyFrame(PMediaProxyPingRes::kUri, 404), "resCode 404"},
            {"cut short", emptyFrame(makeUri(38, ServerType::kMediaProxy)),
             "[vxprotocolError] in func VXMediaTrans::ProtocolHandler::onVoice, uri 38 2"},
            {"stream data cut short", cutShort(frameOf(PStreamData3())),
             "onStreamData up pack error!"},
            {"no stream manager", frameOf(unmanaged(77)), "cannot find pStreamManager"},
        };
    }
};

TEST(RouteTables, HoldEachUriOnceAndNameBothHandlersOfADuplicate) {
    RunningModule module;
    EXPECT_EQ(module.host().countLogLines("registered twice"), 0U) << "in the module's own tables";

    RouteTable routes;
    routes.addUnread(makeUri(7777, ServerType::kMediaProxy), "onFirst");
    routes.addUnread(makeUri(7777, ServerType::kMediaProxy), "onSecond");
    EXPECT_EQ(
        module.host().countLogLines(
            "!!!bug uri 7777 2 registered twice: VXMediaTrans::ProtocolHandler::onFirst kept, "
            "VXMediaTrans::ProtocolHandler::onSecond dropped"),
        1U);
}

TEST_F(ProtocolHandlerTest, EveryUriReachesItsHandler) {
    // These do not complain of a result code, and show themselves in other ways.
    const std::map<std::string, std::string> otherSigns = {
        {"onLoginMediaProxy", "onLoginMediaProxy, uri 804 2"},
        {"onLoginMediaProxy2", "onLoginMediaProxy2, uri 911 2"},
        {"onCDNGetProxyListRsp", "onCDNGetProxyListRsp, uri 601 35"},
        {"onCdnP2PUserRegisterRes", "onCdnP2PUserRegisterRes, not cdn p2p mode!"},
        {"onCdnP2PNodePunchThroughProxy3", "onCdnP2PNodePunchThroughProxy3, not cdn p2p mode!"},
        {"onCdnP2PNodePingThroughProxy3", "onCdnP2PNodePingThroughProxy3, not cdn p2p mode!"},
    };
    static_assert(std::size(kProxyUris) == 139);
    for (const auto& [number, serverType, handler] : kProxyUris) {
        host().log().clear();
        const auto other = otherSigns.find(handler);
        const bool checksCode = other == otherSigns.end();
        fromProxy(emptyFrame(number << 8 | serverType, checksCode ? 404 : kResSuccess));
        const std::string complaint =
            formatText("!!!bug in func VXMediaTrans::ProtocolHandler::%s, resCode 404", handler);
        EXPECT_EQ(logged(checksCode ? complaint : other->second), 1U) << handler;
    }
}

TEST_F(ProtocolHandlerTest, AnEmptyBodyNeverCountsAsASignOfLife) {
    for (const auto& route : kProxyUris) {
        fromProxy(emptyFrame(route.m_number << 8 | route.m_serverType));
        ASSERT_EQ(linkActivity(), 0U) << route.m_handler;
    }
    EXPECT_EQ(logged("[vxprotocolError] in func VXMediaTrans::ProtocolHandler::onVoice, uri 38 2"),
              1U);

    fromProxy(frameOf(PMediaProxyPingRes()));
    fromProxy(frameOf(PVideoBroadcast()));
    EXPECT_EQ(linkActivity(), 2U);
}

TEST_F(ProtocolHandlerTest, ComplainsOfUnknownUrisButOne) {
    fromProxy(emptyFrame(makeUri(10002, ServerType::kPeer)));
    fromProxy(cutShort(emptyFrame(makeUri(7777, ServerType::kMediaProxy))));
    EXPECT_EQ(logged("failed to find"), 0U);
    fromProxy(emptyFrame(makeUri(7777, ServerType::kMediaProxy)));
    EXPECT_EQ(logged("=======failed to find audio handler for uri 7777 2"), 1U);
}

TEST_F(ProtocolHandlerTest, AFloodOfBadPacketsLogsTheFirstWholeThenOneInAThousand) {
    for (const BadPacket& flood : badPackets()) {
        SCOPED_TRACE(flood.m_what);
        host().log().clear();
        fromProxy(flood.m_frame, 2001);
        const std::vector<std::string> lines = linesWith(flood.m_text);
        // The first reads as it always has, the others say how many were left out before them.
        ASSERT_EQ(lines.size(), 3U);
        EXPECT_EQ(lines[0].find("left out"), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[1].ends_with(" (999 like it left out)")) << lines[1];
        EXPECT_TRUE(lines[2].ends_with(" (999 like it left out)")) << lines[2];
    }
}

TEST_F(ProtocolHandlerTest, AFailureThatComesBackAfterTenQuietSecondsIsLoggedAgain) {
    for (const BadPacket& failure : badPackets()) {
        SCOPED_TRACE(failure.m_what);
        host().log().clear();
        fromProxy(failure.m_frame, 3);
        advanceSeconds(10);
        fromProxy(failure.m_frame);
        const std::vector<std::string> lines = linesWith(failure.m_text);
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_TRUE(lines[1].ends_with(" (2 like it left out)")) << lines[1];
    }
}

TEST_F(ProtocolHandlerTest, AFailureIsLoggedThoughAnotherCodeUriOrStreamFailedJustBefore) {
    constexpr u32 kLogin = PLoginVideoProxyUniformlyRes::kUri;
    const std::string otherStream = unmanaged(78).m_streamGroupId.toString();
    // Streams apart by amounts in two fields that cancel in a weighted sum of the fields.
    PStreamData3 alike = unmanaged(79);
    ++alike.m_streamGroupId.m_startTs;
    const std::string alikeStream = alike.m_streamGroupId.toString();
    const struct {
        const char* m_what;
        std::string m_before;
        std::string m_later;
        std::string m_laterText;
    } cases[] = {
        {"result code", emptyFrame(kLogin, 500), emptyFrame(kLogin, 403),
         "!!!bug in func VXMediaTrans::ProtocolHandler::onLoginVideoProxyUniformly, resCode 403"},
        {"uri", emptyFrame(makeUri(7777, ServerType::kMediaProxy)),
         emptyFrame(makeUri(7778, ServerType::kMediaProxy)),
         "=======failed to find audio handler for uri 7778 2"},
        {"stream", frameOf(unmanaged(77)), frameOf(unmanaged(78)),
         "cannot find pStreamManager, streamGroupId: " + otherStream + ","},
        {"stream alike in sum", frameOf(unmanaged(79 + 13131)), frameOf(alike),
         "cannot find pStreamManager, streamGroupId: " + alikeStream + ","},
    };
    for (const auto& [what, before, later, laterText] : cases) {
        SCOPED_TRACE(what);
        host().log().clear();
        fromProxy(before, 2);
        fromProxy(later);
        EXPECT_EQ(logged(laterText), 1U);
    }
}

// 240,000 datagrams in ten seconds: garbage that names any uri, refusals of one code and packets
// of a stream that has no manager, and in their midst one of another code and one of another
// stream. Unknown uris that come after a lull each have their line again.
TEST_F(ProtocolHandlerTest, TenSecondsOfFloodGiveAFewHundredLinesAndHideNoOtherFailure) {
    constexpr u32 kSteps = 100;
    constexpr u32 kStepMs = 100;
    constexpr u32 kEachPerStep = 800;
    constexpr u32 kLogin = PLoginVideoProxyUniformlyRes::kUri;
    std::mt19937 random(7);
    std::vector<std::string> step;
    for (u32 index = 0; index < kSteps; ++index) {
        step.clear();
        for (u32 each = 0; each < kEachPerStep; ++each) {
            step.push_back(emptyFrame(static_cast<u32>(random())));
            step.push_back(emptyFrame(kLogin, 404));
            step.push_back(frameOf(unmanaged(77)));
        }
        if (index == kSteps / 2) {
            step.push_back(emptyFrame(kLogin, 403));
            step.push_back(frameOf(unmanaged(78)));
        }
        fromProxy(step);
        advance(kStepMs);
    }
    const size_t lines = logged("failed to find audio handler") + logged("!!!bug in func") +
                         logged("cannot find pStreamManager");
    EXPECT_LE(lines, 300U);
    EXPECT_EQ(logged("onLoginVideoProxyUniformly, resCode 403"), 1U);
    const std::string otherStream = unmanaged(78).m_streamGroupId.toString();
    EXPECT_EQ(logged("streamGroupId: " + otherStream + ","), 1U);

    advanceSeconds(10);
    for (const u32 number : {7777, 7778, 7779}) {
        fromProxy(emptyFrame(makeUri(number, ServerType::kMediaProxy)));
        EXPECT_EQ(logged(formatText("failed to find audio handler for uri %u 2", number)), 1U);
    }
}

TEST_F(ProtocolHandlerTest, PacketsThatAreDroppedGoBackToTheirPools) {
    const u32 idlePackets = ObjectPool<PStreamData3>::idleCount();
    const u32 idleSlices = ObjectPool<P2PCdnStreamDataPacket>::idleCount();
    fromProxy(cutShort(frameOf(PStreamData3())));
    EXPECT_EQ(logged("onStreamData up pack error!"), 1U);

    P2PCdnStreamDataPacket slice;
    slice.sealWithCheckByte();
    slice.m_checkByte ^= 1;
    for (int i = 0; i < 101; ++i) {
        fromProxy(frameOf(slice));
    }
    EXPECT_EQ(logged("up pack crc error!"), 1U);
    EXPECT_EQ(logged("recv peer packet"), 0U);
    EXPECT_EQ(ObjectPool<PStreamData3>::idleCount(), idlePackets);
    EXPECT_EQ(ObjectPool<P2PCdnStreamDataPacket>::idleCount(), idleSlices);
}

TEST_F(ProtocolHandlerTest, AWatchedStreamsTrafficReachesItsHeartReport) {
    auto& reports = host().record<ReportEvent>();
    PStreamData3 sound;
    sound.m_streamGroupId = m_watched.audio();
    sound.m_payload = "sound";
    PStreamData3 picture;
    picture.m_streamGroupId = m_watched.video();
    picture.m_payload = "a picture";
    PNotifyCurrentStream4 notice;
    notice.m_streamGroupId = m_watched.video();
    notice.m_streamName = m_watched.m_name;
    const std::string soundFrame = frameOf(sound);
    const std::string pictureFrame = frameOf(picture);
    const std::string noticeFrame = frameOf(notice);
    fromProxy(soundFrame);
    fromProxy(pictureFrame);
    fromProxy(noticeFrame);
    // Another stream's traffic is not this stream's.
    picture.m_streamGroupId = m_published.video();
    fromProxy(frameOf(picture));
    advanceSeconds(21);

    std::vector<ReportEvent> hearts = reports.all();
    std::erase_if(hearts, [](const ReportEvent& report) {
        return report.m_name != "kavro.sdk.vxline.user.heart20";
    });
    ASSERT_EQ(hearts.size(), 1U);
    auto& values = hearts[0].m_values;
    EXPECT_EQ(hearts[0].m_dimensions["stream_id"], std::to_string(m_watched.m_id));
    EXPECT_EQ(values["cdn_total_bw"], soundFrame.size() + pictureFrame.size());
    EXPECT_EQ(values["a_normalFlow"], soundFrame.size());
    EXPECT_EQ(values["a_resendFlow"], 0U);
    EXPECT_EQ(values["signal_down_bw"], noticeFrame.size());
}

TEST_F(ProtocolHandlerTest, ABroadcastNamesItsStreamToViewersToo) {
    auto& events = host().record<VideoBroadcastEvent>();
    PVideoBroadcast4 broadcast;
    broadcast.m_uid = 7;
    broadcast.m_intDatas = {{206, 1}};
    broadcast.m_strDatas = {{200, "%s%n"}};
    for (const StreamGroupId& group : {m_published.video(), m_watched.video(), StreamGroupId()}) {
        broadcast.m_streamGroupId = group;
        fromProxy(frameOf(broadcast));
    }
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events.all()[0].m_streamId, m_published.m_id);
    EXPECT_EQ(events.all()[2].m_streamId, 0U);
    const VideoBroadcastEvent watched = events.all()[1];
    EXPECT_EQ(watched.m_streamId, m_watched.m_id);
    EXPECT_EQ(watched.m_uid, 7U);
    EXPECT_EQ(watched.m_intDatas, broadcast.m_intDatas);
    EXPECT_EQ(watched.m_strDatas, broadcast.m_strDatas);
}

TEST_F(ProtocolHandlerTest, TheRtmpResultReachesTheHost) {
    auto& events = host().record<RtmpStreamResultEvent>();
    PNotifyRtmpStreamRes answer;
    answer.m_appId = 10;
    answer.m_status = 7;
    answer.m_values = {{"line", 2}};
    fromProxy(frameOf(answer));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events.all()[0].m_appId, 10U);
    EXPECT_EQ(events.all()[0].m_status, 7U);
    EXPECT_THAT(events.all()[0].m_values, ElementsAre(Pair("line", 2)));
}

TEST_F(ProtocolHandlerTest, OnlyAVideoCodecsConfigurationIsApplied) {
    constexpr u16 kKey = 600;
    const auto& applied =
        VideoManager::instance()->getMyAppManager().getVideoConfig().getProxyConfig();
    PVideoConfig config;
    config.m_config = {{kKey, 9}};
    config.m_streamCodecType = 399;
    fromProxy(frameOf(config));
    EXPECT_EQ(applied.get(kKey, 0), 0U);
    EXPECT_EQ(linkActivity(), 0U);

    config.m_streamCodecType = 400;
    fromProxy(frameOf(config));
    EXPECT_EQ(applied.get(kKey, 0), 9U);
    EXPECT_EQ(linkActivity(), 1U);
}

TEST_F(ProtocolHandlerTest, TheLastItemOfACommonNoticeWinsForItsMedium) {
    PCommonNotify notice;
    for (const auto& [group, values] : {std::pair(m_watched.video(), std::map<u16, u32>{{1, 5}}),
                                        {m_watched.audio(), {{2, 6}}},
                                        {m_watched.video(), {{1, 7}}}}) {
        PStreamKeyValues& item = notice.m_items.emplace_back();
        item.m_streamGroupId = group;
        item.m_values = values;
    }
    fromProxy(frameOf(notice));
    const RuntimeInfoStore& store = *MediaManager::instance()->getRuntimeInfoStore();
    EXPECT_EQ(store.get(104, 99), 7U);
    EXPECT_EQ(store.get(105, 99), 0U);
}

TEST_F(ProtocolHandlerTest, ACutUplinkCountIsDroppedAndNotTakenForTotalLoss) {
    PResponceUplinkRecvCount4 counts;
    counts.m_cycleSent = 200;
    counts.m_cycleRecv = 150;
    const std::string frame = frameOf(counts);
    fromProxy(frame.substr(0, frame.size() - 8));
    EXPECT_EQ(logged("recv uplink statics"), 0U);
    fromProxy(frame.substr(0, frame.size() - 4));
    EXPECT_EQ(logged("cycleSent 200, cycleRecv 150, rate 750, counter 0"), 1U);
}

TEST_F(ProtocolHandlerTest, DelayStatisticsNeedTheHostsSwitchAndSurviveMissingItems) {
    PControlNetStatistics statistics;
    for (const size_t itemCount : {0, 1, 2}) {
        statistics.m_items.resize(itemCount);
        fromProxy(frameOf(statistics));
    }
    EXPECT_EQ(linkActivity(), 3U);

    module().getUserInfo()->setDelayStatisticsEnabled(false);
    fromProxy(frameOf(statistics));
    fromProxy(emptyFrame(PControlNetStatistics::kUri, 500));
    EXPECT_EQ(linkActivity(), 3U);
    EXPECT_EQ(logged("resCode 500"), 0U);
}

/// Outside the CDN P2P mode nothing reaches the P2P side, but the statistics still see some of it.
TEST_F(ProtocolHandlerTest, OutsideTheP2PModeTheStatisticsCountWhatThePeerMessagesCost) {
    enum class Counted { kNothing, kP2pSignal, kRelayedByProxy, kPeerData };
    PP2PSubscribeStreamRes3 answerToMe;
    answerToMe.m_uid = TestUser().m_uid;
    PDumpP2pTree treeDump;
    treeDump.m_spreadSeconds = 3;
    PCdnP2PNodePunchThroughProxy relayed;
    relayed.m_toUid = TestUser().m_uid;
    const struct {
        std::string m_frame;
        Counted m_counted;
        const char* m_logged;
    } kCases[] = {
        {frameOf(PCDNP2PSyncDepth()), Counted::kP2pSignal, nullptr},
        {frameOf(PCdnP2PGetNodesRes()), Counted::kP2pSignal,
         "onCdnP2PGetNodesRes, not cdn p2p mode!"},
        {frameOf(PCdnProxyPingRes()), Counted::kP2pSignal, nullptr},
        {frameOf(PCdnForceConnectVideoProxy()), Counted::kP2pSignal,
         "Force Connect Cdn video proxy, not cdn p2p mode!"},
        {frameOf(PCdnP2PUserRegisterRes()), Counted::kNothing,
         "onCdnP2PUserRegisterRes, not cdn p2p mode!"},
        {frameOf(relayed), Counted::kNothing, "onCdnP2PNodePunchThroughProxy3, not cdn p2p mode!"},
        {frameOf(relayed, PCdnP2PNodePunchThroughProxy::kPingUri), Counted::kNothing,
         "onCdnP2PNodePingThroughProxy3, not cdn p2p mode!"},
        {frameOf(PSubscribeRes()), Counted::kRelayedByProxy, nullptr},
        {frameOf(PCDNP2PCompeteSubscribeRes()), Counted::kRelayedByProxy, nullptr},
        {frameOf(P2PCdnStreamDataPacket()), Counted::kPeerData, nullptr},
        {frameOf(PP2PNodePing()), Counted::kP2pSignal, nullptr},
        {frameOf(PP2PNodePingRes()), Counted::kP2pSignal, nullptr},
        {frameOf(PP2PNodePing(), PP2PNodePing::kAliveUri), Counted::kP2pSignal, nullptr},
        {frameOf(PP2PNodePingRes(), PP2PNodePingRes::kAliveUri), Counted::kP2pSignal, nullptr},
        {frameOf(PP2PStreamKeepAlive()), Counted::kP2pSignal, nullptr},
        {frameOf(PP2PPartnerLeaveNet()), Counted::kP2pSignal, nullptr},
        {frameOf(PP2PNodePunch()), Counted::kNothing, "onP2PNodePunch.no cdn p2p."},
        {frameOf(PP2PNodePunchRes()), Counted::kNothing, nullptr},
        {frameOf(PP2PNotifySubscribers()), Counted::kNothing,
         "bug in func VXMediaTrans::ProtocolHandler::onNotifySubscribers"},
        {frameOf(PP2PSubscribeStream3()), Counted::kNothing, nullptr},
        {frameOf(PP2PRemoveSubscribeStream3()), Counted::kNothing, nullptr},
        {frameOf(PP2PSubscribeStreamRes3()), Counted::kNothing, nullptr},
        {frameOf(answerToMe), Counted::kRelayedByProxy, nullptr},
        {frameOf(PP2PResendSlice()), Counted::kRelayedByProxy, nullptr},
        {frameOf(treeDump), Counted::kRelayedByProxy, nullptr},
        {frameOf(PP2pScoreRes()), Counted::kRelayedByProxy, nullptr},
    };
    const auto counts = [this] {
        return onTransportThread([] {
            VideoStatics& hub = VideoManager::instance()->getMyAppManager().getVideoStatics();
            const VideoRecvStatics& video = hub.getVideoRecvStatics();
            return std::array{hub.getP2PStatics().getTotals().m_signalBytes, video.getRecvBytes(),
                              video.getRecvMediaBytes(), video.getRecvP2PStreamDataBytes()};
        });
    };
    for (std::size_t index = 0; index < std::size(kCases); ++index) {
        const auto& [frame, counted, loggedText] = kCases[index];
        host().log().clear();
        const auto before = counts();
        const u32 activity = linkActivity();
        fromProxy(frame);
        const auto after = counts();

        const u32 size = static_cast<u32>(frame.size());
        const bool relayed = counted == Counted::kRelayedByProxy;
        EXPECT_EQ(after[0] - before[0], counted == Counted::kP2pSignal ? size : 0U) << index;
        EXPECT_EQ(after[1] - before[1], relayed ? size : 0U) << index;
        EXPECT_EQ(after[2] - before[2], relayed ? size : 0U) << index;
        EXPECT_EQ(after[3] - before[3], counted == Counted::kPeerData ? size : 0U) << index;
        EXPECT_EQ(linkActivity() - activity, relayed ? 1U : 0U) << index;
        EXPECT_EQ(logged("[vxprotocolError]"), 0U) << index;
        if (loggedText != nullptr) {
            EXPECT_EQ(logged(loggedText), 1U) << index;
        }
    }
}

}  // namespace
}  // namespace VXMediaTrans
