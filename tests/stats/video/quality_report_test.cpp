#include <set>

#include <gmock/gmock.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests.h>
#include <vxmediatrans/user_info.h>

#include "core/media_manager.h"
#include "core/requests/request_records.h"
#include "core/state/runtime_info_store.h"
#include "core/threads/media_task_thread.h"
#include "foundation/host.h"
#include "foundation/host_buffer.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "protocol/wire/packet_writer.h"
#include "standin/decoders.h"
#include "stats/video/video_loss_analyzer.h"
#include "stats/video/video_statics.h"
#include "support/eventually.h"
#include "support/proxy_session.h"
#include "support/running_module.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using testing::IsSupersetOf;
using Direction = standin::LossyRelay::Direction;

class QualityReportTest : public testing::Test {
protected:
    static VideoAppManager& app() { return VideoManager::instance()->getMyAppManager(); }

    std::vector<StatEvent> statEvents(i32 kind) const {
        // Filters a copy, in order of arrival, so that an index into the result is the index of
        // the period.
        std::vector<StatEvent> events = m_stats.all();
        std::erase_if(events, [kind](const StatEvent& event) { return event.m_kind != kind; });
        return events;
    }

    /// Lets the proxy answer the pings so far, on both links, so that the moved clock does not time
    /// the links out, nor count the time that an answer takes in real time as round trip.
    void waitForPingAnswers() {
        const standin::Host& host = m_module.host();
        ASSERT_TRUE(eventually([&host] {
            // Both counts are read anew at each try, so a ping sent while this waits is waited for
            // too.
            return host.countLogLines("PVideoProxyPingRes4 tcp") >=
                       host.countLogLines("send video tcp ping") &&
                   host.countLogLines("PVideoProxyPingRes4 udp") >=
                       host.countLogLines("send video udp ping");
        }));
    }

    PVideoQualityStatistics waitForReport() {
        // Uses EXPECT, as ASSERT cannot be used in a function that returns a value; without a
        // report the caller gets an empty one. It returns the oldest report, so a second call
        // gives the same one again.
        EXPECT_TRUE(eventually([this] { return m_reports.size() != 0; }));
        return m_reports.size() != 0 ? m_reports.all().front().message : PVideoQualityStatistics();
    }

    // Declared before the module, so that the proxy listens before the module starts and is still
    // there when the module is taken down.
    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<PVideoQualityStatistics>>& m_reports =
        m_proxy.record<PVideoQualityStatistics>();
    RunningModule m_module;
    standin::Recording<StatEvent>& m_stats = m_module.host().record<StatEvent>();
};

// Logs in as a viewer, announces a presenter and subscribes to the stream. A test then hands in
// frames with `receiveFrame` or `sendFrameFromProxy` and lets them play with `playFor`, after one
// call of `playByHand`.
class WatchedStreamReportTest : public QualityReportTest {
protected:
    static constexpr u64 kPresenter = 7;
    // One frame in 100 ms is 10 a second. With groups of ten, the key frames are 1, 11, 21 and so
    // on.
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
        // Both waits come last, so that no answer is still on its way when a test starts to move
        // the clock.
        waitForSubscribeAnswers(1);
        waitForPingAnswers();
    }

    /// Waits until the proxy's answers to the subscriptions so far have been handled. They come in
    /// real time: one handled among the first frames would change how those are buffered.
    void waitForSubscribeAnswers(std::size_t count) {
        // Counts from the start of the module, not from this call: after a second subscription a
        // test has to ask for 2.
        ASSERT_TRUE(eventually(
            [&] { return m_module.host().countLogLines("recv PSubscribeStreamRes3") >= count; }));
    }

    StreamManager& stream() {
        // Dereferences the manager's answer, so the stream must be known to the module by now.
        // Call it on the transport thread, as the callers here do.
        return *app().getSubscribeManager().getStreamManager(m_session.streamId());
    }

    /// Hands the stream a frame of one packet.
    void receiveFrame(u32 id) {
        PStreamData3 packet = framePacket(id);
        // Goes round the link: the stream has the frame when this returns, and there is nothing to
        // wait for.
        m_module.onTransportThread([&] { stream().onRecvPacket3(packet, packet.m_recvTime); });
    }

    /// Has the proxy send a frame of one packet over the link, and returns its size on the wire.
    u32 sendFrameFromProxy(u32 id) {
        const PStreamData3 packet = framePacket(id);
        m_proxy.send(*m_proxy.copyOfClients().at(0).tcp, packet);
        // The same packet is marshalled once more to learn its length with the header, as the
        // module counts what it receives. The caller has to wait for the arrival.
        std::string bytes;
        EXPECT_TRUE(marshalToString(packet, packet.kUri, bytes));
        return static_cast<u32>(bytes.size());
    }

    PStreamData3 framePacket(u32 id) {
        static constexpr u8 kSlice[] = {0, 0, 0, 2, 0x41, 0x9A};
        standin::VideoPayload payload;
        // Frame 11, for example, is a key frame with dts 501'100 and sequence number 22. The
        // numbers go up by two, so the ones between neighbouring frames are never used.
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
        // Stamped with the module's clock at the time of building, so a packet is built just
        // before it is handed over.
        packet.m_recvTime = host::tickCount();
        return packet;
    }

    /// Stops the decode and media-task threads, so that the cycles of `playFor` are the only ones.
    /// Left running, those threads would also play the stream, in real time and in either order
    /// with the test's cycles.
    void playByHand() {
        MediaManager::instance()->getMediaTaskThread()->stop();
        m_module.onTransportThread([this] { stream().getPlayout().getVideoDecodeThread().stop(); });
    }

    /// Runs the cycles of the decode and media-task threads in step with the clock.
    void playFor(u32 ms) {
        // A frame's 100 ms are two cycles. In each the clock moves first, then decoding runs
        // before the media task, so the order is the same in each run. Other lengths are rounded
        // up: 120 ms would play 150.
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
    // Derived from the stream of the session, so it has to come after it.
    const StreamGroupId m_groupId = standin::groupIdsOf(m_session.stream()).front();
};

TEST_F(WatchedStreamReportTest, CarriesTheFramesThatCameAndThoseThatDidNot) {
    // Fifteen seconds of video, one of them lost, and three more to play them out.
    playByHand();
    for (u32 id = 1; id <= 180; ++id) {
        // Frames 61 to 70 never come and the last is 150. The loop covers 18 seconds; the three
        // after it take the clock past the end of the twenty-second period, so no report may be
        // there before them.
        if (id <= 60 || (id > 70 && id <= 150)) {
            receiveFrame(id);
        }
        playFor(kFrameMs);
        waitForPingAnswers();
    }
    EXPECT_EQ(m_reports.size(), 0U);
    m_module.advanceSeconds(3);

    const PVideoQualityStatistics report = waitForReport();
    // Of the 150 frames expected 10 did not come, which leaves the 140 that were played. The
    // superset match pins just the metrics named here and leaves the others open.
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

TEST_F(WatchedStreamReportTest, ALostRunIsExplainedAndItsFiguresReachTheFiveMinuteReport) {
    playByHand();
    for (u32 id = 1; id <= 180; ++id) {
        if (id <= 60 || (id > 70 && id <= 150)) {
            receiveFrame(id);
        }
        playFor(kFrameMs);
        waitForPingAnswers();
    }
    m_module.advanceSeconds(3);

    // The ids jump by eleven over 1100 ms of capture, and none of the ten was discarded: a skip.
    // The later packets' receive bitmaps say the proxy never had the lost ones.
    const PVideoQualityStatistics first = waitForReport();
    EXPECT_THAT(first.m_body.m_primaryMetrics,
                IsSupersetOf(Metrics{{301, 10}, {523, 1}, {589, 2}}));
    EXPECT_EQ(first.m_body.m_secondaryMetrics.at(324), VideoLossAnalyzer::kNotInServer);
    EXPECT_EQ(first.m_extMap.count(321), 0U);

    // Closing the stream ends the running period early and with it the five minutes, so a second
    // report comes without a further wait on the clock.
    CloseStreamRequest request;
    request.m_streamId = m_session.streamId();
    m_module.call(request);
    m_module.flush();
    ASSERT_TRUE(eventually([this] { return m_reports.size() == 2; }));
    const PVideoQualityStatistics closing = m_reports.all().back().message;
    // The second period began after the loss and has none of its own. The five-minute figures in
    // the extension map still hold the ten frames, which the first report did not carry there.
    EXPECT_THAT(closing.m_body.m_primaryMetrics, IsSupersetOf(Metrics{{301, 0}, {523, 0}}));
    EXPECT_EQ(closing.m_body.m_secondaryMetrics.at(324), 0U);
    const Metrics& ext = closing.m_extMap;
    EXPECT_THAT(ext, IsSupersetOf(Metrics{{321, 10},
                                          {325, VideoLossAnalyzer::kNotInServer},
                                          {345, 2},
                                          {549, 1100},
                                          {550, 1100},
                                          {720, 1}}));
}

TEST_F(WatchedStreamReportTest, CountsTheBytesThatCameFromTheProxy) {
    // Reads the counter on the transport thread, where it is asked for between the module's own
    // steps.
    const auto receivedBytes = [this] {
        return m_module.onTransportThread(
            [] { return app().getVideoStatics().getVideoRecvStatics().getRecvStreamDataBytes(); });
    };
    playByHand();
    u32 sentBytes = 0;
    for (u32 id = 1; id <= 180; ++id) {
        if (id <= 150 && (id <= 60 || id > 70)) {
            sentBytes += sendFrameFromProxy(id);
            // The frame crosses a real link, so the clock must not move before it has arrived. The
            // match is exact: a byte counted twice, or a frame missed, keeps it from ever becoming
            // true.
            ASSERT_TRUE(eventually([&] { return receivedBytes() == sentBytes; }));
        }
        playFor(kFrameMs);
        waitForPingAnswers();
    }
    m_module.advanceSeconds(3);

    const PVideoQualityStatistics report = waitForReport();
    const Metrics& primary = report.m_body.m_primaryMetrics;
    const Metrics& secondary = report.m_body.m_secondaryMetrics;
    EXPECT_THAT(primary,
                IsSupersetOf(Metrics{
                    {300, 150}, {301, 10}, {313, sentBytes}, {314, sentBytes}, {397, 140}}));
    // How much signalling there was depends on the run, so it is read from the report and then
    // used to check the totals: signalling and stream bytes together have to make up 311 and 312.
    const u32 signalBytes = secondary.at(315);
    EXPECT_GT(signalBytes, 0U);
    EXPECT_THAT(secondary, IsSupersetOf(Metrics{{311, signalBytes + sentBytes},
                                                {312, signalBytes + sentBytes}}));
    const auto events = statEvents(StatEvent::kViewer);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_THAT(events[0].m_stats,
                IsSupersetOf(Metrics{
                    {311, signalBytes + sentBytes}, {312, signalBytes + sentBytes}, {528, 20000}}));
    // Bytes times 8 over milliseconds are kilobits per second, rounded down: 50'000 bytes in
    // 20'000 ms would give 20.
    EXPECT_EQ(events[0].m_statsByStream.at(m_session.streamId()).at(0),
              primary.at(410) * 8 / 20000);
}

TEST_F(WatchedStreamReportTest, ASilentStreamIsNamedAndClosingEndsTheFiveMinutes) {
    auto& noVideo = m_module.host().record<NoVideoEvent>();
    // No frame is fed at all, so there is nothing to play and the media threads may keep running.
    for (u32 second = 0; second < 20; ++second) {
        m_module.advanceSeconds(1);
        waitForPingAnswers();
    }
    ASSERT_EQ(noVideo.size(), 1U);
    EXPECT_EQ(noVideo.all()[0].m_reason, NoVideoEvent::kPublisherGone);
    EXPECT_EQ(waitForReport().m_body.m_primaryMetrics[374], 0x1U);

    // Two seconds into the next period the stream is closed, and the second event gives that true
    // length, 2000, in place of 20000.
    m_module.advanceSeconds(2);
    CloseStreamRequest request;
    request.m_streamId = m_session.streamId();
    m_module.call(request);
    m_module.flush();
    const auto events = statEvents(StatEvent::kViewer);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_THAT(events[1].m_stats, IsSupersetOf(Metrics{{528, 2000}, {539, 0}}));
}

/// What the proxy tells of the links around a loss, and the cause that the period's report then
/// gives for the loss.
struct LinkNews {
    /// A message from the proxy, and the log line that shows the module has taken it.
    struct Told {
        std::function<void(standin::MediaProxy&, const standin::Peer&, const StreamGroupId&)>
            m_send;
        const char* m_handledLine;
    };

    const char* m_name;
    std::optional<Told> m_before;  ///< Before the loss.
    std::optional<Told> m_during;  ///< While it is looked into.
    u32 m_lossReason;
};

// The same user as the fixture's `kPresenter`, which is protected there and out of reach for the
// free functions below.
constexpr u64 kLossPresenter = 7;

// Builds the news of the presenter's uplink. The counts are captured by value, as the message is
// sent long after this returns. Log lines are given for the pairs 100 and 50, and 100 and 99;
// another pair needs its own line here, or `tell` waits for one that does not come.
LinkNews::Told speakerUplink(u32 sent, u32 received) {
    return {
        [=](standin::MediaProxy& proxy, const standin::Peer& viewer, const StreamGroupId& groupId) {
            PRecvUplinkLossStatics3 counts;
            counts.m_streamGroupIds = {groupId};
            counts.m_uid = kLossPresenter;
            counts.m_sent = sent;
            counts.m_recv = received;
            counts.m_uplinkTransferInterval = 20;
            proxy.send(viewer, counts);
        },
        sent == 100 && received == 50 ? "recv speaker statics sent 100 recv 50"
                                      : "recv speaker statics sent 100 recv 99"};
}

// The same for the viewer's own uplink: the message names the test user and not the presenter, and
// leaves another log line. The two known pairs are the same.
LinkNews::Told viewerUplink(u32 sent, u32 received) {
    return {
        [=](standin::MediaProxy& proxy, const standin::Peer& viewer, const StreamGroupId& groupId) {
            PRecvUplinkStatics counts;
            counts.m_uid = TestUser().m_uid;
            counts.m_streamGroupIds = {groupId};
            counts.m_sent = sent;
            counts.m_recv = received;
            proxy.send(viewer, counts);
        },
        sent == 100 && received == 50 ? "recv my old uplink statics, 100-50"
                                      : "recv my old uplink statics, 100-99"};
}

class WatchedStreamLossTest : public WatchedStreamReportTest,
                              public testing::WithParamInterface<LinkNews> {
protected:
    void tell(const LinkNews::Told& told) {
        told.m_send(m_proxy, *m_proxy.copyOfClients().at(0).tcp, m_groupId);
        // Expects exactly one such line, so a test may tell the same news once. Before and during
        // a loss the news therefore needs different counts.
        ASSERT_TRUE(
            eventually([&] { return m_module.host().countLogLines(told.m_handledLine) == 1; }));
    }
};

// Without news of the links, the loss is the server's: it never had the packets.
INSTANTIATE_TEST_SUITE_P(
    , WatchedStreamLossTest,
    testing::Values(
        LinkNews{"nothing", {}, {}, 3},
        LinkNews{"thePublishersUplinkLostHalf", {}, speakerUplink(100, 50), 8},
        LinkNews{"thePublishersUplinkLostOne", {}, speakerUplink(100, 99), 3},
        // The viewer's own pair is weighed against the one it had at the loss; the worse is kept.
        LinkNews{"theViewersUplinkLostHalf", viewerUplink(100, 99), viewerUplink(100, 50), 12},
        LinkNews{"theViewersUplinkHadLostHalf", viewerUplink(100, 50), viewerUplink(100, 99), 12}),
    [](const auto& info) { return std::string(info.param.m_name); });

TEST_P(WatchedStreamLossTest, TheCauseOfALossIsTheLinkThatTheProxyBlames) {
    const LinkNews& news = GetParam();
    playByHand();
    if (news.m_before) {
        tell(*news.m_before);
    }
    for (u32 id = 1; id <= 180; ++id) {
        if (id <= 60 || (id > 70 && id <= 150)) {
            receiveFrame(id);
        }
        playFor(kFrameMs);
        waitForPingAnswers();
        // Sends the news in the midst of the search for the cause: after the log shows that frames
        // 61 to 70 are being looked into, and before the period's report. The second condition
        // keeps the later rounds of the loop from sending it again.
        if (news.m_during && m_module.host().countLogLines("find loss reason, frame 61 70") == 1 &&
            m_module.host().countLogLines(news.m_during->m_handledLine) == 0) {
            tell(*news.m_during);
        }
    }
    m_module.advanceSeconds(3);

    const PVideoQualityStatistics report = waitForReport();
    EXPECT_EQ(report.m_body.m_secondaryMetrics.at(324), news.m_lossReason);
}

/// What the host tells of the pictures that it queued and drew reaches the reports of the period.
TEST_F(WatchedStreamReportTest, CarriesWhatTheHostQueuedAndDrew) {
    constexpr u32 kFrames = 150;
    constexpr u32 kHeldFrame = 80;  // drawn 600 ms after the frame before it, not 100
    constexpr u32 kRecvToDrawMs = 30;
    constexpr u32 kPendingToDrawMs = 12;
    playByHand();
    const auto drawnAt = [](u32 id) {
        // Frame 79 is drawn at 707'900 and frame 80 at 708'500, a gap of 600. The later frames
        // keep the shift, so there is just one such gap.
        return 700'000 + id * kFrameMs + (id >= kHeldFrame ? 500 : 0);
    };
    for (u32 id = 1; id <= 180; ++id) {
        if (id <= kFrames) {
            receiveFrame(id);
        }
        playFor(kFrameMs);
        waitForPingAnswers();
        if (id > kFrames) {
            continue;
        }
        PicAddToRenderRequest queued;
        // The second entry has the same stream id under another app. Were it counted, the total
        // would be far above 2 for each of the 150 frames.
        queued.m_entries = {{TestUser().m_appId, m_session.streamId(), 2},
                            {TestUser().m_appId + 1, m_session.streamId(), 100}};
        m_module.call(queued);
        VideoFrameRenderRequest drawn;
        PlayDelayRecord record;
        record.m_frameId = id;
        // Matches the capture time that `framePacket` gave the frame.
        record.m_pts = record.m_capStamp = 500'000 + id * kFrameMs;
        record.m_drawStamp = drawnAt(id);
        record.m_recvStamp = record.m_drawStamp - kRecvToDrawMs;
        record.m_pendingStamp =
            record.m_drawStamp - (id == kFrames ? 3 * kPendingToDrawMs : kPendingToDrawMs);
        drawn.m_entries = {{TestUser().m_appId, m_session.streamId(), record}};
        m_module.call(drawn);
    }
    // Lets the module take the last requests before the clock ends the period.
    m_module.flush();
    m_module.advanceSeconds(3);

    // Only the own app's entries count.
    const PVideoQualityStatistics report = waitForReport();
    EXPECT_THAT(report.m_body.m_primaryMetrics,
                IsSupersetOf(Metrics{{362, 2 * kFrames}, {524, 600}}));
    EXPECT_THAT(report.m_body.m_secondaryMetrics,
                IsSupersetOf(Metrics{{304, kRecvToDrawMs}, {415, 3 * kPendingToDrawMs}}));
    const auto events = statEvents(StatEvent::kViewer);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_THAT(events[0].m_statsByStream.at(m_session.streamId()),
                IsSupersetOf(Metrics{{570, 2 * kFrames}}));
}

/// The host completes the time-quality record of a frame with its own stages; an interactive
/// stream reports the delay of each.
TEST_F(WatchedStreamReportTest, TheHostsStageStampsGiveTheDelaysOfAnInteractiveStream) {
    auto& reports = m_module.host().record<ReportEvent>();
    m_module.module().getUserInfo()->setDelayStatisticsEnabled(true);
    // Input at 1000 and shown at 1090, of which encoding took 12 ms.
    PlayDelayInfoRequest request;
    request.m_streamId = m_session.streamId();
    request.m_stampsByStage = {{20, 1000}, {41, 500}, {44, 512}, {64, 1090}};
    m_module.call(request);
    // Stamps for a stream that is not watched, with longer delays: 900 in all and 400 for
    // encoding. Were they taken in, the largest values below would not be 90 and 12.
    request.m_streamId = m_session.streamId() + 1;
    request.m_stampsByStage = {{20, 1000}, {41, 500}, {44, 900}, {64, 1900}};
    m_module.call(request);
    for (u32 second = 0; second < 10; ++second) {
        m_module.advanceSeconds(1);
        waitForPingAnswers();
    }

    // Several reports may come in the ten seconds, and some may hold zeros, so the largest value
    // under each name is compared.
    std::map<std::string, u64> largest;
    for (const ReportEvent& report : reports.all()) {
        for (const auto& [name, value] : report.m_values) {
            largest[name] = std::max(largest[name], value);
        }
    }
    EXPECT_THAT(largest,
                IsSupersetOf(decltype(largest){
                    {"TotalDelayAvg", 90}, {"TotalDelayMax", 90}, {"CloudEncodeDelayMax", 12}}));
}

TEST_F(WatchedStreamReportTest, TwoStreamsDrawnTogetherAreBothReportedWithVideo) {
    static constexpr u64 kSecondStreamId = ProxySession::kStreamId + 1;
    const standin::LiveStream second{
        .appId = TestUser().m_appId, .name = "duet", .hasAudio = false};
    // The module learns of the stream and its proxy first; the flush makes sure of that before the
    // presenter is announced and the subscription made.
    m_module.call(standin::makeStreamInfos(second, kSecondStreamId, false));
    m_module.call(standin::makeProxyList(second, kSecondStreamId, false, {m_proxy.address()}));
    m_module.flush();
    PNotifyCurrentStream4 notice;
    notice.m_streamGroupId = standin::groupIdsOf(second).front();
    notice.m_uid = kPresenter + 1;
    notice.m_metaDatasMap = {{12, 1000 / kFrameMs}};
    m_module.onTransportThread([&] { app().getSubscribeManager().onNotifyCurrentStream4(notice); });
    SubscribeStreamRequest subscribe;
    subscribe.m_appId = TestUser().m_appId;
    subscribe.m_streamId = kSecondStreamId;
    subscribe.m_subscribe = true;
    m_module.call(subscribe);
    m_module.flush();
    // Looked up on the transport thread and checked before use, as the manager may have no such
    // stream.
    StreamManager* secondStream = m_module.onTransportThread(
        [] { return app().getSubscribeManager().getStreamManager(kSecondStreamId); });
    ASSERT_NE(secondStream, nullptr);
    m_module.onTransportThread([&] { secondStream->onSubscribeResponse(~0U, ~0U); });
    waitForSubscribeAnswers(2);
    // The host draws both, in hardware.
    for (const u64 streamId : {m_session.streamId(), kSecondStreamId}) {
        VideoStatusRequest drawn;
        drawn.m_status = VideoStatusRequest::kHardRender;
        drawn.m_appId = TestUser().m_appId;
        drawn.m_streamId = streamId;
        m_module.call(drawn);
    }

    auto& noVideo = m_module.host().record<NoVideoEvent>();
    for (u32 second = 0; second < 20; ++second) {
        m_module.advanceSeconds(1);
        waitForPingAnswers();
    }
    ASSERT_TRUE(eventually([this] { return m_reports.size() == 2; }));
    // No frame comes here either, as with the silent stream above, but the host has said that it
    // draws both. Bit 0x1 of 374 must stay clear in both reports, and the host gets no event about
    // missing video.
    for (const auto& report : m_reports.all()) {
        EXPECT_EQ(report.message.m_body.m_secondaryMetrics.at(320), 0U);
        EXPECT_EQ(report.message.m_body.m_primaryMetrics.at(374) & 0x1, 0U);
    }
    EXPECT_EQ(noVideo.size(), 0U);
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
    // 50 of 200 is the same quarter that the state gives as its loss. The answer is the same
    // however often it is asked for.
    UploadPeriod takeUploadPeriod() override { return {.sentPackets = 200, .unacked = 50}; }
    // The one figure that changes: 70 at the first call, then 71, 72 and so on.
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
        // Twenty times 100'000 bytes are 16'000'000 bits, the figure under 22. At 1'000'000 bits a
        // second the period had room for 20'000'000, which leaves the 4'000'000 under 27. For the
        // host the same traffic is 800 kilobits a second.
        hub.getVideoRecvStatics().addSentBytes(100'000);
        m_module.advanceSeconds(1);
        waitForPingAnswers();
    }
    // The hub asks the publisher by reference at each tick, so it has to let go of it before the
    // local goes out of scope.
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

/// Publishes to the stand-in proxy, whose acknowledgements come back over a relay that drops the
/// uplink packets that the test picks.
class PublishedStreamReportTest : public QualityReportTest {
protected:
    // 25 frames of 1000 bytes are 200'000 bits a second, half of the bit rate asked for. A frame
    // of this size travels as two packets, on which the counts of first sends rest.
    static constexpr u32 kFrameRate = 25;
    static constexpr u32 kFrameBytes = 1000;
    static constexpr u32 kBitRate = 400'000;
    static constexpr u32 kCycleMs = 10;
    static constexpr u32 kPacketsPerFrame = 2;

    void SetUp() override {
        ASSERT_TRUE(m_session.logInThroughRelay(m_proxy));
        // Set before publishing starts, so that the count of first sends begins with the first
        // packet.
        m_session.relay().impair(Direction::kUplink, {.drops = [this](std::string_view datagram) {
                                     return dropsFirstSend(datagram);
                                 }});
        StartPublishVideoRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_streamId = m_session.streamId();
        request.m_bitRate = kBitRate;
        request.m_frameRate = kFrameRate;
        request.m_width = 640;
        request.m_height = 360;
        m_module.call(request);
        // The proxy has been told of the stream, so the frames that follow belong to one it knows.
        ASSERT_TRUE(m_notices.waitForCount(1));
        // `sendFor` runs its cycles instead, in step with the clock.
        MediaManager::instance()->getMediaTaskThread()->stop();
        waitForPingAnswers();
    }

    /// Every tenth packet is lost the first time that it is sent.
    bool dropsFirstSend(std::string_view datagram) {
        Unpack frame(datagram);
        u32 length = 0;
        u32 uri = 0;
        u16 result = 0;
        PStreamData3 packet;
        frame(length, uri, result, packet);
        // Other messages pass untouched. What was read into `packet` means nothing for them, so
        // the type is checked before a field of it is used.
        if (uri != PStreamData3::kUri) {
            return false;
        }
        // Resends always pass, so a packet can be lost once and no more. The 10th, 20th and 30th
        // first sends are dropped: 75 of 750.
        if (packet.isRetransmission()) {
            ++m_resends;
        } else if (++m_firstSends % 10 == 0) {
            ++m_dropped;
            return true;
        }
        // Bytes count once for each sequence number, even if a resend follows a packet that did
        // arrive. A dropped packet has left before this and is counted with its resend.
        if (m_deliveredSeqs.insert(packet.m_seq).second) {
            m_deliveredBytes += static_cast<u32>(packet.m_payload.size());
        }
        return false;
    }

    /// Waits until the packets of the frames so far have reached the proxy and the module has
    /// handled the acknowledgements of all that reached it. These travel in real time while the
    /// test moves the clock on, which would otherwise run ahead of them on a busy machine: late
    /// acknowledgements look like losses, and the resends that follow hold back the new packets.
    void waitForAcks() {
        const RuntimeInfoStore& info = *MediaManager::instance()->getRuntimeInfoStore();
        const u32 firstSends = m_frames * kPacketsPerFrame;
        ASSERT_TRUE(eventually([&] {
            // A dropped packet counts as sent but not as delivered, so this does not wait for its
            // resend, which may need the clock to move. The acknowledged total must equal the
            // delivered bytes exactly.
            return m_firstSends >= firstSends &&
                   info.get(RuntimeInfoKey::kVideoUplinkTotal, 0) == m_deliveredBytes;
        })) << "first sends "
            << m_firstSends << " of " << firstSends << ", acknowledged bytes "
            << info.get(RuntimeInfoKey::kVideoUplinkTotal, 0) << " of " << m_deliveredBytes;
    }

    /// A second of frames at their pace on the module's clock, a key frame first. The frames go
    /// the way of the media-task thread, but in step with the clock.
    void publishSecond() {
        for (u32 i = 0; i < kFrameRate; ++i) {
            // The encoder's count and the frame itself go in separately: the first feeds the
            // encoding figures, the second the upload. Each round moves the clock by 40 ms, so 25
            // of them make the second.
            PublishFrameCountRequest count;
            count.m_streamId = m_session.streamId();
            count.m_isVideo = true;
            count.m_encodedSize = kFrameBytes;
            m_module.call(count);
            m_module.onTransportThread([this, i] {
                VideoFrameRequest frame;
                frame.m_appId = TestUser().m_appId;
                frame.m_data = HostBuffer::allocate(kFrameBytes);
                std::fill_n(frame.m_data.data(), kFrameBytes, static_cast<u8>(i));
                frame.m_frameType =
                    i == 0 ? standin::MediaEngine::kIdrFrame : standin::MediaEngine::kPFrame;
                frame.m_dts = frame.m_pts = frame.m_postTime = host::tickCount();
                frame.m_streamId = m_session.streamId();
                VideoManager::instance()->onVideoUploadData(frame);
            });
            ++m_frames;
            // A failed ASSERT in a helper ends just that helper, so the failure is passed on here
            // to stop the loop.
            ASSERT_NO_FATAL_FAILURE(sendFor(1000 / kFrameRate));
        }
        waitForPingAnswers();
    }

    /// Runs the send cycle of the media-task thread in step with the clock.
    void sendFor(u32 ms) {
        for (u32 spent = 0; spent < ms; spent += kCycleMs) {
            // The clock moves before each cycle of 10 ms. The acknowledgements are awaited once at
            // the end: after each frame when publishing, after a whole second when idle.
            m_module.advance(kCycleMs);
            m_module.onTransportThread(
                [] { app().getPublishManager().onMediaTaskCycle(host::tickCount()); });
        }
        waitForAcks();
    }

    void idleSecond() {
        ASSERT_NO_FATAL_FAILURE(sendFor(1000));
        waitForPingAnswers();
    }

    ProxySession m_session{
        m_module, ProxySession::kPresenter, {}, {.name = "stream", .hasAudio = false}};
    standin::Recording<standin::Received<PNotifyCurrentStream4>>& m_notices =
        m_proxy.record<PNotifyCurrentStream4>();
    standin::Recording<PublishStatusEvent>& m_states = m_module.host().record<PublishStatusEvent>();
    standin::Recording<PublishDelayEvent>& m_delays = m_module.host().record<PublishDelayEvent>();
    standin::Recording<ReportEvent>& m_hearts = m_module.host().record<ReportEvent>();
    // Written on the relay's thread.
    std::atomic<u32> m_firstSends{0};
    std::atomic<u32> m_dropped{0};
    std::atomic<u32> m_resends{0};
    std::set<u32> m_deliveredSeqs;  // the relay's thread alone
    std::atomic<u32> m_deliveredBytes{0};
    u32 m_frames = 0;
};

TEST_F(PublishedStreamReportTest, CarriesTheFramesBytesAndLossesOfTheUpload) {
    constexpr u32 kSeconds = 15;
    for (u32 second = 0; second < kSeconds; ++second) {
        publishSecond();
    }
    for (u32 second = kSeconds; second < 20; ++second) {
        idleSecond();
    }

    // Fifteen seconds of 375 frames in two packets each, and five to settle the resends.
    const PVideoQualityStatistics report = waitForReport();
    ASSERT_EQ(m_firstSends, 750U);
    ASSERT_EQ(m_dropped, 75U);
    EXPECT_TRUE(report.m_sgid.isVideo());
    EXPECT_EQ(report.m_uid, TestUser().m_uid);
    const Metrics& primary = report.m_body.m_primaryMetrics;
    const Metrics& secondary = report.m_body.m_secondaryMetrics;
    EXPECT_THAT(primary, IsSupersetOf(Metrics{{0, 750 + m_resends}, {26, 750}, {100, 100}}));
    // The number of resends depends on the run, so the counted one is used. Unused bits: 20
    // seconds at 400'000 are 8'000'000, less the 3'000'000 of 375 frames, which leaves 5'000'000.
    EXPECT_THAT(secondary, IsSupersetOf(Metrics{{1, m_resends},
                                                {4, 0},
                                                {6, kBitRate},
                                                {7, 18},
                                                {22, 375 * kFrameBytes * 8},
                                                {24, kFrameRate * kFrameBytes * 8},
                                                {27, 20 * kBitRate - 375 * kFrameBytes * 8},
                                                {78, 375 * kFrameBytes * 8},
                                                {359, 360},
                                                {360, 640},
                                                {528, 20000}}));
    // Each dropped packet is sent again at least once; others may be too.
    EXPECT_GE(m_resends, m_dropped);
    // The packets' headers travel too.
    const u32 uploadKilobytes = report.m_extMap.at(552);
    // The lower bound is the payload of 500 bytes a packet, the upper one allows 100 more for
    // headers. With 75 resends that is more than 412 and less than 495.
    EXPECT_GT(uploadKilobytes, (750 + m_resends) * kFrameBytes / 2 / 1000);
    EXPECT_LT(uploadKilobytes, (750 + m_resends) * (kFrameBytes / 2 + 100) / 1000);

    const auto publisherStats = statEvents(StatEvent::kPublisher);
    ASSERT_EQ(publisherStats.size(), 1U);
    EXPECT_THAT(publisherStats[0].m_stats,
                IsSupersetOf(Metrics{{0, TestUser().m_appId}, {1, uploadKilobytes}, {2, 100}}));
    EXPECT_EQ(publisherStats[0].m_statsByStream.at(m_session.streamId()).at(22),
              375 * kFrameBytes * 8 / 20000);
    const auto lossNotices = statEvents(StatEvent::kPublisherLoss);
    ASSERT_EQ(lossNotices.size(), 3U);
    for (const StatEvent& notice : lossNotices) {
        EXPECT_EQ(notice.m_streamId, m_session.streamId());
        EXPECT_EQ(notice.m_stats, (Metrics{{0, 0}}));
    }

    // Each second: what the encoder gave, and what the proxy acknowledged.
    const std::vector<PublishStatusEvent> states = m_states.all();
    ASSERT_EQ(states.size(), 20U);
    u32 uploadedFrames = 0;
    u32 uploadedBytes = 0;
    for (u32 second = 0; second < states.size(); ++second) {
        const PublishStatusEvent& state = states[second];
        EXPECT_EQ(state.m_streamId, m_session.streamId());
        EXPECT_EQ(state.m_firstAck, 1U);
        // The encoding figures end with the last published second.
        EXPECT_EQ(state.m_videoEncodeFrameRate, second < kSeconds ? kFrameRate : 0) << second;
        EXPECT_EQ(state.m_videoEncodeCodeRate, second < kSeconds ? kFrameRate * kFrameBytes : 0);
        uploadedFrames += state.m_videoUploadFrameRate;
        uploadedBytes += state.m_videoUploadCodeRate;
    }
    // An acknowledgement may fall into the second after its frame, so the sums are exact where a
    // single second need not be.
    EXPECT_EQ(uploadedFrames, 375U);
    EXPECT_EQ(uploadedBytes, 375 * kFrameBytes);
    const std::vector<PublishDelayEvent> delays = m_delays.all();
    ASSERT_EQ(delays.size(), 20U);
    for (u32 second = 0; second < kSeconds; ++second) {
        // A frame's packets go out before the next frame comes.
        EXPECT_GT(delays[second].m_sendVideoDelayMs, 0U) << second;
        EXPECT_LT(delays[second].m_sendVideoDelayMs, 1000 / kFrameRate) << second;
    }
    EXPECT_EQ(delays.back().m_sendVideoDelayMs, 0U);

    std::optional<ReportEvent> heart;
    // Goes through all reports and keeps the last match.
    for (const ReportEvent& report : m_hearts.all()) {
        if (report.m_name == "kavro.sdk.publish.user.heart20") {
            heart = report;
        }
    }
    ASSERT_TRUE(heart);
    EXPECT_THAT(heart->m_dimensions["v_publish_encode_framerate"],
                testing::StartsWith("size:20,k20:25,k19:25,"));
    EXPECT_THAT(heart->m_dimensions["v_publish_encode_framerate"],
                testing::EndsWith(",k6:25,k5:0,k4:0,k3:0,k2:0,k1:0"));
    // "size:N,kN:sample,...,k1:sample"
    const auto sumOf = [](const std::string& list) {
        u32 sum = 0;
        // Starts at the first ",k", which skips the leading size, and reads the number after each
        // colon; `stoul` stops at the next comma. For "size:2,k2:25,k1:0" the sum is 25.
        for (std::size_t entry = list.find(",k"); entry != std::string::npos;
             entry = list.find(",k", entry + 1)) {
            sum += static_cast<u32>(std::stoul(list.substr(list.find(':', entry) + 1)));
        }
        return sum;
    };
    EXPECT_EQ(sumOf(heart->m_dimensions["v_publish_upload_framerate"]), 375U);
    EXPECT_EQ(sumOf(heart->m_dimensions["v_publish_upload_coderate"]), 375 * kFrameBytes);
}

/// The proxy's count of what arrived of the upload each second gives the upload's loss, once it
/// has a count.
TEST_F(PublishedStreamReportTest, TheProxysCountsOfTheUploadGiveItsLoss) {
    constexpr u32 kSeconds = 20;
    constexpr u32 kUncounted = 5;
    const StreamGroupId groupId = m_notices.all()[0].message.m_streamGroupId;
    for (u32 second = 0; second < kSeconds; ++second) {
        publishSecond();
        PResponceUplinkRecvCount4 counts;
        counts.m_streamGroupIds = {groupId};
        counts.m_uid = TestUser().m_uid;
        // The first five messages say that there is no count yet. After that, 40 of 50 packets
        // arrived, a loss of 20 percent.
        counts.m_cycleSent = second < kUncounted ? PResponceUplinkRecvCount4::kNoCount : 50;
        counts.m_cycleRecv = 40;
        counts.m_counter = 5 * second;  // so that each is logged
        m_proxy.send(*m_proxy.copyOfClients().at(0).tcp, counts);
        // More lines than `second` means that this second's message has been handled as well, so
        // it counts for the next sample and not for a later one.
        ASSERT_TRUE(eventually([&] {
            return m_module.host().countLogLines("recv uplink statics, cycleSent") > second;
        }));
    }

    // One sample a second, the oldest first; each second's count comes after its sample.
    std::string expected = "size:" + std::to_string(kSeconds);
    for (u32 age = kSeconds; age >= 1; --age) {
        // The first real count comes with second 5, after that second's sample, so sample 6 is the
        // first to show it. With 20 samples, `k20` to `k15` are 0 and `k14` to `k1` are 20.
        const bool isCounted = kSeconds - age >= kUncounted + 1;
        expected += ",k" + std::to_string(age) + (isCounted ? ":20" : ":0");
    }
    std::optional<ReportEvent> heart;
    for (const ReportEvent& report : m_hearts.all()) {
        if (report.m_name == "kavro.sdk.publish.user.heart20") {
            heart = report;
        }
    }
    ASSERT_TRUE(heart);
    EXPECT_EQ(heart->m_dimensions["link_up_loss_rate"], expected);
}
}  // namespace
}  // namespace VXMediaTrans
