/*
 * Sends signalling messages through the running module and checks what comes out: log lines,
 * events to the host and the booked stream group ids. A frame enters by one of two roads, as a
 * datagram on the local signal link or inside a request from the host. List and stream events pile
 * up in two recordings that the take helpers drain, so each expectation covers what came since the
 * previous take. Log counts run on through a test unless it clears the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/requests/channel.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/app_id_info.h"
#include "core/state/signal_link.h"
#include "foundation/host.h"
#include "platform/socket.h"
#include "protocol/messages/signal_channel.h"
#include "protocol/messages/speaking.h"
#include "support/dispatch_harness.h"
#include "support/p2p_session.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(SignalPong, FromThisMachineKeepsTheLinkAlive) {
    platform::Socket service;
    ASSERT_FALSE(service.open(platform::SocketKind::kDatagram));
    // Port 0 lets the system pick a free port. The bind has to come before the module starts,
    // since the chosen port is part of the module's settings.
    ASSERT_FALSE(service.bind({kLoopbackIp, 0}));
    RunningModule running({.m_signalPort = service.localEndpoint().port});
    const SignalLink& link = MediaManager::instance()->getSignalManager()->getSignalLink();
    EXPECT_FALSE(link.isAlive());

    PSignalStringMsg pong;
    // The text holds a printf conversion, and the log must show it unchanged: it has to be logged
    // as an argument, not used as a format.
    pong.m_text = "100%s";
    const std::string frame = frameOf(pong);
    service.sendTo(frame.data(), frame.size(), {kLoopbackIp, link.getLocalPort()});
    // The datagram is handled on the module's own time, so asking the link straight after sendTo
    // could still find it not alive.
    ASSERT_TRUE(running.host().waitForLog("signal ping res 100%s"));
    running.flush();
    EXPECT_TRUE(link.isAlive());
}

class SignalHandlerTest : public testing::Test, protected DispatchHarness {
protected:
    using StreamNotice = std::tuple<u32, std::string, u64, u32>;  // state, name, id, is video

    // The two recordings are member initializers, so they are in place before this body joins.
    SignalHandlerTest() { joinWithStreams(); }

    // The uri travels beside the frame, apart from the one in the frame's own header, so a test
    // can pass a frame too short to hold a header.
    void fromHost(u32 uri, std::string frame) {
        SignalDataRequest request;
        request.m_uri = uri;
        request.m_data = std::move(frame);
        call(request);
        flush();
    }

    size_t logged(const std::string& text) { return host().countLogLines(text); }

    /// What the host has been told since the last call about whole lists, and about streams.
    std::vector<u32> takeListStates() {
        std::vector<u32> states;
        for (const AudioLinkStateEvent& event : m_linkEvents.all()) {
            // Lets through the states from kServiceRejected upwards, without kLinkError. The other
            // states concern the link and would blur the expectations about lists.
            if (event.m_state >= ProxyState::kServiceRejected &&
                event.m_state != ProxyState::kLinkError) {
                EXPECT_EQ(event.m_media, AudioLinkStateEvent::kVideo);
                EXPECT_EQ(event.m_appId, TestUser().m_appId);
                states.push_back(event.m_state);
            }
        }
        // Emptying the recording is what lets a test pass several lists in turn and check each
        // alone.
        m_linkEvents.clear();
        return states;
    }

    std::vector<StreamNotice> takeStreamNotices() {
        std::vector<StreamNotice> notices;
        for (const SendViaSignalEvent& event : m_streamEvents.all()) {
            notices.emplace_back(event.m_state, event.m_streamName, event.m_streamId,
                                 event.m_isVideo);
        }
        m_streamEvents.clear();
        return notices;
    }

    // Reads the module's books directly. The result is a sorted set, so expectations name the ids
    // in ascending order, the video id before the audio id.
    static std::set<StreamGroupId> bookedIds(const TestStream& stream) {
        AppIdInfo& info = VideoManager::instance()->getMyAppManager().getAppIdInfo();
        return info.getStreamGroupIdBooks().getStreamGroupIds(stream.m_id);
    }

    standin::Recording<AudioLinkStateEvent>& m_linkEvents = host().record<AudioLinkStateEvent>();
    standin::Recording<SendViaSignalEvent>& m_streamEvents = host().record<SendViaSignalEvent>();
};

TEST_F(SignalHandlerTest, EveryUriReachesItsHandlerOnBothRoads) {
    // A uri is a number times 256 plus a server type, and the log prints the two parts: 3481602 =
    // 13600 * 256 + 2 appears as "13600 2", and 102 as "0 102".
    const std::pair<u32, std::string> routes[] = {
        {3481602, "onIAmSpeaking, uri 13600 2"},
        {3481858, "onIAmSpeaking2, uri 13601 2"},
        {3482114, "onIAmSpeaking3, uri 13602 2"},
        {3482370, "onIAmSpeaking4, uri 13603 2"},
        {102, "onPongThruLocalSock, uri 0 102"},
        {13057, "onPCIAmSpeaking3, uri 51 1"},
        {2663778, "onLinkdToVideoSdk, uri 10405 98"},
        {153891, "PCDNGetProxyListRsp, Do NOT support CDN P2P mode"},
        {530434, "onVXSAudienceVideoProxyAddr, uri 2072 2"},
    };
    for (const auto& [uri, sign] : routes) {
        // A bare header is enough to prove the route, as the expected line must appear even
        // without a body. Two lines are due for each uri, one for each road.
        const std::string withoutBody = packToString(PacketHeader{PacketHeader::kSize, uri});
        fromSignalLink(withoutBody);
        fromHost(uri, withoutBody);
        EXPECT_EQ(logged(sign), 2U) << sign;
    }
}

TEST_F(SignalHandlerTest, LogsWhatItCannotHandle) {
    // Nine bytes are one short of the ten-byte header, so the frame is refused by its length
    // although uri 102 has a handler.
    fromHost(102, std::string(9, '\0'));
    EXPECT_EQ(logged("SignalProtocolHandler::handle, len is invalid 102 9.signal."), 1U);
    passList(VideoProxyListRequest::kUniformAnswer, frameOf(audienceList()));
    EXPECT_EQ(logged("failed to find signal handler for uri 22070 2"), 1U);
}

// 240,000 datagrams of an unknown uri in ten seconds on the local link's port, and in their midst
// one of another.
TEST_F(SignalHandlerTest, AFloodOfAnUnknownUriGivesAFewHundredLinesAndHidesNoOther) {
    const auto unknown = [](u32 number) {
        return packToString(
            PacketHeader{PacketHeader::kSize, makeUri(number, ServerType::kMediaProxy)});
    };
    const std::vector<std::string> step(2400, unknown(7777));
    for (u32 index = 0; index < 100; ++index) {
        fromSignalLink(step);
        // By now 51 batches, or 122,400 datagrams, of uri 7777 have gone in, so the single 7778
        // arrives while the repeated line is being held back.
        if (index == 50) {
            fromSignalLink(unknown(7778));
        }
        advance(100);
    }
    // The text has no uri number in it, so this bound counts the line for 7778 as well.
    EXPECT_LE(logged("failed to find audio handler for uri"), 300U);
    EXPECT_EQ(logged("failed to find audio handler for uri 7778 2"), 1U);
}

TEST_F(SignalHandlerTest, UnwrapsOneWrapperAndNoMore) {
    const auto wrapped = [](std::string inner) {
        PLinkdToVideoSdk wrapper;
        wrapper.m_packet = std::move(inner);
        return frameOf(wrapper);
    };
    const std::string pong = frameOf(PSignalStringMsg());
    // The outer wrapper is opened and a second wrapper is found inside, which must not be opened
    // in turn, so the pong never reaches its handler.
    fromSignalLink(wrapped(wrapped(pong)));
    EXPECT_EQ(logged("signal ping res"), 0U);
    fromSignalLink(wrapped(pong));
    EXPECT_EQ(logged("signal ping res"), 1U);
    // The inner packet gets the same length check as a frame from outside: three bytes cannot hold
    // a header, so the log gives uri 0 and length 3.
    fromSignalLink(wrapped("abc"));
    EXPECT_EQ(logged("len is invalid 0 3.signal."), 1U);
}

TEST_F(SignalHandlerTest, HeedsOnlyOtherSpeakersOfTheSameSubChannel) {
    const auto isHeeded = [&](u32 from, u32 subSid) {
        PIAmSpeaking4 notice;
        notice.m_from = from;
        notice.m_subSid = subSid;
        // Clearing the log first makes the count below belong to this notice alone.
        host().log().clear();
        fromSignalLink(frameOf(notice));
        return logged("onIAmSpeaking4 (from:") == 1;
    };
    // Each later case changes one thing from this one: the speaker, the sub-channel, or having
    // left.
    EXPECT_TRUE(isHeeded(7, 5001));
    EXPECT_FALSE(isHeeded(1001, 5001));
    EXPECT_FALSE(isHeeded(7, 5002));
    leave();
    EXPECT_FALSE(isHeeded(7, 5001));
}

TEST_F(SignalHandlerTest, EveryFormOfSpeakingNoticeReachesItsSpeakersReceiver) {
    // The notice is taken by value, so the same code fills all five types and the caller's object
    // stays as it was.
    const auto framed = [](auto notice, u32 speaker, u32 seq) {
        notice.m_from = speaker;
        notice.m_subSid = static_cast<u32>(TestUser().m_subSid);
        notice.m_seq = seq;
        return frameOf(notice);
    };
    PIAmSpeaking4 newest;
    newest.m_clientType = 4;
    newest.m_lossRate1 = 5;
    newest.m_lossRate2 = 6;
    newest.m_rtt = 80;
    // Each from a speaker of its own; only the newest form names the speaker's client.
    const std::pair<std::string, std::string> cases[] = {
        {framed(PIAmSpeaking(), 7, 31), "(speaker:7 subsid:5001 seqnum:31 clienttype:0)"},
        {framed(PIAmSpeaking2(), 8, 32), "(speaker:8 subsid:5001 seqnum:32 clienttype:0)"},
        {framed(PIAmSpeaking3(), 9, 33), "(speaker:9 subsid:5001 seqnum:33 clienttype:0)"},
        {framed(newest, 10, 34), "(speaker:10 subsid:5001 seqnum:34 clienttype:4)"},
        {framed(PCIAmSpeaking3(), 11, 35), "(speaker:11 subsid:5001 seqnum:35 clienttype:0)"},
    };
    // Gives each speaker a stream id unlike its own id, such as 70 for speaker 7. Receivers are
    // added under both ids but deleted by stream id alone, so both loops must use the same rule.
    const auto streamOf = [](u64 speaker) { return speaker * 10; };
    onTransportThread([&] {
        for (u64 speaker = 7; speaker <= 11; ++speaker) {
            audioRecv::packetHandler().addAudioReceiver(speaker, host::tickCount(), true,
                                                        AudioStreamMode::kProxy, streamOf(speaker));
        }
    });
    advanceSeconds(10);  // A receiver looks for silence only once it has listened that long.
    for (const auto& [frame, heard] : cases) {
        fromSignalLink(frame);
        EXPECT_EQ(logged("speaker is speaking." + heard), 1U) << heard;
    }
    onTransportThread([&] {
        for (u64 speaker = 7; speaker <= 11; ++speaker) {
            audioRecv::packetHandler().deleteAudioReceiver(streamOf(speaker));
        }
    });
}

TEST_F(SignalHandlerTest, APresenterListIsBookedAndReportedOnceForItsVideo) {
    passList(presenterList());
    EXPECT_THAT(takeListStates(), ElementsAre(7));
    // One notice covers the whole stream: it carries the video flag, although both the video and
    // the audio id are booked.
    EXPECT_THAT(takeStreamNotices(), ElementsAre(StreamNotice(7, "published", 11, 1)));
    EXPECT_THAT(bookedIds(m_published), ElementsAre(m_published.video(), m_published.audio()));
    EXPECT_EQ(logged("SlaveProxyInfo: address:127.0.0.1, tcpPorts:9 udpPorts:9"), 2U);
}

TEST_F(SignalHandlerTest, AnAudioOnlyPresenterIsReportedForItsAudio) {
    auto list = presenterList();
    // The first entry is the video one: with it gone, the notice keeps its name and id, but its
    // last field turns from 1 to 0.
    list.m_allocatedStreams.erase(list.m_allocatedStreams.begin());
    passList(list);
    EXPECT_THAT(takeStreamNotices(), ElementsAre(StreamNotice(7, "published", 11, 0)));
}

TEST_F(SignalHandlerTest, ARefusedListIsReportedAndNotBooked) {
    // Each row holds a result, then the state expected for the presenter list and for the audience
    // list. Only the first row needs its type spelled out, as the list's element type is deduced
    // from it.
    for (const auto [result, presenterState, audienceState] :
         {std::array<u32, 3>{ProxyListOutcome::kInvalid, 8, 5},
          {ProxyListOutcome::kNoMatchingProxy, 9, 6}}) {
        auto presenter = presenterList();
        auto audience = audienceList();
        presenter.m_result = audience.m_result = result;
        passList(presenter);
        passList(audience);
        EXPECT_THAT(takeListStates(), ElementsAre(presenterState, audienceState));
        // The last field is 0 although the lists hold video: a refused stream is not reported as
        // video.
        EXPECT_THAT(takeStreamNotices(),
                    ElementsAre(StreamNotice(presenterState, "published", 11, 0),
                                StreamNotice(audienceState, "watched", 22, 0)));
    }
    EXPECT_THAT(bookedIds(m_published), IsEmpty());
    EXPECT_THAT(bookedIds(m_watched), IsEmpty());
}

TEST_F(SignalHandlerTest, AnAudienceListKeepsOnlyTheStreamsThatTheHostAskedFor) {
    auto list = audienceList();
    // Indexing with a new name inserts a default allocation. That stream is reported with state 5,
    // the one an invalid audience list gives, and with id 0.
    list.m_allocatedStreams["empty"];
    list.m_allocatedStreams["unasked"] = TestStream{"unasked", 33, 3}.allocation();
    passList(list);
    EXPECT_THAT(takeListStates(), IsEmpty());
    EXPECT_THAT(takeStreamNotices(),
                ElementsAre(StreamNotice(5, "empty", 0, 0), StreamNotice(4, "watched", 22, 1)));
    EXPECT_THAT(bookedIds(m_watched), ElementsAre(m_watched.video(), m_watched.audio()));
    EXPECT_EQ(logged("deleteAudienceAllocatedStream unasked"), 1U);
}

TEST_F(SignalHandlerTest, AnUnknownResultIsASuccessButRetryOnlyStopsIt) {
    auto list = audienceList();
    list.m_result = 3;
    list.m_retryType = ProxyListOutcome::kRetryOnly;
    passList(list);
    // The success is reported as 4 and followed by 3 for the retry, and the streams are left
    // without notices. A plain success gives no list state at all.
    EXPECT_THAT(takeListStates(), ElementsAre(4, 3));
    EXPECT_THAT(takeStreamNotices(), IsEmpty());
}

TEST_F(SignalHandlerTest, ACdnListIsReportedByItsResult) {
    p2p_session::openStream(*this, "http://127.0.0.1:1/live");
    // Recording starts once the stream is open, so the count below is about the lists passed.
    auto& noProxyNotices = host().record<VpAvailabilityEvent>();
    const auto pass = [this](u32 result, u8 retryType = 0) {
        PCDNGetProxyListRsp list;
        list.m_appId = TestUser().m_appId;
        list.m_allocatedStreams.emplace_back().m_cdnGroupId = p2p_session::groupId();
        list.m_result = result;
        list.m_retryType = retryType;
        fromHost(PCDNGetProxyListRsp::kUri, frameOf(list));
    };

    pass(ProxyListOutcome::kInvalid);
    EXPECT_THAT(takeListStates(), IsEmpty());
    // Must be an assertion that stops the test, since the next line indexes the first element.
    ASSERT_EQ(noProxyNotices.size(), 1U);
    EXPECT_EQ(noProxyNotices.all()[0].m_code, 300U);

    pass(ProxyListOutcome::kNoMatchingProxy);
    EXPECT_THAT(takeListStates(), ElementsAre(15));
    pass(ProxyListOutcome::kAllocated, ProxyListOutcome::kRetryOnly);
    EXPECT_THAT(takeListStates(), ElementsAre(13, 3));
    // Stream notices were not taken between the three passes, so this covers them all: the invalid
    // list added none, and the retry-only one did, unlike an audience list.
    EXPECT_THAT(takeStreamNotices(),
                ElementsAre(StreamNotice(15, "", 0, 0), StreamNotice(13, "", 0, 0)));
}

}  // namespace
}  // namespace VXMediaTrans
