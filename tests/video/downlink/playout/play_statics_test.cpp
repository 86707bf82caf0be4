/*
 * Checks the figures, verdicts and events that a played stream's statistics produce. Some tests
 * push frames through the whole playout on the test clock, while others call the statistics
 * objects directly with chosen numbers. Those objects hang off the stream's playout and keep their
 * state between calls, so where a test loops over cases, one row can affect the next. Events are
 * read from recordings that a test asks the host for before it triggers them.
 */
#include <gmock/gmock.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests/video_play.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/stats/seq_flag_window.h"
#include "played_stream.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_loss_analyzer.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

using testing::IsSupersetOf;

class PlayStaticsTest : public testing::Test {
protected:
    StreamStatics& statics() { return m_stream.playout().getStatics(); }
    VideoPlayStatics& play() { return statics().getPlayStatics(); }

    // Has to be declared before the stream, whose constructor already uses the module's host;
    // members are built in this order and destroyed in reverse.
    RunningModule m_module;
    PlayedStream m_stream{m_module, {}};
};

TEST_F(PlayStaticsTest, CountsEachStageAndTellsOfTheFirstPictureOnce) {
    auto& starts = m_module.host().record<AudioSpeakerEvent>();
    auto& stages = m_module.host().record<VideoStageEvent>();
    auto& firstDelays = m_module.host().record<QTransCallWQSdkStaticsReport>();
    // Frames 101 to 125 never arrive, which leaves 175 of 200 for the stages after the network.
    m_stream.stream(1, 200, [](AVFrame& frame) { return frame.m_idx <= 100 || frame.m_idx > 125; });
    // Gives the frames still buffered time to be decoded and drawn, so that the later stages reach
    // 175 too.
    m_stream.run(3000);

    Metrics primary;
    Metrics secondary;
    play().assembleViewerQualityStatics(false, primary, secondary);
    EXPECT_THAT(primary, IsSupersetOf(Metrics{{300, 200},
                                              {301, 25},
                                              {356, 25},
                                              {397, 175},
                                              {398, 175},
                                              {399, 175},
                                              {406, 175},
                                              {407, 175}}));
    // The gap is booked once, on the first frame after it, not once for each of the 25 missing
    // frames.
    EXPECT_EQ(play().copyGapFrameIds(), std::set<u32>{126});
    EXPECT_EQ(play().copyBadFrameIds(), std::set<u32>{126});
    EXPECT_EQ(primary[589], kSceneFrameSkipped);
    EXPECT_EQ(starts.size(), 1U);
    EXPECT_EQ(stages.size(), 1U);
    EXPECT_EQ(firstDelays.size(), 1U);
}

TEST_F(PlayStaticsTest, BlamesAStallOnTheSideThatIsInTrouble) {
    using Play = VideoPlayStatics;
    // Without a played frame the viewer's own network is blamed first, even if the publisher is in
    // trouble too. With one, a stall counts from 1500 ms, and the code of a discard outweighs both
    // bad sides.
    const struct {
        bool played;
        u32 code;
        u32 stallMs;
        bool networkGood;
        bool publisherGood;
        Play::LossNotify verdict;
    } cases[] = {
        {false, 0, 0, true, true, Play::kElsewhere},
        {false, 0, 0, false, false, Play::kOwnNetwork},
        {true, kSceneSkippedByDiscard, 1500, false, false, Play::kDiscards},
        {true, kSceneSkippedByDiscard, 1499, false, false, Play::kNoStall},
        {true, kSceneFrameSkipped, 1500, true, false, Play::kPublisher},
    };
    for (const auto& each : cases) {
        if (each.played) {
            play().addPlayedFrame();
            play().onBadFrame(1, each.code, each.stallMs);
        }
        // The rows share one statistics object. The fourth, with 1499 ms, gets no stall right
        // after the third's 1500, so asking for the verdict must also start the figures afresh.
        EXPECT_EQ(play().getLossNotify5s(each.networkGood, each.publisherGood), each.verdict);
    }
}

TEST_F(PlayStaticsTest, NamesTheStageThatStutters) {
    using Analyzer = DiscontinuityAnalyzer;
    m_stream.stream(1, 50);
    // Over 20 seconds, 400 frames are 20 a second and too few, while 500 are 25 and enough. A
    // capture stamp jump or a late frame is named ahead of too few frames. Drawing 470 of 500 is
    // slow, 471 isn't.
    const struct {
        Metrics figures;
        std::set<u32> lateFrames;
        u32 periodMs;
        Analyzer::Reason reason;
    } cases[] = {
        {{{397, 100}}, {}, 20000, Analyzer::kUnknown},  // The first period has no length.
        {{{397, 400}}, {}, 20000, Analyzer::kTooFewFrames},
        {{{397, 400}}, {}, 0, Analyzer::kUnknown},
        {{{397, 400}, {590, 1}}, {}, 20000, Analyzer::kCaptureStampJump},
        {{{397, 400}}, {45}, 20000, Analyzer::kFrameLate},
        {{{397, 500}, {399, 500}, {406, 400}}, {}, 20000, Analyzer::kSoftDecodeSlow},
        {{{397, 500}, {407, 500}, {408, 470}}, {}, 20000, Analyzer::kRenderSlow},
        {{{397, 500}, {407, 500}, {408, 471}}, {}, 20000, Analyzer::kUnknown},
    };
    auto& verdicts = m_module.host().record<FlvFrameEvent>();
    u32 now = 0;
    for (const auto& each : cases) {
        Metrics figures = each.figures;
        figures[ViewerPrimary::kBadFrames] = 1;
        // The analyzer gets only the current time and takes a period's length from the call
        // before. The third row adds nothing, so its period is zero long and no rate can be worked
        // out; the answer is unknown.
        now += each.periodMs;
        statics().getDiscontinuityAnalyzer().AnalyzeDiscontinuityAndReport(
            {figures, {40}, each.lateFrames, now});
        // The row is a reference into the array, so the subtraction gives its index. One verdict
        // per call is required before the last one is read as this row's.
        ASSERT_EQ(verdicts.size(), static_cast<size_t>(&each - cases + 1));
        EXPECT_EQ(verdicts.all().back().m_states.at(0), each.reason) << verdicts.size();
    }
}

TEST_F(PlayStaticsTest, JoinsArrivalsWithTheSendersStampsInEitherOrderWithinALimit) {
    RecvFrameTimeCollector& collector = statics().getTimeCollector();
    // True means that both halves of a frame have met. The stamps come first for frame 1, so it is
    // the arrival that completes the pair.
    EXPECT_FALSE(collector.pushRecvTimeQuality(1, {{41, 5}}));
    EXPECT_TRUE(collector.pushRecvVideoFrameId(1, 100));
    for (u32 id = 2; id <= 1202; ++id) {
        ASSERT_FALSE(collector.pushRecvVideoFrameId(id, 100));
    }
    // Ids 2 to 1202 are 1201 arrivals without stamps. Only 1200 are kept, so frame 2 has been
    // pushed out and frame 3 is now the oldest.
    EXPECT_FALSE(collector.pushRecvTimeQuality(2, {}));
    EXPECT_TRUE(collector.pushRecvTimeQuality(3, {}));
}

TEST_F(PlayStaticsTest, ReportsTheDelayOfEachStageOfAnInteractiveStream) {
    auto& reports = m_module.host().record<ReportEvent>();
    VXUserInfo::instance()->setDelayStatisticsEnabled(true);
    VideoPlayDelay& delay = statics().getPlayDelay();
    // Input at 1000 and shown at 1090; encoding took 12 ms, and 30 for a frame without input.
    delay.onTimeQuality({{20, 1000}, {41, 500}, {44, 512}, {64, 1090}});
    // Key 20 is missing here, so this frame counts only in the figures whose names begin with T:
    // their largest is 630 - 600 = 30 and their average (12 + 30) / 2 = 21.
    delay.onTimeQuality({{41, 600}, {44, 630}});
    for (u32 tick = 1; tick <= 10; ++tick) {
        m_module.host().clock().advance(1000);
        delay.onTimer(tick, host::tickCount());
    }

    std::map<std::string, u64> largest;
    for (const ReportEvent& report : reports.all()) {
        for (const auto& [name, value] : report.m_values) {
            // Keeping the largest value of each name makes the result independent of which of the
            // ten ticks sends the report.
            largest[name] = std::max(largest[name], value);
        }
    }
    EXPECT_THAT(largest, IsSupersetOf(decltype(largest){{"TotalDelayAvg", 90},
                                                        {"CloudEncodeDelayMax", 12},
                                                        {"TCloudEncodeDelayMax", 30},
                                                        {"TCloudEncodeDelayAvg", 21}}));
}

// The server's stage stamps are on its millisecond clock, which the ping answers give.
TEST_F(PlayStaticsTest, PutsTheDrawnFrameOnTheServersMillisecondClock) {
    auto& clocks = m_module.host().record<ServerTimeSyncEvent>();
    auto& delays = m_module.host().record<StreamDelayEvent>();
    constexpr u32 kServerMs = 9'000'000;
    const u32 now = host::tickCount();
    // The question left 20 ms before the answer came. Half of that is taken as the way back, so
    // the server's clock reads 9000010 at this moment. The other stream sees this too, because
    // both take their manager from the same place.
    m_stream.playout().getVideoAppManager().getServerTimeSync().onProxyTimeSync(50'000, now - 20,
                                                                                kServerMs, now);
    // Only a stream from the proxies has the servers' stamps.
    PlayedStream proxyStream(m_module,
                             {.m_streamId = 0x700000002, .m_subscribeType = StreamKind::kProxy});
    VideoPlayDelay& delay = proxyStream.playout().getStatics().getPlayDelay();
    delay.onFrameRendered(
        {.m_frameId = 7, .m_capStamp = 3000, .m_recvStamp = now - 100, .m_drawStamp = now - 10});
    // The stamps are joined to the drawn frame by its id, 7, and the timer call then sends the
    // event.
    delay.onServerStageStamps(7, {{7, 1234}});
    delay.onTimer(1, now);

    ASSERT_EQ(clocks.size(), 1U);
    EXPECT_EQ(clocks.all()[0].m_localTime, now);
    EXPECT_EQ(clocks.all()[0].m_serverTime, kServerMs + 10);
    const std::vector<StreamDelayEvent> events = delays.all();
    ASSERT_EQ(events.size(), 1U);
    ASSERT_EQ(events[0].m_frames.size(), 1U);
    const StreamDelayEvent::Frame& frame = events[0].m_frames[0];
    using Key = StreamDelayEvent::Frame;
    EXPECT_EQ(frame.m_frameId, 7U);
    EXPECT_EQ(frame.m_captureStamp, 3000U);
    EXPECT_EQ(frame.m_stamps.at(Key::kServerReceive), 1234U);
    // Received 100 ms ago is 8999910 on the server's clock, and drawn 10 ms ago is 9000000. The
    // capture stamp and the server's own 1234 pass through unchanged.
    EXPECT_EQ(frame.m_stamps.at(Key::kReceive), kServerMs + 10 - 100);
    EXPECT_EQ(frame.m_stamps.at(Key::kRender), kServerMs + 10 - 10);
}

// Answers that any packet was requested four times and ignores the rest, so that the request count
// is the same in all rows and only flags and speaker counts decide.
class FourRequests final : public ILossHistory {
    u32 getRequestCount(u32 /*seq*/) const override { return 4; }
    void logLoss(u32 /*appId*/, u32 /*speakerUid*/, u32 /*seq*/, u32 /*now*/) override {}
    void eraseUpTo(u32 /*seq*/) override {}
};

TEST_F(PlayStaticsTest, ExplainsALossAfterASecond) {
    using Analyzer = VideoLossAnalyzer;
    using namespace SeqFlag;
    // The speaker is blamed at 13 lost of 80, not at 12, and not at all below 80 sent, even if
    // nothing got through. A packet the server rejected is reported as such whatever the counts
    // say.
    const struct {
        u16 flags;
        PacketCounts speaker;
        Analyzer::Reason reason;
    } cases[] = {
        {kArrived, {80, 80}, Analyzer::kAllReceived},
        {kArrived | kLate, {80, 80}, Analyzer::kReceivedTooLate},
        {kArrived | kLate | kUplinkResend, {80, 67}, Analyzer::kUplinkResendTooLate},
        {kServerStatusKnown, {80, 68}, Analyzer::kNotInServer},
        {kServerStatusKnown, {79, 0}, Analyzer::kNotInServer},
        {kServerStatusKnown, {80, 67}, Analyzer::kSpeakerLoss},
        {kServerStatusKnown | kServerHas, {80, 80}, Analyzer::kFullDownlinkResend},
        {kServerRejected, {80, 0}, Analyzer::kServerRejected},
        {0, {80, 80}, Analyzer::kUnknownRecvStatus},
    };
    for (const auto& each : cases) {
        SeqFlagWindow window;
        window.markSeq(100, kArrived);
        window.markSeq(104, kArrived);
        // Between the two packets that arrived, only 102 gets the row's flags.
        window.setFlags(102, each.flags);
        FourRequests history;
        Analyzer analyzer(m_stream.playout(), window, history);
        // The statistics outlive the row, unlike the window and the analyzer. Without the reset,
        // the reason from the row before would fail the check for 0 at 5999.
        play().resetPeriod(false);

        analyzer.addLossRecord({.firstSeq = 100, .lastSeq = 104, .stamp = 5000});
        analyzer.onSpeakerStatics(each.speaker.sent, each.speaker.received);
        analyzer.onTimer(5999);
        EXPECT_EQ(play().getLossReason(), 0U);
        analyzer.onTimer(6000);
        EXPECT_EQ(play().getLossReason(), each.reason);
    }
}

}  // namespace
}  // namespace VXMediaTrans
