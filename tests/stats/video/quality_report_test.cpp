#include <gmock/gmock.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests.h>
#include <vxmediatrans/user_info.h>

#include "foundation/host.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "standin/decoders.h"
#include "stats/video/video_statics.h"
#include "support/eventually.h"
#include "support/proxy_session.h"
#include "support/running_module.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using testing::IsSupersetOf;

class QualityReportTest : public testing::Test {
protected:
    static VideoAppManager& app() { return VideoManager::instance()->getMyAppManager(); }

    std::vector<StatEvent> statEvents(i32 kind) const {
        std::vector<StatEvent> events = m_stats.all();
        std::erase_if(events, [kind](const StatEvent& event) { return event.m_kind != kind; });
        return events;
    }

    /// Lets the proxy answer the pings so far, so that the moved clock does not time its link out.
    void waitForPingAnswers() {
        ASSERT_TRUE(eventually([this] {
            return m_module.host().countLogLines("PVideoProxyPingRes4 tcp") >=
                   m_module.host().countLogLines("send video tcp ping");
        }));
    }

    PVideoQualityStatistics waitForReport() {
        EXPECT_TRUE(eventually([this] { return m_reports.size() != 0; }));
        return m_reports.size() != 0 ? m_reports.all().front().message : PVideoQualityStatistics();
    }

    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<PVideoQualityStatistics>>& m_reports =
        m_proxy.record<PVideoQualityStatistics>();
    RunningModule m_module;
    standin::Recording<StatEvent>& m_stats = m_module.host().record<StatEvent>();
};

class WatchedStreamReportTest : public QualityReportTest {
protected:
    static constexpr u64 kPresenter = 7;
    static constexpr u32 kFrameMs = 100;
    static constexpr u32 kGopFrames = 10;

    void SetUp() override {
        auto& arrivals = m_module.host().record<AudioSpeakerEvent>();
        ASSERT_TRUE(m_session.logIn(m_proxy));
        PNotifyCurrentStream4 notice;
        notice.m_streamGroupId = m_groupId;
        notice.m_uid = kPresenter;
        notice.m_metaDatasMap = {{12, 1000 / kFrameMs}};
        m_module.onTransportThread(
            [&] { app().getSubscribeManager().onNotifyCurrentStream4(notice); });
        ASSERT_EQ(arrivals.size(), 1U);

        SubscribeStreamRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_streamId = m_session.streamId();
        request.m_subscribe = true;
        m_module.call(request);
        m_module.onTransportThread([this] { stream().onSubscribeResponse(~0U, ~0U); });
    }

    StreamManager& stream() {
        return *app().getSubscribeManager().getStreamManager(m_session.streamId());
    }

    /// Hands the stream a frame of one packet.
    void receiveFrame(u32 id) {
        static constexpr u8 kSlice[] = {0, 0, 0, 2, 0x41, 0x9A};
        standin::VideoPayload payload;
        payload.m_isKeyFrame = id % kGopFrames == 1;
        payload.m_dts = 500'000 + id * kFrameMs;
        payload.m_nalUnits = kSlice;
        const std::vector<u8> bytes = standin::buildVideoPayload(payload);

        PStreamData3 packet;
        packet.m_streamGroupId = m_groupId;
        packet.m_streamId = m_session.streamId();
        packet.m_frameId = id;
        packet.m_seq = 2 * id;
        packet.m_packetCount = 1;
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_netFrameType = payload.m_isKeyFrame ? 0b01'01'01'00 : 0b01'01'01'01;
        packet.m_payload.assign(bytes.begin(), bytes.end());
        packet.m_recvTime = host::tickCount();
        m_module.onTransportThread([&] { stream().onRecvPacket3(packet, packet.m_recvTime); });
    }

    /// Runs the cycles of the decode and media-task threads in step with the clock.
    void playFor(u32 ms) {
        constexpr u32 kCycleMs = 50;
        for (u32 played = 0; played < ms; played += kCycleMs) {
            m_module.advance(kCycleMs);
            m_module.onTransportThread([this] {
                stream().getPlayout().getVideoDecodeThread().step(host::tickCount());
                stream().onMediaTaskCycle(host::tickCount());
            });
        }
    }

    ProxySession m_session{
        m_module, ProxySession::kAudience, {}, {.name = "show", .hasAudio = false}};
    const StreamGroupId m_groupId = standin::groupIdsOf(m_session.stream()).front();
};

TEST_F(WatchedStreamReportTest, CarriesTheFramesThatCameAndThoseThatDidNot) {
    // Fifteen seconds of video, one of them lost, and three more to play them out.
    m_module.onTransportThread([this] { stream().getPlayout().getVideoDecodeThread().stop(); });
    for (u32 id = 1; id <= 180; ++id) {
        if (id <= 60 || (id > 70 && id <= 150)) {
            receiveFrame(id);
        }
        playFor(kFrameMs);
        waitForPingAnswers();
    }
    EXPECT_EQ(m_reports.size(), 0U);
    m_module.advanceSeconds(3);

    const PVideoQualityStatistics report = waitForReport();
    EXPECT_THAT(
        report.m_body.m_primaryMetrics,
        IsSupersetOf(Metrics{
            {300, 150}, {301, 10}, {397, 140}, {399, 140}, {406, 140}, {440, 4}, {523, 1}}));
    EXPECT_THAT(report.m_extMap, IsSupersetOf(Metrics{{526, 1}, {528, 20000}}));
    const auto events = statEvents(StatEvent::kViewer);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].m_streamName, "show");
    EXPECT_THAT(events[0].m_statsByStream.at(m_session.streamId()),
                IsSupersetOf(Metrics{{567, 140}, {568, 10}}));
    EXPECT_EQ(statEvents(StatEvent::kViewerLoss).size(), 4U);
}

TEST_F(WatchedStreamReportTest, ASilentStreamIsNamedAndClosingEndsTheFiveMinutes) {
    auto& noVideo = m_module.host().record<NoVideoEvent>();
    for (u32 second = 0; second < 20; ++second) {
        m_module.advanceSeconds(1);
        waitForPingAnswers();
    }
    ASSERT_EQ(noVideo.size(), 1U);
    EXPECT_EQ(noVideo.all()[0].m_reason, NoVideoEvent::kPublisherGone);
    EXPECT_EQ(waitForReport().m_body.m_primaryMetrics[374], 0x1U);

    m_module.advanceSeconds(2);
    CloseStreamRequest request;
    request.m_streamId = m_session.streamId();
    m_module.call(request);
    m_module.flush();
    const auto events = statEvents(StatEvent::kViewer);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_THAT(events[1].m_stats, IsSupersetOf(Metrics{{528, 2000}, {539, 0}}));
}

/// A publisher on a poor uplink.
class StrugglingPublisher final : public IReportedPublisher {
    State getReportState() const override {
        return {.publishing = true,
                .bitRate = 1'000'000,
                .width = 1280,
                .height = 720,
                .lossPercent = 25};
    }
    UploadPeriod takeUploadPeriod() override { return {.sentPackets = 200, .unacked = 50}; }
    RateWindow takeRateWindow(u32 /*minBitRate*/) override { return {3, m_nextRatePercent++}; }
    void fillMcsStatics(Metrics& /*item*/) override {}

    u32 m_nextRatePercent = 70;
};

TEST_F(QualityReportTest, APublishedStreamIsReportedToTheProxyAndTheHost) {
    ProxySession session(m_module, ProxySession::kPresenter);
    ASSERT_TRUE(session.logIn(m_proxy));
    m_module.host().settings().m_lowLatencyService = true;
    m_module.module().getUserInfo()->setHostWanIp(7);
    StrugglingPublisher publisher;
    VideoStatics& hub = app().getVideoStatics();
    m_module.onTransportThread([&] { hub.addPublisher(session.streamId(), publisher); });
    for (u32 second = 0; second < 20; ++second) {
        hub.getVideoRecvStatics().addSentBytes(100'000);
        m_module.advanceSeconds(1);
        waitForPingAnswers();
    }
    m_module.onTransportThread([&] { hub.removePublisher(session.streamId()); });

    const PVideoQualityStatistics report = waitForReport();
    EXPECT_TRUE(report.m_sgid.isVideo());
    EXPECT_THAT(report.m_body.m_primaryMetrics, IsSupersetOf(Metrics{{100, 75}}));
    EXPECT_THAT(
        report.m_body.m_secondaryMetrics,
        IsSupersetOf(Metrics{{4, 50}, {22, 16'000'000}, {27, 4'000'000}, {359, 720}, {360, 1280}}));
    EXPECT_THAT(report.m_extMap, IsSupersetOf(Metrics{{379, 7}, {915, 1}}));

    const auto events = statEvents(StatEvent::kPublisher);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_THAT(events[0].m_stats, IsSupersetOf(Metrics{{2, 75}, {4, 25}}));
    EXPECT_EQ(events[0].m_statsByStream.at(session.streamId()).at(22), 800U);
    std::vector<u32> lossNotices;
    for (const StatEvent& event : statEvents(StatEvent::kPublisherLoss)) {
        lossNotices.push_back(event.m_stats.at(0));
    }
    EXPECT_EQ(lossNotices, (std::vector<u32>{1, 0, 0}));
}

}  // namespace
}  // namespace VXMediaTrans
