#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include <vxmediatrans/events/log.h>
#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/video_play.h>

#include "protocol/messages/stream_config.h"
#include "standin/proxy/media_proxy.h"
#include "support/dispatch_harness.h"
#include "support/eventually.h"
#include "support/proxy_session.h"
#include "support/watched_stream.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

/// Counts, by the module's log, the UDP round trips to the proxy that the module times: pings and
/// UDP tests sent, and their answers handled. Any module thread may add to it.
struct UdpRoundTrips {
    std::atomic<u32> m_started = 0;
    std::atomic<u32> m_ended = 0;

    bool areOver() const { return m_ended >= m_started; }

    static std::shared_ptr<UdpRoundTrips> watch(standin::Host& host) {
        auto trips = std::make_shared<UdpRoundTrips>();
        host.on<LogEvent>([trips](const LogEvent& line) {
            const std::string_view text = line.m_text;
            const auto has = [text](std::string_view part) {
                return text.find(part) != std::string_view::npos;
            };
            if (has("send video udp ping") || has("send udp test to video proxy")) {
                ++trips->m_started;
            } else if (has("PVideoProxyPingRes4 udp") || has("recv udp test response")) {
                ++trips->m_ended;
            }
        });
        return trips;
    }
};

/// A viewer logged in at a stand-in proxy that has no stream of its own. The test says what comes
/// from the proxy, and reads there what the module asks for.
class Viewer : public testing::Test {
protected:
    static constexpr u64 kStreamId = ProxySession::kStreamId;
    static constexpr u32 kGateMs = 1000;

    void SetUp() override {
        host().settings().m_minVideoBufferMs = kGateMs;
        ASSERT_TRUE(m_session.logIn(m_proxy));
        // The proxy answers in real time. An answer that the module handles after the test has
        // moved the clock on times those moves as the round trip, and the buffer would then wait
        // for resends longer than a test's frames last.
        ASSERT_TRUE(eventually([&] { return m_udpRoundTrips->areOver(); }))
            << m_udpRoundTrips->m_ended << " of " << m_udpRoundTrips->m_started
            << " UDP round trips of the login are over";
    }

    standin::Host& host() { return m_module.host(); }
    u32 now() { return host().clock().now(); }
    static VideoAppManager& app() { return VideoManager::instance()->getMyAppManager(); }

    template <typename Message>
    void receive(const Message& message) {
        m_module.fromProxy(frameOf(message));
    }

    void receivePackets(std::initializer_list<u32> indexes) {
        for (const u32 index : indexes) {
            receive(m_stream.packet(index, now()));
        }
    }

    void configure(std::map<u16, u32> values) {
        PVideoConfig config;
        config.m_streamCodecType = PVideoConfig::kFirstVideoCodecType;
        config.m_config = std::move(values);
        receive(config);
    }

    void subscribe(bool on) {
        SubscribeStreamRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_streamId = kStreamId;
        request.m_subscribe = on;
        m_module.call(request);
        m_module.flush();
    }

    void leaveStream() {
        EnterOrLeaveStreamRequest request;
        request.m_appId = TestUser().m_appId;
        request.m_streamId = kStreamId;
        m_module.call(request);
        m_module.flush();
    }

    void watch() {
        receive(m_stream.notice());
        subscribe(true);
    }

    /// Moves the clock, and lets the streams do what the media-task thread would in that time.
    void run(u32 ms) {
        constexpr u32 kCycleMs = 10;
        for (u32 passed = 0; passed < ms; passed += kCycleMs) {
            host().clock().advance(kCycleMs);
            app().getSubscribeManager().onMediaTaskCycle(now());
        }
    }

    /// Lets time pass until the decoder has been given that frame.
    [[nodiscard]] testing::AssertionResult playUntil(u32 frameId) {
        const bool played = eventually([&] {
            run(WatchedStream::kFrameMs);
            const std::vector<u32> ids = decodedIds();
            return !ids.empty() && ids.back() >= frameId;
        });
        if (!played) {
            return testing::AssertionFailure()
                   << "the decoder got only " << testing::PrintToString(decodedIds());
        }
        return testing::AssertionSuccess();
    }

    std::vector<u32> decodedIds() {
        std::vector<u32> ids;
        for (const standin::CodedFrame& coded : host().videoFrames().all()) {
            ids.push_back(coded.m_frame.m_idx);
        }
        return ids;
    }

    /// The requests booked so far. Unlike the proxy's record, this does not lag behind the clock.
    static u32 requestCount() {
        return app().getSubscribeManager().getDownlinkResendLimit().getRecentCount(0);
    }

    /// The packets that ordinary resend requests have named, once all of them have arrived.
    std::vector<u32> requestedPackets() {
        EXPECT_TRUE(m_resends.waitForCount(requestCount()));
        std::vector<u32> indexes;
        for (const auto& request : m_resends.all()) {
            indexes.push_back(m_stream.indexOf(request.message.m_seq));
        }
        return indexes;
    }

    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<PSubscribeStream3>>& m_subscriptions =
        m_proxy.record<PSubscribeStream3>();
    standin::Recording<standin::Received<PReSendStreamData3>>& m_resends =
        m_proxy.record<PReSendStreamData3>();
    DispatchHarness m_module;
    const std::shared_ptr<UdpRoundTrips> m_udpRoundTrips = UdpRoundTrips::watch(host());
    standin::Recording<AudioSpeakerEvent>& m_notices = host().record<AudioSpeakerEvent>();
    ProxySession m_session{m_module, ProxySession::kAudience};
    WatchedStream m_stream{.m_groupId = standin::groupIdsOf(m_session.stream()).front()};
};

}  // namespace VXMediaTrans
