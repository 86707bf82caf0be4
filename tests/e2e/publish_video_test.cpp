// A host publishes video through the shared library to a proxy, in real time, over a bad network.

#include <cstring>
#include <random>
#include <ranges>
#include <thread>

#include <gtest/gtest.h>

#include <vxmediatrans/events/bitrate.h>
#include <vxmediatrans/events/publish.h>
#include <vxmediatrans/requests.h>

#include "protocol/messages/video_stream.h"
#include "standin/proxy/ack_service.h"
#include "standin/proxy/frame_assembler.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using Config = std::map<u16, u32>;
using Direction = standin::LossyRelay::Direction;

constexpr u32 kFrameRate = 25;
constexpr u32 kBitrate = 2'000'000;
constexpr u32 kRenumberFramesSetting = 61;
const Config kPlainConfig = {{90, 0x10000}, {206, 0}};

// Each test drives the loaded module as its host and checks what the proxy's assembler collects.
// Every frame that `send` makes is kept in `m_sent`, and arrivals are matched to it byte for byte,
// so loss, damage and reordering all show. The order of calls is login, `start`, then `configure`
// where a test needs it, then `send`.
class PublishVideo : public testing::Test {
protected:
    void logIn() { ASSERT_TRUE(m_session.logInThroughRelay(m_proxy)); }

    // Returns once the proxy has the stream's notice, so frames sent afterwards cannot race the
    // start. The wait is for the first notice of the whole test, so it suits one start per test.
    void start(u32 bitrate = kBitrate) {
        StartPublishVideoRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_streamId = m_session.streamId();
        request.m_bitRate = bitrate;
        request.m_frameRate = kFrameRate;
        request.m_width = 1280;
        request.m_height = 720;
        m_module.call(request);
        ASSERT_TRUE(m_notices.waitForCount(1));
    }

    // Sent on the first client's TCP link, so a login must have come before. It returns only when
    // the module has logged the update, so frames sent next fall under the new configuration.
    void configure(const Config& config) {
        // Counted before the message goes out, so that the line of an earlier configuration cannot
        // end the wait.
        const std::size_t applied = m_module.host().countLogLines("updateVideoConfig");
        PVideoConfig message;
        message.m_appId = TestUser().m_appId;
        message.m_streamCodecType = PVideoConfig::kFirstVideoCodecType;
        message.m_config = config;
        m_proxy.send(*m_proxy.copyOfClients().at(0).tcp, message);
        ASSERT_TRUE(eventually(
            [&] { return m_module.host().countLogLines("updateVideoConfig") > applied; }));
    }

    /// Random frames at their pace, with a key frame every second.
    void send(u32 frames, u32 bitrate = kBitrate) {
        auto due = std::chrono::steady_clock::now();
        for (u32 i = 0; i < frames; ++i) {
            // At 2,000,000 bit/s and 25 frames a second this is 10,000 bytes less 0 to 499. The
            // subtraction is unsigned, so the bitrate must be at least 99,800, which gives 499
            // bytes before it.
            std::string frame(bitrate / 8 / kFrameRate - m_random() % 500, '\0');
            // Random bytes make the frames distinct, which lets `arrived` find a frame's index
            // from its content alone.
            std::ranges::generate(frame, [this] { return static_cast<char>(m_random()); });
            VideoUploadDataRequest request;
            request.m_streamId = m_session.streamId();
            request.m_dts = request.m_pts = m_module.host().getTickCount();
            // Counted over all frames of the test and not by `i`, so the key frames stay 25 apart
            // across calls: after a `send(12)`, the next key frame is the 14th of the following
            // call, index 25.
            request.m_frameType = m_sent.size() % kFrameRate == 0 ? standin::MediaEngine::kIdrFrame
                                                                  : standin::MediaEngine::kPFrame;
            request.m_length = static_cast<u32>(frame.size());
            // The request gets a copy in the host's memory, because `frame` itself moves into
            // `m_sent` after the call.
            request.m_data = m_module.host().memory().copyOf(
                {reinterpret_cast<const u8*>(frame.data()), frame.size()});
            m_module.call(request);
            m_sent.push_back(std::move(frame));
            // The due time advances by 40 ms from the last due time, not from now, so the time
            // spent on making and handing over a frame does not slow the pace.
            std::this_thread::sleep_until(due += 1000ms / kFrameRate);
        }
    }

    /// Which of the sent frames have arrived, in the order of their ids. Others fail the test.
    std::vector<std::size_t> arrived() const {
        std::vector<std::size_t> indexes;
        for (const auto& [id, frame] : m_assembler.frames()) {
            // A frame that matches nothing gets the index `m_sent.size()`, which the check below
            // reports.
            indexes.push_back(std::ranges::find(m_sent, frame) - m_sent.begin());
            EXPECT_LT(indexes.back(), m_sent.size()) << "frame " << id << " is corrupt";
        }
        return indexes;
    }

    // The exact count is awaited first, then the contents are compared in the order of the frame
    // ids, so a frame that came complete but out of its place fails too.
    void expectEveryFrameArrives() {
        EXPECT_TRUE(eventually([&] { return m_assembler.frames().size() == m_sent.size(); }))
            << m_assembler.frames().size() << " of " << m_sent.size();
        EXPECT_TRUE(std::ranges::equal(std::views::values(m_assembler.frames()), m_sent));
    }

    // The order of these members matters: the two references below are taken from the proxy, and
    // the session is built on the module. Destruction runs the other way, so the proxy outlives
    // both.
    standin::MediaProxy m_proxy;
    standin::FrameAssembler& m_assembler = m_proxy.addService<standin::FrameAssembler>();
    standin::Recording<standin::Received<PNotifyCurrentStream4>>& m_notices =
        m_proxy.record<PNotifyCurrentStream4>();
    LoadedModule m_module{{.m_clockMode = standin::Clock::Mode::kReal}};
    ProxySession m_session{
        m_module, ProxySession::kPresenter, {}, {.name = "stream", .hasAudio = false}};
    std::vector<std::string> m_sent;
    // The seed is fixed, so the same calls of `send` make the same frames on each run.
    std::mt19937 m_random{1};
};

TEST_F(PublishVideo, EveryFrameArrivesAtTwentyPercentLoss) {
    auto& states = m_module.host().record<UplinkStateEvent>();
    auto& stops = m_proxy.record<PStopStream3>();
    logIn();
    start();
    // Impaired only after the start, so that the login and the notice pass undisturbed.
    m_session.relay().impairBoth({.lossRate = 0.2, .delayMs = 100});
    send(4 * kFrameRate);
    expectEveryFrameArrives();

    ASSERT_EQ(states.size(), 1U);
    EXPECT_EQ(states.all()[0].m_state, UplinkStateEvent::kAcknowledged);
    const PNotifyCurrentStream4 notice = m_notices.all()[0].message;
    EXPECT_EQ(notice.m_metaDatasMap.at(7), kBitrate);
    EXPECT_EQ(notice.m_metaDatasMap.at(11), 1280U << 16 | 720);

    // The loss is lifted first, so that it plays no part in whether the stop reaches the proxy.
    m_session.relay().impairBoth({});
    StopPublishVideoRequest stop;
    stop.m_appId = TestUser().m_appId;
    m_module.call(stop);
    ASSERT_TRUE(stops.waitForCount(1));
    EXPECT_EQ(stops.all()[0].message.m_streamGroupId, notice.m_streamGroupId);
}

// The start of a publish runs on the transport thread and the frames on another, so a host's
// first key frame, sent right after the start, could overtake it and be dropped, and the rest of
// its picture group with it. Here the start is held where it begins until that frame has had time
// to pass it: every frame still arrives.
TEST_F(PublishVideo, AFrameSentRightAfterTheStartDoesNotOvertakeIt) {
    logIn();
    m_module.host().on<LogEvent>([this](const LogEvent& line) {
        if (std::strstr(line.m_text, "start publish video") != nullptr) {
            // A frame that came before the start is dropped at once, with this line.
            (void)m_module.host().waitForLog("bPublishing:0", 2s);
        }
    });
    // Called directly and not through `start`, which would wait for the notice and so hide the
    // race. When all is well the log wait above runs its full two seconds, while about 50 frames
    // are sent behind the held start.
    StartPublishVideoRequest request;
    request.m_appId = TestUser().m_appId;
    request.m_streamId = m_session.streamId();
    request.m_bitRate = kBitrate;
    request.m_frameRate = kFrameRate;
    m_module.call(request);
    send(kFrameRate * 3);
    expectEveryFrameArrives();
    EXPECT_EQ(m_module.host().countLogLines("bPublishing:0"), 0U);
}

TEST_F(PublishVideo, EveryFrameArrivesAtThirtyPercentLossWithoutFlowControl) {
    logIn();
    start();
    configure(kPlainConfig);
    m_session.relay().impairBoth({.lossRate = 0.3, .delayMs = 100});
    send(4 * kFrameRate);
    expectEveryFrameArrives();
}

TEST_F(PublishVideo, EveryFrameArrivesOverTcpAlone) {
    m_proxy.m_ignoresUdp = true;
    // The proxy's own address is offered here in place of a login through the relay.
    m_session.offer({m_proxy.address()});
    ASSERT_TRUE(m_session.waitForTcpLogins(1));
    start();
    send(2 * kFrameRate);
    expectEveryFrameArrives();
}

TEST_F(PublishVideo, NoFrameIsLostWhenTheProxyChangesThePolicyUnderLoss) {
    logIn();
    start(kBitrate / 2);  // Too little, so that the flow queue holds packets at the first change.
    m_session.relay().impairBoth({.lossRate = 0.1, .delayMs = 25});
    const Config policies[] = {kPlainConfig, {{94, 1}}, {{88, 0}}, {{65, 1 << 24}}, {{606, 3}}};
    // Twelve frames at twice the bitrate declared above, which builds up the queue.
    send(kFrameRate / 2);
    for (const Config& policy : policies) {
        configure(policy);
        send(kFrameRate / 2, kBitrate / 2);
    }
    expectEveryFrameArrives();
    // Five configurations are sent, but only these four changes are looked for, each logged
    // exactly once; which configuration causes which is not checked.
    for (const char* change : {"from 3 to 4", "from 4 to 1", "from 1 to 2", "from 2 to 3"}) {
        EXPECT_EQ(m_module.host().countLogLines(std::string("sendPolcyType changed ") + change), 1U)
            << change;
    }
}

TEST_F(PublishVideo, RenumberedFramesKeepApartUnderTheFlowQueuePolicy) {
    m_module.host().settings().setConfig(kRenumberFramesSetting, 1);
    logIn();
    start();
    configure({{94, 1}});
    send(kFrameRate);
    expectEveryFrameArrives();
}

/// With and without the renumbering of frames, which changes the bytes that parity covers.
class PublishVideoFec : public PublishVideo, public testing::WithParamInterface<u32> {
protected:
    /// Two seconds of frames, with parity, through an uplink that loses every fifth first send.
    void publishLosingEveryFifth() {
        m_module.host().settings().setConfig(kRenumberFramesSetting, GetParam());
        logIn();
        start();
        Config config = kPlainConfig;
        config[119] = 0x320203E8;  // Two parity packets for every eight.
        configure(config);
        // A lost packet can then come back only through parity.
        m_assembler.m_ignoresResends = true;
        // Late acknowledgements keep the parity from being dropped as needless.
        m_session.relay().impair(Direction::kDownlink, {.delayMs = 100});
        // Every datagram is unpacked as stream data, but the result counts only when the uri says
        // so. The counter stands behind the other two conditions, so resends and other messages do
        // not advance it.
        m_session.relay().impair(
            Direction::kUplink, {.drops = [firstSends = 0](std::string_view datagram) mutable {
                Unpack frame(datagram);
                u32 length = 0;
                u32 uri = 0;
                u16 result = 0;
                PStreamData3 packet;
                frame(length, uri, result, packet);
                return uri == PStreamData3::kUri && !packet.isRetransmission() &&
                       ++firstSends % 5 == 0 && firstSends < 400;
            }});
        send(2 * kFrameRate);
    }
};
INSTANTIATE_TEST_SUITE_P(, PublishVideoFec, testing::Values(0, 1));

TEST_P(PublishVideoFec, ParityRestoresLostPacketsWithoutResends) {
    publishLosingEveryFifth();
    expectEveryFrameArrives();
    // The first sends numbered 5, 10 and so on up to 395 are dropped, since the 400th is past the
    // limit: 395 / 5 = 79, each rebuilt once.
    EXPECT_EQ(m_assembler.rebuiltPackets(), 79U);
}

/// A proxy that passes rebuilt packets on still counts, for the uplink's figures, only the
/// datagrams that reached it.
TEST_P(PublishVideoFec, RebuiltPacketsAreNotCountedAsReceivedDatagrams) {
    m_assembler.m_passesRebuiltOn = true;
    publishLosingEveryFifth();
    expectEveryFrameArrives();
    // Without rebuilt packets the comparison below would hold whatever was counted.
    ASSERT_GT(m_assembler.rebuiltPackets(), 0U);
    EXPECT_LE(m_proxy.copyOfClients().at(0).udpFramesReceived,
              m_session.relay().counts(Direction::kUplink).forwarded);
}

TEST_F(PublishVideo, ABacklogIsDroppedByWholeFramesUpToAKeyFrame) {
    logIn();
    start(kBitrate / 8);  // The budget follows what the host declares.
    // Three seconds at eight times the declared bitrate make the backlog; the three at the
    // declared bitrate then let the stream reach its last frame.
    send(3 * kFrameRate);
    send(3 * kFrameRate, kBitrate / 8);
    ASSERT_TRUE(
        eventually([&] { return !arrived().empty() && arrived().back() + 1 == m_sent.size(); }));

    const std::vector<std::size_t> indexes = arrived();
    EXPECT_LT(indexes.size(), m_sent.size());
    for (std::size_t i = 1; i < indexes.size(); ++i) {
        // A gap may end only at a key frame: 50 after 30 passes, 33 after 30 fails.
        EXPECT_TRUE(indexes[i] == indexes[i - 1] + 1 || indexes[i] % kFrameRate == 0)
            << "frame " << indexes[i] << " follows " << indexes[i - 1];
    }
}

TEST_F(PublishVideo, WithoutAcknowledgementsOldPacketsAreLetGo) {
    constexpr u32 kHighBitrate = 8'000'000;
    logIn();
    start(kHighBitrate);
    configure(kPlainConfig);
    m_proxy.service<standin::AckService>().m_silent = true;
    send(4 * kFrameRate, kHighBitrate);
    EXPECT_TRUE(eventually([&] {
        return m_module.host().log().count([](const std::string& line) {
            // The field must be present and not zero. The comma in the second pattern ends the
            // number, so only a plain 0 is excluded.
            return line.find("\"DelReQueCnt\": ") != line.npos &&
                   line.find("\"DelReQueCnt\": 0,") == line.npos;
        }) != 0 ||
               (send(1, kHighBitrate), false);
    }));
}

TEST_F(PublishVideo, TheBitrateFallsUnderLossAndRisesAfterIt) {
    standin::Settings& settings = m_module.host().settings();
    settings.m_bitrateControl = true;
    settings.m_minBitrate = 200'000;
    settings.m_maxBitrate = kBitrate;
    settings.m_currentBitrate = kBitrate / 2;
    auto& bitrates = m_module.host().record<DynamicBitrateEvent>();
    logIn();
    start(kBitrate / 2);
    configure({{90, 0}});
    // Reads the last recorded event, so at least one must have come before the first call.
    const auto latest = [&] { return bitrates.all().back().m_bitrateKbps * 1000; };
    // Plays an encoder that follows the module: each round sends one second of frames at the
    // latest bitrate, for at most 90 rounds. The condition is evaluated once more at the end, so
    // it must bear repeated calls.
    const auto encodeUntil = [&](const std::function<bool()>& isReached) {
        for (u32 seconds = 0; seconds < 90 && !isReached(); ++seconds) {
            send(kFrameRate, latest());
        }
        return isReached();
    };

    m_session.relay().impairBoth({.lossRate = 0.4, .delayMs = 100});
    ASSERT_TRUE(encodeUntil([&] { return latest() < kBitrate / 2; }));
    m_session.relay().impairBoth({});
    u32 lowest = latest();
    // The bitrate may go on falling after the loss ends, so the lowest value moves down with it.
    // From 600,000 down to 400,000 is no rise, but 450,000 after that is.
    EXPECT_TRUE(encodeUntil([&] { return latest() > (lowest = std::min(lowest, latest())); }));
}

}  // namespace
}  // namespace VXMediaTrans
