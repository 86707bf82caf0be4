/*
 * Follows figures from the sink where they are written, per stream and key, to the events that the
 * host receives: twenty-second hearts, load times, publish states and user events. A stream is
 * registered first, then written to; moving the host's clock makes the ticks that gather and send,
 * and removing the stream sends a closing heart. Two tests use real threads to check that host
 * callbacks run with the sink free and that a removal waits for a delivery under way. The last one
 * drives `DistributionLogger` alone, with times passed by hand.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/user_info.h>

#include "core/media_manager.h"
#include "foundation/text/string_builder.h"
#include "stats/report/distribution_logger.h"
#include "stats/report/report_callback_manager.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using enum ReportKey;

constexpr u64 kStream = 77;

// Starts a joined module and records its report events. The helpers write for the one stream
// `kStream`, which each test registers itself, as the stream type decides which reports come.
class ReportCollectorTest : public testing::Test {
protected:
    ReportCollectorTest() { m_module.join(); }

    void write(ReportKey key, u64 value) { m_sink.addReportData(kStream, key, value); }
    u64 now() { return m_module.host().clock().now64(); }

    /// The reports whose name or act type is `name`.
    std::vector<ReportEvent> reports(const std::string& name) {
        auto all = m_reports.all();
        // Takes the report by value, as `operator[]` adds an empty act type where there is none.
        // Names are compared first, so a heart is found by its name and an act by its type.
        std::erase_if(all, [&](ReportEvent report) {
            return report.m_name != name && report.m_dimensions["act_type"] != name;
        });
        return all;
    }

    // Stays the first member: the recording below is bound through it, and the sink is fetched
    // from the manager once the module runs.
    RunningModule m_module;
    standin::Recording<ReportEvent>& m_reports = m_module.host().record<ReportEvent>();
    ReportCallbackManager& m_sink = *MediaManager::instance()->getReportCallbackManager();
};

TEST_F(ReportCollectorTest, HeartSummarisesTwentySecondsAndStartsOver) {
    const std::string heartName = "kavro.sdk.live.user.heart20";
    m_sink.addReportCallbacker(kStream, StreamType::kP2pLive);
    m_sink.addReportDimension(kStream, DimensionKey::kStreamUrl, "https://cdn/a.flv");
    for (const char* selection : {"a", "b", "a"}) {
        m_sink.addReportDimension(kStream, DimensionKey::kPublisherSelection, selection);
    }
    // Both writes fall into the first second and add up to 25, the oldest sample, `k20`. The full
    // ratio is 30 of 40, so 75, and the bandwidth 1000 less 300, so 700.
    write(kVideoRecvFrames, 20);
    write(kVideoRecvFrames, 5);
    write(kFullCount, 30);
    write(kNotFullCount, 10);
    write(kCdnTotalBytes, 1000);
    write(kFixedBytes, 300);
    // The later write replaces the earlier one, so 4 is reported and not 13.
    write(kPunchTries, 9);
    write(kPunchTries, 4);
    m_module.advanceSeconds(19);
    EXPECT_TRUE(reports(heartName).empty());
    // The clock passes the twentieth second and goes one further, so the first heart has twenty
    // samples and one is left for the heart that the removal sends.
    m_module.advanceSeconds(2);
    m_sink.removeReportCallbacker(kStream);

    auto hearts = reports(heartName);
    ASSERT_EQ(hearts.size(), 2u);
    auto& first = hearts[0];
    EXPECT_EQ(first.m_dimensions["heart_type"], "1");
    EXPECT_EQ(first.m_dimensions["stream_id"], "77");
    EXPECT_EQ(first.m_dimensions["https"], "1");
    EXPECT_EQ(first.m_dimensions["sub_select"], "a:2,b:1,");
    EXPECT_EQ(first.m_dimensions["a_dts"], "size:0,");
    EXPECT_THAT(first.m_dimensions["v_recv_frames"], testing::StartsWith("size:20,k20:25,k19:0,"));
    EXPECT_EQ(first.m_values["full_ratio"], 75u);
    EXPECT_EQ(first.m_values["default_bw"], 700u);

    auto& last = hearts[1];
    EXPECT_EQ(last.m_dimensions["heart_type"], "2");
    // The counts have started over: one empty sample, and no ratio, as neither full nor not-full
    // counts came. The punch tries written before the first heart are still there.
    EXPECT_EQ(last.m_dimensions["v_recv_frames"], "size:1,k1:0");
    EXPECT_EQ(last.m_dimensions["punch_info"], "try_cnt:4,fail_cnt:0");
    EXPECT_FALSE(last.m_values.contains("full_ratio"));
}

TEST_F(ReportCollectorTest, AProxyLineHeartCarriesTheUserTypeAndMeanDelays) {
    UserInfoParams user;
    user.m_userType = 2;
    m_module.module().getUserInfo()->init(user);
    m_sink.addReportCallbacker(kStream, StreamType::kProxyLine);
    write(kVideoRecvFrames, 25);
    write(kVideoRenderDelay, 10);
    write(kVideoRenderDelay, 30);
    m_module.advanceSeconds(2);
    m_sink.removeReportCallbacker(kStream);

    // The stream ended before its first twenty seconds, so one heart is both first and last, which
    // gives type 3. `at(0)` throws if no report came, which fails the test at once.
    auto heart = reports("kavro.sdk.vxline.user.heart20").at(0);
    EXPECT_EQ(heart.m_dimensions["heart_type"], "3");
    EXPECT_EQ(heart.m_dimensions["user_type"], "1");
    EXPECT_EQ(heart.m_values["v_recv_frames_sum"], 25u);
    // 10 and 30 make a mean of 20 for the first second; the second one has no delay, and the mean
    // over both is 10.
    EXPECT_EQ(heart.m_values["v_render_delay"], 10u);

    auto loads = reports("line4_down_load_ts");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].m_dimensions["download_step"], "1");
    EXPECT_EQ(loads[1].m_dimensions["stream_state"], "1");
}

TEST_F(ReportCollectorTest, LoadTimeGoesOutOnceWithItsStages) {
    m_sink.addReportCallbacker(kStream, StreamType::kFlvLive);
    // The clock stands still between the advances, so the three stamps share one base and the
    // stages come out as exactly 40 and 300. A stage without a stamp is reported as 99999.
    write(kFlvStartStamp, now());
    write(kConnectedStamp, now() + 40);
    write(kFirstFrameShownStamp, now() + 300);
    m_module.advanceSeconds(1);
    ASSERT_EQ(reports("video_load_ts").size(), 1u);
    // The removal must not send the load time again, so the count is checked once more after it.
    m_sink.removeReportCallbacker(kStream);

    auto loads = reports("video_load_ts");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].m_name, "kavro.sdk.live.user.act");
    EXPECT_EQ(loads[0].m_values["value"], 300u);
    EXPECT_EQ(loads[0].m_values["value1"], 40u);
    EXPECT_EQ(loads[0].m_values["value2"], 99999u);
}

TEST_F(ReportCollectorTest, PublishSaysHowFarItCame) {
    auto& delays = m_module.host().record<PublishDelayEvent>();
    auto& states = m_module.host().record<PublishStatusEvent>();
    m_sink.addReportCallbacker(kStream, StreamType::kPublish);
    write(kSendAudioDelay, 10);
    write(kSendAudioDelay, 30);
    write(kVideoUploadFrameRate, 25);
    write(kProxyFetchNoMatch, 1);
    m_module.advanceSeconds(1);
    EXPECT_EQ(delays.all().at(0).m_sendAudioDelayMs, 20u);
    EXPECT_EQ(states.all().at(0).m_videoUploadFrameRate, 25u);
    EXPECT_EQ(states.all().at(0).m_publishStep, 17);

    // One second has passed since the stream was registered, which is the 1000 expected in
    // `value12`. No later stage follows, so the total remains at 99999.
    write(kVideoUpLoginAnswerStamp, now());
    m_module.advanceSeconds(11);
    auto loads = reports("line4_up_load_ts");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].m_dimensions["publish_step"], "11");
    EXPECT_EQ(loads[0].m_values["value"], 99999u);
    EXPECT_EQ(loads[0].m_values["value12"], 1000u);
    EXPECT_TRUE(reports("stream_pub_status").empty());

    // The publish status waits for the media type and for the acknowledgement of the audio; until
    // here there was none.
    m_sink.addReportDimension(kStream, DimensionKey::kMediaType, 3);
    write(kAudioPublishAcked, kAudioPublishAckedMask);
    m_module.advanceSeconds(1);
    EXPECT_EQ(reports("stream_pub_status").at(0).m_values["value"], 1u);
}

TEST_F(ReportCollectorTest, UserEventCarriesItsValues) {
    m_sink.addReportCallbacker(kStream, StreamType::kDialing);
    m_sink.reportUserEventData({kStream, "probe", 7, {8, 9}, "why"});
    auto event = reports("probe").at(0);
    EXPECT_EQ(event.m_name, "kavro.sdk.dialing.user.act");
    EXPECT_EQ(event.m_dimensions["exp_string"], "why");
    // Compares the whole map, so that an extra value fails too. The listed numbers 8 and 9 become
    // `value1` and `value2`.
    EXPECT_EQ(event.m_values, (std::map<std::string, u64>{
                                  {"create_time", 0}, {"value", 7}, {"value1", 8}, {"value2", 9}}));
}

// A host may call any part of the module from its callback. From inside each kind of callback a
// second thread asks for the sink to itself, which it gets only if no tick or write holds it.
TEST_F(ReportCollectorTest, HostCallbacksRunWhileTheSinkIsFree) {
    static constexpr u64 kOtherStream = 78;
    // Short of the transport thread's patience, with two waits in one tick.
    static constexpr auto kWriterPatience = std::chrono::seconds(5);
    struct Seen {
        std::mutex lock;
        bool armed = true;
        std::set<std::string> sinkFree;
        std::set<std::string> sinkHeld;
        /// Kept, as a writer that waits for the sink must not be waited for in the callback.
        std::vector<std::future<void>> writers;
    };
    // Shared with the handlers, as the host that keeps them belongs to the fixture and outlives
    // the locals of the test.
    auto seen = std::make_shared<Seen>();
    // The first callback of each kind only, as a held sink makes each one wait.
    const auto tryWriter = [seen, &sink = m_sink](const std::string& kind) {
        const std::scoped_lock lock(seen->lock);
        if (!seen->armed || seen->sinkFree.contains(kind) || seen->sinkHeld.contains(kind)) {
            return;
        }
        // The writer uses the sink and nothing of `seen`, whose lock the callback holds for as
        // long as it waits here.
        auto writer = std::async(std::launch::async, [&sink] {
            sink.addReportCallbacker(kOtherStream, StreamType::kDialing);
        });
        const bool free = writer.wait_for(kWriterPatience) == std::future_status::ready;
        (free ? seen->sinkFree : seen->sinkHeld).insert(kind);
        seen->writers.push_back(std::move(writer));
    };
    m_module.host().on<PublishDelayEvent>([=](const auto&) { tryWriter("publish delay"); });
    m_module.host().on<PublishStatusEvent>([=](const auto&) { tryWriter("publish status"); });
    m_module.host().on<ReportEvent>([=](const ReportEvent& report) {
        const auto act = report.m_dimensions.find("act_type");
        // Acts share the name of their report, so they are told apart by act type; hearts have
        // none and go by name.
        tryWriter(act == report.m_dimensions.end() ? report.m_name : act->second);
    });

    m_sink.addReportCallbacker(kStream, StreamType::kPublish);
    m_module.advanceSeconds(20);
    m_sink.reportUserEventData({kStream, "probe", 1, {}, ""});
    m_sink.removeReportCallbacker(kStream);
    {
        const std::scoped_lock lock(seen->lock);
        // Disarmed first, so that later events start no further writer. After the waits every
        // registration of the other stream is done, and the removal below is the last word on it.
        seen->armed = false;
        for (const auto& writer : seen->writers) {
            writer.wait();
        }
    }
    m_sink.removeReportCallbacker(kOtherStream);

    EXPECT_THAT(seen->sinkHeld, testing::IsEmpty());
    EXPECT_THAT(seen->sinkFree,
                testing::IsSupersetOf({"publish delay", "publish status", "line4_up_load_ts",
                                       "kavro.sdk.publish.user.heart20", "probe"}));
}

// A stream removed from another thread while a tick delivers the events it gathered, the first of
// them inside that delivery: the removal returns once the rest have reached the host.
TEST_F(ReportCollectorTest, NoEventOfAStreamComesAfterItsRemovalReturned) {
    static constexpr u64 kRemovedStream = 79;
    // Marks the return among the stream ids; neither stream of the test has the id 0.
    static constexpr u64 kRemovalReturned = 0;
    // Long enough for a removal that does not wait to return; one that waits returns only after.
    static constexpr auto kRemovalWindow = std::chrono::seconds(1);
    static constexpr auto kRemovalPatience = std::chrono::seconds(5);
    struct Seen {
        std::mutex lock;
        std::condition_variable changed;
        /// The streams of the status events, and `kRemovalReturned` where the removal returned.
        std::vector<u64> order;
        bool removing = false;
        std::future<void> removal;
    };
    auto seen = std::make_shared<Seen>();
    m_module.host().on<PublishStatusEvent>([seen, &sink = m_sink](const PublishStatusEvent& event) {
        std::unique_lock lock(seen->lock);
        seen->order.push_back(event.m_streamId);
        // The exchange is reached for `kStream` alone and lets its first event through, so one
        // removal is started however many ticks follow.
        if (event.m_streamId != kStream || std::exchange(seen->removing, true)) {
            return;
        }
        seen->removal = std::async(std::launch::async, [seen, &sink] {
            sink.removeReportCallbacker(kRemovedStream);
            const std::scoped_lock returned(seen->lock);
            seen->order.push_back(kRemovalReturned);
            seen->changed.notify_all();
        });
        // Holds the tick's delivery, unless the removal waits for it.
        seen->changed.wait_for(lock, kRemovalWindow, [&] {
            return std::ranges::find(seen->order, kRemovalReturned) != seen->order.end();
        });
    });

    m_sink.addReportCallbacker(kStream, StreamType::kPublish);
    m_sink.addReportCallbacker(kRemovedStream, StreamType::kPublish);
    m_module.advanceSeconds(1);
    std::unique_lock lock(seen->lock);
    ASSERT_TRUE(seen->removal.valid());
    ASSERT_TRUE(seen->changed.wait_for(lock, kRemovalPatience, [&] {
        return std::ranges::find(seen->order, kRemovalReturned) != seen->order.end();
    }));
    const auto returned = std::ranges::find(seen->order, kRemovalReturned);
    // Both events of the tick stand before the mark: the one that started the removal and the one
    // still to be delivered at that moment.
    EXPECT_THAT(std::vector(seen->order.begin(), returned),
                testing::ElementsAre(kStream, kRemovedStream));
    EXPECT_THAT(std::vector(returned + 1, seen->order.end()),
                testing::Not(testing::Contains(kRemovedStream)));
    // Joins the removal's thread.
    auto removal = std::move(seen->removal);
    lock.unlock();
    removal = {};
    m_sink.removeReportCallbacker(kStream);
}

TEST_F(ReportCollectorTest, DistributionLoggerDescribesEachFullWindow) {
    DistributionLogger logger(1000, 2);
    StringBuilder text;
    EXPECT_TRUE(logger.logIn(text, 5, 100));
    EXPECT_TRUE(logger.logOut(text, 4, 100));
    // Exactly 1000 after the first entry the window is still open. The entry at 2100 closes it,
    // and `Past` is 2100 less 100. `Total` is the span from 5 to 9, while `Num` counts the three
    // entries.
    EXPECT_FALSE(logger.logIn(text, 6, 1100));
    text.clear();
    EXPECT_TRUE(logger.logIn(text, 9, 2100));
    EXPECT_THAT(
        text.c_str(),
        testing::HasSubstr(
            R"({"Past": 2000, "In": {"SeqInRange": {"Min": 5, "Max": 9, "Total": 4, "Num": 3}, "SeqInDist": {"Distrb": [2, 1]}}, )"
            R"("Out": {"SeqInRange": {"Min": 4, "Max": 4, "Total": 0, "Num": 1}, "SeqOutDist": {"Distrb": [1, 0]}}})"));

    // A flush ends the window early, and the next entry opens a new one with a header that names
    // its number, 7.
    EXPECT_TRUE(logger.flush(text, 2200));
    text.clear();
    EXPECT_TRUE(logger.logIn(text, 7, 2300));
    EXPECT_STREQ(text.c_str(), R"({"DistributionLoggerHeader": {"InvalidIn": 7}})");
}

}  // namespace
}  // namespace VXMediaTrans
