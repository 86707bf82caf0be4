/*
 * Drives the video counters and reporters inside a running module and checks what reaches the
 * host, either as StatEvent notices or as packed messages for its signal channel. The fixture
 * records both kinds of event, and forwarded() unpacks the messages of one type. Some tests fill a
 * counter object directly, while others move the module's time forward or pass explicit stamps to
 * meet a deadline. Work on the shared stream stages and first video state that depends on the
 * transport thread is sent there through onTransportThread. Numeric metric keys are compared as
 * they are reported.
 */
#include <gmock/gmock.h>

#include <vxmediatrans/events.h>

#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/wire/unpack.h"
#include "stats/report/report_callback_manager.h"
#include "stats/report/stat_callbacker.h"
#include "stats/report/statics_via_sig.h"
#include "stats/video/statics_text.h"
#include "stats/video/video_statics.h"
#include "support/proxy_session.h"
#include "support/running_module.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSupersetOf;

constexpr u64 kStreamId = 77;
// Bytes in front of the message body in each forwarded packet; readers of m_packet must skip them
// before unpacking.
constexpr size_t kFrameHeaderSize = 10;

class VideoStaticsTest : public testing::Test {
protected:
    static VideoAppManager& app() { return VideoManager::instance()->getMyAppManager(); }
    static VideoStatics& hub() { return app().getVideoStatics(); }

    /// The messages of that kind that the host was given for its signal channel.
    template <typename Message>
    std::vector<Message> forwarded() const {
        // Messages keep the order in which the host got them, and events with another m_uri are
        // passed over. A packet must hold at least the header, since the body length is found by
        // subtraction.
        std::vector<Message> messages;
        for (const AudioPlayStaticsEvent& event : m_forwarded.all()) {
            if (event.m_uri == Message::kUri) {
                Unpack body(event.m_packet.data() + kFrameHeaderSize,
                            event.m_packet.size() - kFrameHeaderSize);
                messages.emplace_back().unmarshal(body);
                EXPECT_FALSE(body.hasError());
            }
        }
        return messages;
    }

    // Registers the stages on the transport thread and starts them at the current tick. The 3
    // comes back as m_lineIndex in the report.
    std::shared_ptr<VideoStageStatics> openStream() {
        return m_module.onTransportThread([] {
            auto stages = hub().addVideoStageStatic(kStreamId);
            stages->setFlvTime(host::tickCount64(), 3);
            return stages;
        });
    }

    // Keeps the order of arrival but drops the kind and the figures by stream, so tests that need
    // those read m_stats directly.
    std::vector<Metrics> statNotices() const {
        std::vector<Metrics> notices;
        for (const StatEvent& event : m_stats.all()) {
            notices.push_back(event.m_stats);
        }
        return notices;
    }

    // Members are destroyed in reverse order, so the proxy outlives the module. The two recordings
    // must follow m_module because they are obtained from its host.
    standin::MediaProxy m_proxy;
    RunningModule m_module;
    standin::Recording<AudioPlayStaticsEvent>& m_forwarded =
        m_module.host().record<AudioPlayStaticsEvent>();
    standin::Recording<StatEvent>& m_stats = m_module.host().record<StatEvent>();
};

TEST_F(VideoStaticsTest, TheSenderFiguresCoverOnePeriod) {
    VideoRecvStatics counters(app());
    // 600000 is the largest round trip accepted: key 10 reports it, not the 600001 added after it.
    for (const u32 rttMs : {40U, 600000U, 600001U}) {
        counters.addAckRtt(rttMs);
    }
    for (u32 frame = 0; frame < 500; ++frame) {
        counters.addFrameUploadDelay(7);
        // The intervals run from 35 to 45 ms, and their spread of 10 is what key 29 reports.
        counters.addFrameArrivalInterval(35 + frame % 11);
        counters.addSentBytes(5000);
        counters.incSentPacketsTotal();
    }
    counters.addFlowCtrlDrop(/*isIFrame=*/true);

    Metrics primary;
    Metrics secondary;
    // The first period counts as 20000 ms: 500 frames give a rate of 25, and 500 times 5000 bytes
    // give 20,000,000 bits. The text shows that as 1000 kb for each second.
    counters.fillSpeakerMetrics(kStreamId, primary, secondary, false, host::tickCount());
    EXPECT_THAT(secondary, IsSupersetOf(Metrics{{7, 25},
                                                {9, 40},
                                                {10, 600000},
                                                {22, 20'000'000},
                                                {23, 20'000'000},
                                                {29, 10},
                                                {109, 7},
                                                {528, 20000},
                                                {724, 1},
                                                {725, 1}}));
    EXPECT_THAT(printVideoUplinkStatics(primary, secondary, {}),
                HasSubstr("frameRate 25, rslt 0-0, sendFlow(kb) 1000, encodeFlow(kb) 0, "));

    counters.resetSpeakerPeriod();
    // The maps are reused, so the fill has to write the zeros itself for old figures to vanish.
    // The sent packet total in primary[5] is not part of the period and stays at 500.
    counters.fillSpeakerMetrics(kStreamId, primary, secondary, true, host::tickCount() + 1234);
    EXPECT_THAT(secondary, IsSupersetOf(Metrics{{7, 0}, {10, 0}, {22, 0}, {528, 1234}, {725, 0}}));
    EXPECT_EQ(primary[5], 500U);
}

TEST_F(VideoStaticsTest, TheFiveMinuteFiguresOutliveTheViewerPeriods) {
    VideoRecvStatics counters(app());
    for (u32 tick = 1; tick <= 60; ++tick) {
        // Ticks 4 to 8 make five bad counts, the 5 under key 721.
        if (tick >= 4 && tick <= 8) {
            counters.incBadQualityCount();
        }
        counters.onTimer(tick);
    }
    // The gap of 30 comes before the viewer reset and the gap of 4 after it. Key 530 still reports
    // 30, while key 539 reports 4.
    counters.updateMaxSeqGap(30);
    counters.resetViewerPeriod(1);
    counters.updateMaxSeqGap(4);

    Metrics ext;
    // With the second argument false the five minute figures are left out and also kept, as the
    // next fill still finds them. Filling them in with true clears them, so a third fill gives
    // zeros.
    counters.fillViewerMetrics(ext, false, false, 0);
    EXPECT_FALSE(ext.contains(530));
    counters.fillViewerMetrics(ext, true, false, 0);
    EXPECT_THAT(ext, IsSupersetOf(Metrics{
                         {526, 2}, {529, 300000}, {530, 30}, {539, 4}, {720, 3}, {721, 5}}));
    counters.fillViewerMetrics(ext, true, false, 0);
    EXPECT_THAT(ext, IsSupersetOf(Metrics{{530, 0}, {720, 0}}));
}

// Two streams watched together report in the same second; the first report must not make the
// second stream look as if it had drawn nothing.
TEST_F(VideoStaticsTest, AStreamsPicturesCountUntilItsOwnReport) {
    VideoRecvStatics counters(app());
    for (const u64 streamId : {1, 2}) {
        counters.addPicAddedStream(streamId);
        counters.addDrawnStream(streamId);
    }
    counters.resetViewerPeriod(1);
    EXPECT_FALSE(counters.hasDrawn(1));
    EXPECT_FALSE(counters.hasPicAdded(1));
    EXPECT_TRUE(counters.hasDrawn(2));
    EXPECT_TRUE(counters.hasPicAdded(2));

    // Stream 1 draws again after its own reset, so the reset of stream 2 must leave that mark
    // alone. Only reset() clears it without naming a stream.
    counters.addDrawnStream(1);
    counters.resetViewerPeriod(2);
    EXPECT_TRUE(counters.hasDrawn(1));
    EXPECT_FALSE(counters.hasDrawn(2));
    EXPECT_FALSE(counters.hasPicAdded(2));
    counters.reset();
    EXPECT_FALSE(counters.hasDrawn(1));
}

TEST_F(VideoStaticsTest, TheFirstVideoIsReportedOnceWithItsStages) {
    ProxySession session(m_module, ProxySession::kPresenter);
    ASSERT_TRUE(session.logIn(m_proxy));
    FirstVideoStatics& first = hub().getFirstVideoStatics();
    const u32 start = host::tickCount();
    first.setRecvStreamIdStamp(start + 100);
    first.setAppSubscribeStamp(start + 130);
    // The first subscribe stamp wins: key 604 is 130 - 100 = 30, not 899.
    first.setAppSubscribeStamp(start + 999);
    m_module.onTransportThread([&] { first.checkTimeout(start + 19999); });
    EXPECT_TRUE(forwarded<PFirstVideoStatics>().empty());

    // The report is due at exactly 20000 ms; one millisecond earlier nothing is sent. Leaving
    // afterwards must not add a second report.
    m_module.onTransportThread([&] { first.checkTimeout(start + 20000); });
    m_module.leave();
    const auto reports = forwarded<PFirstVideoStatics>();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports[0].m_streamGroupId.isVideo());
    EXPECT_THAT(reports[0].m_resultKeys, IsSupersetOf(Metrics{{201, 1}, {209, 0xF}, {215, 20000}}));
    EXPECT_THAT(reports[0].m_videoKeys,
                IsSupersetOf(Metrics{{602, 0}, {603, 100}, {604, 30}, {619, 1}}));
    EXPECT_NE(reports[0].m_videoKeys.at(600), 0U);
    ASSERT_EQ(reports[0].m_proxyStatus.size(), 1U);
    EXPECT_EQ(reports[0].m_proxyStatus.begin()->second.m_tcpPorts.begin()->second.m_status,
              ProxyPortStatus::kLoginSent);
}

TEST_F(VideoStaticsTest, APictureInTimeGivesTheLoadTimeAndItsStages) {
    const auto stages = openStream();
    const u64 opened = host::tickCount64();
    stages->setConnectedTime(opened + 50);
    // A later connection does not replace the first. Key 8 is 200 - 50 = 150 and key 10 is 300 -
    // 50 = 250, both counted from the connection at 50, while key 9 is the 100 ms between the two
    // headers.
    stages->setConnectedTime(opened + 220);
    stages->setFlvHeader302(opened + 200);
    stages->setFlvHeader200(opened + 300);
    stages->setFirstFrameOutJitterTime(opened + 900);
    stages->setFirstFrameRenderTime(opened + 3000);
    m_module.advance(3000);
    // Passes the remaining deadlines, which report 0 under keys 1034 and 1033 because the picture
    // came in time.
    m_module.advance(10000);

    EXPECT_THAT(statNotices(),
                ElementsAre(Metrics{{530, 0}, {1032, 3000}}, Metrics{{530, 0}, {1034, 0}},
                            Metrics{{530, 0}, {1033, 0}}));
    const auto messages = forwarded<PVideoStageStatics>();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].m_lineIndex, 3U);
    EXPECT_THAT(messages[0].m_stages,
                IsSupersetOf(Metrics{{5, 0}, {8, 150}, {9, 100}, {10, 250}, {29, 900}}));
}

TEST_F(VideoStaticsTest, AMissingPictureIsReportedOnceForEachDeadlineUntilTheStreamStops) {
    const auto stages = openStream();
    // At 4800 ms nothing is due yet; the next 200 ms reach the five second deadline, which reports
    // 100 under key 1034. The further second shows that it does not repeat.
    m_module.advance(4800);
    EXPECT_EQ(m_stats.size(), 0U);
    m_module.advance(200);
    m_module.advance(1000);
    // Removing the stages cancels the later deadline, so no notice with key 1033 follows.
    m_module.onTransportThread([] { hub().deleteVideoStageStatic(kStreamId); });
    m_module.advance(10000);
    EXPECT_THAT(statNotices(), ElementsAre(Metrics{{530, 0}, {1034, 100}}));
    EXPECT_EQ(hub().getVideoStageStatic(kStreamId), nullptr);
}

TEST_F(VideoStaticsTest, LeavingTheChannelEndsTheStagesOfACdnStream) {
    m_module.join();
    OpenStreamRequest open;
    open.m_uid = 7;
    open.m_streamId = kStreamId;
    open.m_url = "http://127.0.0.1:9/live.flv";
    m_module.call(open);
    // The request has to be worked off before the hub is asked for the stages.
    m_module.flush();
    ASSERT_NE(hub().getVideoStageStatic(kStreamId), nullptr);

    m_module.leave();
    EXPECT_EQ(hub().getVideoStageStatic(kStreamId), nullptr);
    // Goes beyond the five second deadline, which would have produced a notice had the stages
    // remained.
    m_module.advance(6000);
    EXPECT_THAT(statNotices(), testing::IsEmpty());
}

TEST_F(VideoStaticsTest, UpdatesForTheHostAreMergedUntilTheyAreDelivered) {
    StatCallbacker callbacker;
    // Keys merge in different ways: 311 is summed to 150, while 523 stays at 3 instead of becoming
    // 5. The publisher figures do the same with 15 and 90, and the entries for streams 1 and 2 are
    // both kept.
    for (const Metrics& stats : {Metrics{{311, 100}, {523, 3}}, Metrics{{311, 50}, {523, 2}}}) {
        ViewerStatData data;
        data.stats = stats;
        callbacker.updateViewerStat(kStreamId, data);
    }
    callbacker.updatePublisherStat({{1, 10}, {2, 90}}, {{1, {{22, 800}}}});
    callbacker.updatePublisherStat({{1, 5}, {2, 80}}, {{2, {{22, 400}}}});
    // The ticks yield one event for the viewer and one for the publisher, so merged figures are
    // not delivered again.
    for (u32 tick = 19; tick <= 40; ++tick) {
        callbacker.onTimer(tick);
    }

    const auto events = m_stats.all();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_THAT(events[0].m_stats, IsSupersetOf(Metrics{{311, 150}, {523, 3}, {525, 3}}));
    EXPECT_EQ(events[1].m_kind, StatEvent::kPublisher);
    EXPECT_EQ(events[1].m_stats, (Metrics{{1, 15}, {2, 90}}));
    EXPECT_EQ(events[1].m_statsByStream.size(), 2U);
}

TEST_F(VideoStaticsTest, AMetricTravelsInItsWireForm) {
    // This call forwards nothing; the single message expected below comes from reportP2PSave.
    StaticsViaSig::reportAudioFrameStats(9, {{509, 1}, {417, 100000}}, 1);
    StaticsViaSig::reportP2PSave(7);
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes, which a plain literal would end at. Numbers are
    // little endian, and the octal \15 is 13, the length of the name. Names carry four byte
    // lengths, dimension texts two byte ones. The final 7 stands in its own literal because \0
    // followed by 7 would be read as one octal escape.
    const std::string body = "\3\0\0\0"s + std::string(8, 0) +    // platform, two empty texts
                             "\1\0\0\0"s +                        // one item
                             "\1\0\0\0\0\0\0\0\3\0\0\0"s +        // flag, aux, kind
                             std::string(48, 0) +                 // time, value, four spare
                             "\15\0\0\0video.p2pSave\0\0\0\0"s +  // name, empty text
                             "\1\0\0\0\6\0sdkVer\1\0"s + "7";     // one dimension
    ASSERT_EQ(m_forwarded.size(), 1U);
    EXPECT_EQ(m_forwarded.all()[0].m_uri, 15616258U);
    EXPECT_EQ(m_forwarded.all()[0].m_packet.substr(kFrameHeaderSize), body);

    for (const i32 diagnosis : {3, 5, 16}) {
        StaticsViaSig::reportAudioNoAudio(9, diagnosis, 4, 1);
    }
    // The message from reportP2PSave is still recorded and comes first as {1, 0}. Diagnoses 3 and
    // 5 keep their number as the flag, with 10000 as the value for 5 only, and 16 is sent as flag
    // 0.
    std::vector<std::pair<u32, u64>> results;
    for (const PStaticsViaSig& message : forwarded<PStaticsViaSig>()) {
        results.emplace_back(message.m_items.at(0).m_flag, message.m_items.at(0).m_value);
    }
    EXPECT_EQ(results, (decltype(results){{1, 0}, {3, 0}, {5, 10000}, {0, 0}}));
}

}  // namespace
}  // namespace VXMediaTrans
