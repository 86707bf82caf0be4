// The encoder bitrate that a publisher asks of the host while the proxy's acknowledgements carry
// an uplink bandwidth and loss: the proxy decides (estimation mode "server") or the client's own
// estimator does from the proxy's loss (mode "client").

#include <algorithm>

#include <gmock/gmock.h>

#include <vxmediatrans/events/bitrate.h>
#include <vxmediatrans/requests.h>

#include "core/requests/request_records.h"
#include "foundation/host.h"
#include "foundation/host_buffer.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/video_stream.h"
#include "standin/proxy/ack_service.h"
#include "support/eventually.h"
#include "support/proxy_session.h"
#include "support/running_module.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kFrameRate = 10;
constexpr u32 kFrameBytes = 1000;
constexpr u32 kCycleMs = 10;
constexpr u32 kStartKbps = 1000;
constexpr u32 kMaxKbps = 1500;

// Configuration key 206: bit 1 chooses the client's estimator over the proxy's figure.
constexpr u32 kServerEstimates = 0;
constexpr u32 kClientEstimates = 2;

class BandwidthEstimationTest : public testing::Test {
protected:
    void SetUp() override {
        standin::Settings& settings = m_module.host().settings();
        settings.m_bitrateControl = true;
        settings.m_minBitrate = 200'000;
        settings.m_maxBitrate = kMaxKbps * 1000;
        settings.m_currentBitrate = kStartKbps * 1000;
        ASSERT_TRUE(m_session.logInThroughRelay(m_proxy));
        StartPublishVideoRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_streamId = m_session.streamId();
        request.m_bitRate = kStartKbps * 1000;
        request.m_frameRate = kFrameRate;
        request.m_width = 640;
        request.m_height = 360;
        m_module.call(request);
        ASSERT_TRUE(m_notices.waitForCount(1));
    }

    /// Turns the estimation on (feature bit 16 of key 90) in the given mode.
    void configure(u32 mode) {
        const std::size_t applied = m_module.host().countLogLines("updateVideoConfig");
        PVideoConfig message;
        message.m_appId = TestUser().m_appId;
        message.m_streamCodecType = PVideoConfig::kFirstVideoCodecType;
        message.m_config = {{90, 1 << 16}, {206, mode}};
        m_proxy.send(*m_proxy.copyOfClients().at(0).tcp, message);
        ASSERT_TRUE(eventually(
            [&] { return m_module.host().countLogLines("updateVideoConfig") > applied; }));
    }

    void tellBandwidth(u32 kbps, u32 lossRate) {
        auto& acks = m_proxy.service<standin::AckService>();
        acks.m_lossRate = lossRate;
        acks.m_bandwidthKbps = kbps;
    }

    /// Publishes for so many seconds of the module's clock and gives, for each second, the
    /// bitrate that the host was last asked for. It stops at the first fatal failure.
    std::vector<u32> publish(u32 seconds) {
        std::vector<u32> kbpsBySecond;
        for (u32 second = 0; second < seconds; ++second) {
            for (u32 i = 0; i < kFrameRate; ++i) {
                sendFrame(m_frames++ % (5 * kFrameRate) == 0);
                sendFor(1000 / kFrameRate);
                if (HasFatalFailure()) {
                    return kbpsBySecond;
                }
            }
            waitForPingAnswers();
            if (HasFatalFailure()) {
                return kbpsBySecond;
            }
            const std::vector<DynamicBitrateEvent> bitrates = m_bitrates.all();
            kbpsBySecond.push_back(bitrates.empty() ? 0 : bitrates.back().m_bitrateKbps);
        }
        return kbpsBySecond;
    }

private:
    static VideoAppManager& app() { return VideoManager::instance()->getMyAppManager(); }

    void sendFrame(bool isKeyFrame) {
        m_module.onTransportThread([this, isKeyFrame] {
            VideoFrameRequest frame;
            frame.m_appId = TestUser().m_appId;
            frame.m_data = HostBuffer::allocate(kFrameBytes);
            frame.m_frameType =
                isKeyFrame ? standin::MediaEngine::kIdrFrame : standin::MediaEngine::kPFrame;
            frame.m_dts = frame.m_pts = frame.m_postTime = host::tickCount();
            frame.m_streamId = m_session.streamId();
            VideoManager::instance()->onVideoUploadData(frame);
        });
    }

    /// Runs the send cycle of the media-task thread in step with the clock. The proxy answers in
    /// real time, so each cycle waits for it: what a cycle sends is acknowledged in the next one,
    /// a round trip of one cycle however slow the machine, and the proxy's figures reach the
    /// client in the cycle that they were given for. (What the module's own media-task thread
    /// sends between two cycles comes back within the cycle, a round trip of none.)
    void sendFor(u32 ms) {
        for (u32 spent = 0; spent < ms; spent += kCycleMs) {
            // The transport thread, which would take the acknowledgements, waits until the proxy
            // has sent them and the clock has moved on.
            u32 lastSeq = 0;
            ASSERT_TRUE(m_module.onTransportThread([this, &lastSeq] {
                app().getPublishManager().onMediaTaskCycle(host::tickCount());
                lastSeq = publisher().getLastSentSeq();
                const bool isAcked = hasProxyAcked(lastSeq);
                m_module.host().clock().advance(kCycleMs);
                host::tickCount();  // which times what the transport thread takes next
                return isAcked;
            })) << "the proxy acknowledges no packet "
                << lastSeq;
            m_module.advance(0);
            ASSERT_TRUE(eventually([this] {
                return m_module.onTransportThread([this] { return publisher().isAllAcked(); });
            }));
        }
    }

    /// Whether the proxy has handled, and so acknowledged, the packet, within less time than the
    /// harness gives a task on the transport thread.
    bool hasProxyAcked(u32 seq) const {
        return seq == 0 ||
               m_received
                   .waitFor([seq](const auto& received) { return received.message.m_seq == seq; },
                            standin::kPatience / 3)
                   .has_value();
    }

    /// The publisher, which only the transport thread may look up without the manager's lock.
    VideoPublisher& publisher() const {
        return *app().getPublishManager().getPublisher(m_session.streamId());
    }

    /// Lets the proxy answer the pings so far, so that the moved clock does not time its link out.
    void waitForPingAnswers() {
        ASSERT_TRUE(eventually([this] {
            return m_module.host().countLogLines("PVideoProxyPingRes4 tcp") >=
                   m_module.host().countLogLines("send video tcp ping");
        }));
    }

protected:
    standin::MediaProxy m_proxy;
    RunningModule m_module;
    ProxySession m_session{
        m_module, ProxySession::kPresenter, {}, {.name = "stream", .hasAudio = false}};
    standin::Recording<standin::Received<PNotifyCurrentStream4>>& m_notices =
        m_proxy.record<PNotifyCurrentStream4>();
    standin::Recording<DynamicBitrateEvent>& m_bitrates =
        m_module.host().record<DynamicBitrateEvent>();
    /// Heard after the acknowledging service, which the proxy's constructor adds.
    standin::Recording<standin::Received<PStreamData3>>& m_received =
        m_proxy.record<PStreamData3>();

private:
    u32 m_frames = 0;
};

/// The seconds at which the bitrate changed, with the new figure.
std::vector<std::pair<u32, u32>> changes(const std::vector<u32>& kbpsBySecond, u32 fromKbps) {
    std::vector<std::pair<u32, u32>> changed;
    for (u32 second = 0; second < kbpsBySecond.size(); ++second) {
        if (kbpsBySecond[second] != fromKbps) {
            changed.emplace_back(second, fromKbps = kbpsBySecond[second]);
        }
    }
    return changed;
}

TEST_F(BandwidthEstimationTest, AProxyThatKnowsNoBandwidthLeavesTheBitrateAlone) {
    tellBandwidth(0, 5000);
    for (const u32 mode : {kServerEstimates, kClientEstimates}) {
        configure(mode);
        EXPECT_THAT(publish(9), testing::Each(kStartKbps)) << "mode " << mode;
    }
}

TEST_F(BandwidthEstimationTest, TheProxysFigureLetsTheBitrateRiseATenthEachCycleToTheMaximum) {
    configure(kServerEstimates);
    // The figure only opens the way; the link's budget is then far above any of these rates.
    tellBandwidth(300, 0);
    const std::vector<u32> kbpsBySecond = publish(25);
    const auto changed = changes(kbpsBySecond, kStartKbps);
    ASSERT_EQ(changed.size(), 5U) << testing::PrintToString(kbpsBySecond);
    const u32 expected[] = {1100, 1210, 1331, 1464, kMaxKbps};
    for (u32 i = 0; i < changed.size(); ++i) {
        EXPECT_EQ(changed[i].second, expected[i]) << i;
        if (i != 0) {
            EXPECT_EQ(changed[i].first - changed[i - 1].first, 4U) << "one step each 4 s cycle";
        }
    }
}

TEST_F(BandwidthEstimationTest, TheClientsEstimatorFollowsTheLossThatTheProxyReports) {
    configure(kClientEstimates);
    // The loss exists only in the proxy's figure: the relay loses nothing. At 30 % loss the
    // estimate falls to what TCP would get at the round trip of one cycle, 40 kbps of which are
    // kept for sound; the floor of a 640x360 picture is 99 kbps.
    tellBandwidth(5000, 3000);
    const std::vector<u32> underLoss = publish(10);
    ASSERT_FALSE(HasFatalFailure());
    // The first 4 s cycle brings it down, and it stays down; the figure varies a little with the
    // packets that the module's own media-task thread sends, whose round trip is none.
    EXPECT_TRUE(std::all_of(underLoss.begin() + 4, underLoss.end(), [](u32 kbps) {
        return kbps < kStartKbps / 5;
    })) << testing::PrintToString(underLoss);

    // Without loss it grows by 8 % a second, so by more than a third from one 4 s cycle to the
    // next. The first cycle may still come out lower than the last one under loss: between the
    // cycles, each report of the loss on a packet whose round trip is none took a seventh off the
    // estimate, as what TCP would get at no round trip sets no floor, and it rises from there.
    tellBandwidth(5000, 0);
    const std::vector<u32> afterLoss = publish(20);
    ASSERT_FALSE(HasFatalFailure());
    const u32 lowest = *std::ranges::min_element(afterLoss);
    EXPECT_GE(lowest, 99U);
    EXPECT_TRUE(std::is_sorted(afterLoss.begin() + 4, afterLoss.end()))
        << testing::PrintToString(afterLoss);
    EXPECT_GT(afterLoss.back(), 3 * lowest) << testing::PrintToString(afterLoss);
}

}  // namespace
}  // namespace VXMediaTrans
