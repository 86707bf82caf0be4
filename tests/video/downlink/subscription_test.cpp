#include <algorithm>
#include <future>

#include <vxmediatrans/events/video_link.h>
#include <vxmediatrans/requests/config.h>

#include "audio/downlink/play_context.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "stats/video/stream/video_play_statics.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/stream_manager.h"
#include "video/downlink/sync/server_time_sync.h"
#include "viewer.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::Pair;

class SubscriptionTest : public Viewer {
protected:
    std::vector<u32> videoActions() {
        std::vector<u32> actions;
        for (const AudioSpeakerEvent& event : m_notices.all()) {
            if (event.m_media == AudioSpeakerEvent::kVideo) {
                actions.push_back(event.m_action);
            }
        }
        return actions;
    }

    /// The log's lines about packets that no subscription wants.
    std::vector<std::string> invalidPacketLines() {
        std::vector<std::string> lines = host().log().all();
        std::erase_if(lines, [](const std::string& line) {
            return line.find("handleInvalidVideoPacket") == std::string::npos;
        });
        return lines;
    }

    void offerCodeRates() {
        PNotifyMultiVideo notice;
        notice.m_appId = TestUser().m_appId;
        for (const u32 codeRate : {app().getAppIdInfo().getCodeRateLevel(), kLowCodeRate}) {
            notice.m_items.push_back({.m_videoType = notice.m_appId, .m_codeRate = codeRate});
        }
        receive(notice);
    }

    static constexpr u32 kLowCodeRate = 300;
};

TEST_F(SubscriptionTest, AnnouncesSubscribesAndLeavesEachOnce) {
    auto& stops = host().record<StopPlayEvent>();
    subscribe(true);  // Too early, and not remembered.
    receive(m_stream.notice());
    receive(m_stream.notice());
    ASSERT_THAT(videoActions(), ElementsAre(AudioSpeakerEvent::kArrived));
    const AudioSpeakerEvent arrival = m_notices.all().front();
    EXPECT_EQ(arrival.m_videoUid, WatchedStream::kSpeakerUid);
    EXPECT_EQ(arrival.m_streamId, kStreamId);
    EXPECT_EQ(arrival.m_streamName, "stream");
    EXPECT_EQ(arrival.m_metaData.at(MetaDataKey::kBitRate), 800'000U);

    subscribe(true);
    subscribe(true);
    subscribe(false);
    ASSERT_TRUE(m_subscriptions.waitForCount(2));
    const PSubscribeStream3 request = m_subscriptions.all()[0].message;
    EXPECT_TRUE(request.m_subscribe);
    EXPECT_TRUE(request.m_streamGroupIds.contains(m_stream.m_groupId));
    EXPECT_EQ(request.m_flags, PSubscribeStream3::kFastAccess);
    EXPECT_EQ(request.m_maxJitterMinGate, kGateMs);
    EXPECT_FALSE(m_subscriptions.all()[1].message.m_subscribe);
    EXPECT_EQ(stops.size(), 1U);

    leaveStream();
    EXPECT_THAT(videoActions(),
                ElementsAre(AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped));
    EXPECT_EQ(host().liveDecoders(), 0U);
}

TEST_F(SubscriptionTest, TheVideoDelayOfAnAudioPullNeverWaitsForTheStreamsLock) {
    watch();
    // The media-task thread holds the lock while it waits for a holder's, and a decode thread may
    // hold that one while a callback pulls audio, which asks for the video's delay.
    std::future<u32> delay;
    app().getSubscribeManager().withStream(kStreamId, [&delay](StreamManager&) {
        delay = std::async(std::launch::async, [] { return audio_play::getVideoDelay(kStreamId); });
        EXPECT_EQ(delay.wait_for(standin::kPatience), std::future_status::ready);
    });
}

TEST_F(SubscriptionTest,
       TheVideoDelayThatAudioFollowsIsCurrentUnderTheStreamsLockAndEndsWithTheModule) {
    watch();
    app().getSubscribeManager().withStream(kStreamId, [](StreamManager& stream) {
        stream.getPlayout().getStatics().getPlayStatics().addCapToRenderDelay(150);
        std::future<u32> delay =
            std::async(std::launch::async, [] { return audio_play::getVideoDelay(kStreamId); });
        EXPECT_EQ(delay.get(), 150U);
    });
    m_module.uninit();
    m_module.init();
    EXPECT_EQ(audio_play::getVideoDelay(kStreamId), 0U);
}

TEST_F(SubscriptionTest, IgnoresNoticesThatNameNoWatchableStream) {
    VXUserInfo::instance()->setEchoStreamEnabled(false);
    const std::function<void(PNotifyCurrentStream4&)> faults[] = {
        [](auto& notice) { notice.m_uid = 0; },
        [](auto& notice) { notice.m_uid = TestUser().m_uid; },
        [](auto& notice) { notice.m_metaDatasMap.clear(); },
        [](auto& notice) { ++notice.m_streamGroupId.m_startTs; },
        [](auto& notice) { notice.m_textMap["streamStatus"] = "stop"; },
    };
    for (const auto& spoil : faults) {
        PNotifyCurrentStream4 notice = m_stream.notice();
        spoil(notice);
        receive(notice);
    }
    EXPECT_EQ(m_notices.size(), 0U);
    EXPECT_EQ(host().liveDecoders(), 0U);
}

TEST_F(SubscriptionTest, APublishersStopEndsTheSubscriptionAndItsPacketsAreDropped) {
    watch();
    PStopStream3 stop;
    stop.m_streamGroupId = m_stream.m_groupId;
    receive(stop);
    EXPECT_THAT(videoActions(),
                ElementsAre(AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped));
    ASSERT_TRUE(m_subscriptions.waitForCount(2));
    EXPECT_FALSE(m_subscriptions.all()[1].message.m_subscribe);
    receivePackets({0});
    EXPECT_EQ(host().countLogLines("handleInvalidVideoPacket"), 1U);
}

TEST_F(SubscriptionTest, AFloodOfPacketsThatNoSubscriptionWantsIsThinnedInTheLog) {
    watch();
    PStopStream3 stop;
    stop.m_streamGroupId = m_stream.m_groupId;
    receive(stop);
    m_module.fromProxy(frameOf(m_stream.packet(0, now())), 2001);
    const std::vector<std::string> lines = invalidPacketLines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_TRUE(lines[0].ends_with("handleInvalidVideoPacket")) << lines[0];
    EXPECT_TRUE(lines[2].ends_with("handleInvalidVideoPacket (999 like it left out)")) << lines[2];
}

TEST_F(SubscriptionTest, PacketsThatNoSubscriptionWantsAreLoggedAgainAfterTenQuietSeconds) {
    watch();
    PStopStream3 stop;
    stop.m_streamGroupId = m_stream.m_groupId;
    receive(stop);
    m_module.fromProxy(frameOf(m_stream.packet(0, now())), 3);
    m_module.advanceSeconds(10);
    m_module.fromProxy(frameOf(m_stream.packet(1, now())));
    const std::vector<std::string> lines = invalidPacketLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[1].ends_with("handleInvalidVideoPacket (2 like it left out)")) << lines[1];
}

// A publisher's stop ends the session: the stream's next notice, as the publisher starts it again
// under the same group, is an arrival, and those that follow it while it is on are not. The app's
// stop forgets every stream.
TEST_F(SubscriptionTest, AnnouncesAStreamAgainAfterItsPublisherOrTheAppHasStopped) {
    watch();
    PStopStream3 stop;
    stop.m_streamGroupId = m_stream.m_groupId;
    receive(stop);
    receive(m_stream.notice());
    receive(m_stream.notice());
    EXPECT_THAT(videoActions(),
                ElementsAre(AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped,
                            AudioSpeakerEvent::kArrived));

    m_module.onTransportThread([] { app().getSubscribeManager().stop(); });
    EXPECT_EQ(host().liveDecoders(), 0U);
    receive(m_stream.notice());
    EXPECT_THAT(videoActions(),
                ElementsAre(AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped,
                            AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped,
                            AudioSpeakerEvent::kArrived));
}

// The servers give each session of a stream a group of its own. When the host's list names the
// stream's new session, its notice replaces the stream of the old one, which may have stopped or
// just gone silent: the host is told of the removal, once, and of an arrival, and the
// subscription and the pictures are the new session's.
class NewSessionTest : public SubscriptionTest, public testing::WithParamInterface<bool> {
protected:
    void playFrames(const WatchedStream& stream, u32 frames) {
        const std::size_t decodedBefore = host().videoFrames().size();
        u32 index = 0;
        ASSERT_TRUE(eventually([&] {
            receive(stream.packet(index, now()));
            receive(stream.packet(index + 1, now()));
            index += WatchedStream::kPacketsPerFrame;
            run(WatchedStream::kFrameMs);
            return host().videoFrames().size() >= decodedBefore + frames;
        }));
    }
};

TEST_P(NewSessionTest, ReplacesTheStreamOfTheOldSession) {
    const bool stopsFirst = GetParam();
    watch();
    ASSERT_NO_FATAL_FAILURE(playFrames(m_stream, 3));
    if (stopsFirst) {
        PStopStream3 stop;
        stop.m_streamGroupId = m_stream.m_groupId;
        receive(stop);
    }
    standin::LiveStream next = m_session.stream();
    next.startTs = m_stream.m_groupId.m_startTs + 1;
    m_module.call(standin::makeProxyList(next, kStreamId, false, {m_proxy.address()}));
    m_module.flush();
    const WatchedStream session{.m_groupId = standin::groupIdsOf(next).front(), .m_firstSeq = 7};
    receive(session.notice());
    receive(session.notice());
    std::vector<u32> actions = videoActions();
    std::erase(actions, AudioSpeakerEvent::kStarted);  // when the first picture was shown
    ASSERT_THAT(actions, ElementsAre(AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped,
                                     AudioSpeakerEvent::kArrived));

    const std::size_t requestsBefore = m_subscriptions.size();
    subscribe(true);
    ASSERT_TRUE(m_subscriptions.waitForCount(requestsBefore + 1));
    const PSubscribeStream3 request = m_subscriptions.all().back().message;
    EXPECT_TRUE(request.m_subscribe);
    EXPECT_TRUE(request.m_streamGroupIds.contains(session.m_groupId));
    EXPECT_FALSE(request.m_streamGroupIds.contains(m_stream.m_groupId));
    ASSERT_NO_FATAL_FAILURE(playFrames(session, 3));
    EXPECT_EQ(app().getSubscribeManager().getStreamManager(kStreamId)->getStreamGroupId(),
              session.m_groupId);
}

INSTANTIATE_TEST_SUITE_P(StoppedOrSilent, NewSessionTest, testing::Bool());

// A list may name more video groups for a stream than the one it was announced under (other code
// rates, another codec). Their notices are of the same session: the stream stays, unannounced
// again, with its group and its pictures.
TEST_F(NewSessionTest, KeepsTheStreamForAnotherGroupOfTheSameList) {
    watch();
    ASSERT_NO_FATAL_FAILURE(playFrames(m_stream, 3));
    const standin::LiveStream stream = m_session.stream();
    std::vector<StreamGroupId> groupIds = standin::groupIdsOf(stream);
    StreamGroupId otherRate = m_stream.m_groupId;
    otherRate.m_codecType = static_cast<u16>(otherRate.m_codecType + 1);
    groupIds.push_back(otherRate);
    m_module.call(standin::makeAudienceProxyList(stream.appId, stream.name, kStreamId,
                                                 {groupIds.begin(), groupIds.end()},
                                                 {m_proxy.address()}));
    m_module.flush();
    const WatchedStream other{.m_groupId = otherRate, .m_firstSeq = 7};
    receive(other.notice());
    receive(m_stream.notice());
    receive(other.notice());
    std::vector<u32> actions = videoActions();
    std::erase(actions, AudioSpeakerEvent::kStarted);
    EXPECT_THAT(actions, ElementsAre(AudioSpeakerEvent::kArrived));
    EXPECT_EQ(app().getSubscribeManager().getStreamManager(kStreamId)->getStreamGroupId(),
              m_stream.m_groupId);
    ASSERT_NO_FATAL_FAILURE(playFrames(m_stream, 3));
}

// The app's stop takes back each subscription before it forgets the stream, and then serves the
// stream's next notice as if it were new.
TEST_F(SubscriptionTest, TheAppsStopUnsubscribesEveryStreamBeforeForgettingIt) {
    SubscribeManager& subscriptions = app().getSubscribeManager();
    watch();
    ASSERT_TRUE(m_subscriptions.waitForCount(1));
    ASSERT_TRUE(subscriptions.isAppSubscribed());

    m_module.onTransportThread([&] { subscriptions.stop(); });
    ASSERT_TRUE(m_subscriptions.waitForCount(2));
    const PSubscribeStream3 removal = m_subscriptions.all()[1].message;
    EXPECT_FALSE(removal.m_subscribe);
    EXPECT_TRUE(removal.m_streamGroupIds.contains(m_stream.m_groupId));
    EXPECT_THAT(videoActions(),
                ElementsAre(AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStopped));
    EXPECT_EQ(subscriptions.getStreamManager(kStreamId), nullptr);
    EXPECT_FALSE(subscriptions.isAppSubscribed());
    EXPECT_TRUE(app().getAppIdInfo().getStreamIds().empty());
    EXPECT_EQ(host().liveDecoders(), 0U);

    watch();
    ASSERT_TRUE(m_subscriptions.waitForCount(3));
    EXPECT_TRUE(m_subscriptions.all()[2].message.m_subscribe);
    EXPECT_TRUE(subscriptions.isAppSubscribed());
}

struct GateCase {
    u32 m_loginMode = LoginMode::kNormal;
    u32 m_hostGateMs = 0;
    u32 m_askedGateMs = 0;
};

class SubscriptionGateTest : public Viewer, public testing::WithParamInterface<GateCase> {};

// A subscription asks for the host's least play-out delay, held at a second in low latency.
TEST_P(SubscriptionGateTest, AsksForTheHostsDelayWithinWhatTheLatencyModeAllows) {
    const GateCase gate = GetParam();
    host().settings().m_minVideoBufferMs = gate.m_hostGateMs;
    SetAppConfigRequest config;
    config.m_configs = {{/*login mode*/ 0, gate.m_loginMode}};
    m_module.call(config);
    m_module.flush();
    watch();
    ASSERT_TRUE(m_subscriptions.waitForCount(1));
    EXPECT_EQ(m_subscriptions.all()[0].message.m_maxJitterMinGate, gate.m_askedGateMs);
}

INSTANTIATE_TEST_SUITE_P(LoginModes, SubscriptionGateTest,
                         testing::Values(GateCase{LoginMode::kNormal, 3000, 3000},
                                         GateCase{LoginMode::kLowLatency, 3000, 1000},
                                         GateCase{LoginMode::kExtraLowLatency, 3000, 1000},
                                         GateCase{LoginMode::kLowLatency, 600, 600}));

TEST_F(SubscriptionTest, PlaysPacketsThatOvertookTheNoticeOfAStreamSentUnasked) {
    host().settings().m_autoSubscribe = true;
    receivePackets({0, 1, 2});
    PNotifyCurrentStream4 notice = m_stream.notice();
    notice.m_metaDatasMap[MetaDataKey::kAudioSubscribe] = 0;
    receive(notice);
    for (u32 index = 3; index < 59; index += 2) {
        run(WatchedStream::kFrameMs);
        receivePackets({index, index + 1});
    }
    ASSERT_TRUE(playUntil(1));
    EXPECT_EQ(decodedIds().front(), 1U);
    EXPECT_EQ(m_subscriptions.size(), 0U);
}

// The proxy is never asked for a stream that it sends unasked, but is told when the host wants it
// no more.
TEST_F(SubscriptionTest, CallsOffAStreamThatCameUnaskedWithoutHavingAskedForIt) {
    host().settings().m_autoSubscribe = true;
    PNotifyCurrentStream4 notice = m_stream.notice();
    notice.m_metaDatasMap[MetaDataKey::kAudioSubscribe] = 0;
    receive(notice);
    subscribe(true);
    subscribe(false);
    ASSERT_TRUE(m_subscriptions.waitForCount(1));
    const PSubscribeStream3 removal = m_subscriptions.all()[0].message;
    EXPECT_FALSE(removal.m_subscribe);
    EXPECT_TRUE(removal.m_streamGroupIds.contains(m_stream.m_groupId));
}

// The module checks at its end that no frame's memory is left.
TEST_F(SubscriptionTest, StopsAndStartsInMidStreamWithoutLeakingFrames) {
    receive(m_stream.notice());
    for (u32 round = 0; round < 10; ++round) {
        subscribe(true);
        for (u32 index = 0; index < 7 * round + 3; ++index) {
            receivePackets({round * 100 + index});
            run(20);
        }
        if (round != 9) {
            subscribe(false);
        }
    }
    m_module.leave();
    EXPECT_EQ(host().liveDecoders(), 0U);
}

// Each round leaves while frames wait to be assembled, buffered and decoded, with the decode thread
// running; the host names the stream again before it comes back. The module checks at its end that
// no frame's memory is left.
TEST_F(SubscriptionTest, LeavesAndComesBackInMidStreamWithoutLeakingFrames) {
    constexpr u32 kRounds = 8;
    const std::size_t blocksBefore = host().memory().liveBlocks();
    for (u32 round = 0; round < kRounds; ++round) {
        if (round != 0) {
            m_module.call(standin::makeStreamInfos(m_session.stream(), kStreamId, false));
            m_session.offer({m_proxy.address()});
            m_module.flush();
        }
        const std::size_t decodedBefore = host().videoFrames().size();
        watch();
        u32 index = round * 100;  // The first packet of a key frame.
        ASSERT_TRUE(eventually([&] {
            receivePackets({index, index + 1});
            index += WatchedStream::kPacketsPerFrame;
            run(WatchedStream::kFrameMs);
            // The first picture is told of once played, a step after the decoder got it.
            return host().videoFrames().size() > decodedBefore &&
                   std::ranges::count(videoActions(), AudioSpeakerEvent::kStarted) > round;
        })) << "round "
            << round;
        receivePackets({index, index + 1, index + 2, index + 3, index + 4});
        leaveStream();
        EXPECT_EQ(host().liveDecoders(), 0U) << "round " << round;
        EXPECT_EQ(host().memory().liveBlocks(), blocksBefore) << "round " << round;
    }
    const std::vector<u32> round = {AudioSpeakerEvent::kArrived, AudioSpeakerEvent::kStarted,
                                    AudioSpeakerEvent::kStopped};
    std::vector<u32> expected;
    for (u32 count = 0; count < kRounds; ++count) {
        expected.insert(expected.end(), round.begin(), round.end());
    }
    EXPECT_EQ(videoActions(), expected);
}

// A stalled host thread or a suspended machine moves the clock on at once: before the first
// packet, while the buffer fills to its gate, or in mid-play. Play goes on with the frames that
// come after the jump.
class HostClockJumpTest : public Viewer, public testing::WithParamInterface<u32> {
protected:
    static constexpr u32 kJumpMs = 2100;

    void receiveNextFrame() {
        receivePackets({m_index, m_index + 1});
        m_index += WatchedStream::kPacketsPerFrame;
        run(WatchedStream::kFrameMs);
    }

    void jumpAndPlayOn() {
        m_module.advance(kJumpMs);
        const u32 firstAfterJump = m_index / WatchedStream::kPacketsPerFrame + 1;
        ASSERT_TRUE(eventually([&] {
            receiveNextFrame();
            const std::vector<u32> ids = decodedIds();
            return !ids.empty() && ids.back() >= firstAfterJump + WatchedStream::kGopFrames;
        })) << "decoded "
            << decodedIds().size() << " frames";
        const std::vector<u32> ids = decodedIds();
        EXPECT_TRUE(std::ranges::is_sorted(ids));
        EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
    }

    u32 m_index = 0;
};

TEST_P(HostClockJumpTest, PlaysTheFramesThatComeAfterAJumpBeforePlay) {
    watch();
    for (u32 frame = 0; frame < GetParam(); ++frame) {
        receiveNextFrame();
    }
    jumpAndPlayOn();
}

INSTANTIATE_TEST_SUITE_P(FramesBefore, HostClockJumpTest, testing::Values(0, 10, 40));

TEST_F(HostClockJumpTest, PlaysTheFramesThatComeAfterAJumpInMidPlay) {
    watch();
    ASSERT_TRUE(eventually([&] {
        receiveNextFrame();
        return !decodedIds().empty();
    }));
    jumpAndPlayOn();
}

TEST_F(SubscriptionTest, SuggestsALowerCodeRateWhenMuchIsLostAndSwitchesOnRequest) {
    auto& tables = host().record<CodeRateInfoEvent>();
    auto& levels = host().record<CodeRateLevelEvent>();
    auto& warnings = host().record<RecvRateLowEvent>();
    watch();
    offerCodeRates();
    offerCodeRates();
    ASSERT_EQ(tables.size(), 1U);
    EXPECT_TRUE(tables.all()[0].m_codeRates.contains(kLowCodeRate));

    for (u32 index = 0; index <= 200; index += 2) {
        receivePackets({index});
        host().clock().advance(20);
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.all()[0].m_receivedCount, 101U);
    EXPECT_EQ(warnings.all()[0].m_expectedCount, 201U);

    for (const u32 codeRate : {kLowCodeRate + 1, kLowCodeRate}) {
        ChangeCodeRateRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_codeRate = codeRate;
        m_module.call(request);
    }
    m_module.flush();
    ASSERT_EQ(levels.size(), 2U);
    EXPECT_EQ(levels.all()[0].m_isSet, 0U);
    EXPECT_EQ(levels.all()[0].m_level, kLowCodeRate + 1);
    EXPECT_EQ(levels.all()[1].m_isSet, 1U);
    EXPECT_EQ(levels.all()[1].m_level, kLowCodeRate);
    EXPECT_EQ(videoActions().back(), AudioSpeakerEvent::kStopped);
}

TEST_F(SubscriptionTest, PassesOnTheVolumesOfWellFormedScriptTags) {
    auto& events = host().record<MixAudioVolumeEvent>();
    watch();
    const auto tagOf = [](char dts, char type, const std::string& text) {
        std::string tag(11, '\0');
        tag[6] = dts;
        return tag + type + '\0' + static_cast<char>(text.size()) + text;
    };
    const std::string sound = tagOf(9, 2, "onMixAudio:100_30,200_40");
    m_module.onTransportThread([&] {
        for (const std::string& tag : {tagOf(1, 3, "onMixAudio:1_1"), tagOf(2, 2, "onMetaData"),
                                       tagOf(3, 2, "onMixAudio:1_1").substr(0, 20), std::string(),
                                       tagOf(9, 2, "onMixAudio:1_1"), sound}) {
            app().getSubscribeManager().handleMixAudioVolume(kStreamId, 1, tag);
        }
    });
    m_module.advance(200);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_THAT(events.all()[0].m_volumes, ElementsAre(Pair(100, 30), Pair(200, 40)));
}

TEST(ServerTimeSyncTest, MeasuresDelayAcrossClocksAndDistrustsUnusualRoundTrips) {
    RunningModule module;
    module.join();
    ServerTimeSync sync(VideoManager::instance()->getMyAppManager());
    const u32 now = module.host().clock().now();
    const auto delay = [&] { return sync.calcDelay(7, 800, now, false); };

    PSyncSpeakerTime speaker;
    speaker.m_uid = 7;
    speaker.m_localTime = 90'000;
    speaker.m_osTime = 1000;
    sync.onSpeakerSyncTime3(speaker);
    EXPECT_EQ(delay(), std::nullopt);

    for (int ping = 0; ping < 10; ++ping) {
        sync.onProxyTimeSync(89'990, now - 20, 0, now);
    }
    EXPECT_EQ(delay(), 1200U);
    sync.onProxyTimeSync(95'000, now - 25, 0, now);
    EXPECT_EQ(delay(), 1200U);
    sync.onProxyTimeSync(90'088, now - 24, 0, now);
    EXPECT_EQ(delay(), 1300U);
    sync.onProxyTimeSync(95'000, now - 15, 0, now);
    sync.onProxyTimeSync(95'000, now - 600'001, 0, now);
    EXPECT_EQ(delay(), 1300U);

    // A minute on, any answer is better than the old one: here the proxy's clock went 100 ms more.
    const u32 later = now + 60'001;
    sync.onProxyTimeSync(150'189, later - 25, 0, later);
    EXPECT_EQ(sync.calcDelay(7, 800 + 60'001, later, false), 1400U);
    EXPECT_EQ(sync.calcDelay(7, 800, now + 600'000, false), std::nullopt);

    sync.onTimer(1, now + 60'000);
    EXPECT_TRUE(sync.getSyncInfo(7));
    sync.onTimer(2, now + 60'001);
    EXPECT_FALSE(sync.getSyncInfo(7));
}

}  // namespace
}  // namespace VXMediaTrans
