// What a video proxy says about the link itself: logins, pings, tokens and packet counts.

#include "foundation/host.h"
#include "foundation/log.h"
#include "net/link/link_base.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_token.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link_manager.h"
#include "video/link/video_token_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

/// A longer round trip comes from a stale answer or a stamp from the future.
constexpr u32 kMaxPlausibleRttMs = 600000;
// Compared with the counter in the message, not with a local count: lines appear for counters 0,
// 5, 10 and so on, and a lost report with such a counter costs its line.
constexpr u32 kUplinkCyclesPerLogLine = 5;

constexpr Handling kP2pVideoPing{.m_admit = admitInP2pMode, .m_account = countSignalFlow};

// The answer carries a stamp, and the round trip is the clock now minus that stamp. The unsigned
// subtraction stays right when the clock wraps: stamp 4294967290 and now 10 give 16 ms. A stamp 5
// ms ahead of the clock gives 4294967291, far above the limit, so one comparison catches both
// stale and future stamps.
void onVideoProxyTest(PVideoProxyTestRes& answer, const InboundPacket& packet) {
    const u32 now = host::lastTickCount();
    const u32 rttMs = now - answer.m_stamp;
    // The link manager gets every answer, even with an implausible round trip. Only the publisher
    // and the subscriptions are spared such values.
    owners::videoLinks().onVideoProxyTest(rttMs, packet.link());
    if (rttMs > kMaxPlausibleRttMs) {
        return;
    }
    // Without a publisher for the group only the uplink part is skipped; the downlink value is
    // updated either way.
    if (VideoPublisher* publisher = owners::publishers().getPublisher(answer.m_streamGroupId)) {
        publisher->onUplinkRtt(rttMs, now, packet.link().getValue());
    }
    owners::subscriptions().updateDownlinkRtt(rttMs, now);
}

void onVideoForceReconnect(PForceConnectVideoProxy3& order, const InboundPacket& packet) {
    // The mode is reset before the link manager sees the order, so that the reconnect is handled
    // after the earlier setting has been cleared.
    owners::app().getVideoConfig().setNonMergeLinkMode(LinkMode::kNotSet);
    owners::videoLinks().onForceConnectVideoProxy(order, packet.link());
}

void onFetchAnchorStreamGroupId(PFetchAnchorStreamGroupIdRes& answer, const InboundPacket&) {
    // An empty map ends here with an error line, so the link manager always receives at least one
    // stream name. The size is logged as a constant because only zero can reach this line.
    if (answer.m_streamName2StreamIdsMap.empty()) {
        logMessage(kLogError,
                   "Error! PPresenterGetProxyListRsp is invalid, streamName2StreamIdsMap size %u",
                   0U);
        return;
    }
    owners::videoLinks().onFetchAnchorStreamGroupId(answer);
}

void onFetchAudienceStreamGroupId(PFetchAudienceStreamGroupIdRes& answer, const InboundPacket&) {
    if (answer.m_streamName2StreamIdsMap.empty()) {
        logMessage(
            kLogError,
            "Error! onFetchAudienceStreamGroupId is invalid, streamName2StreamIdsMap size %u", 0U);
        return;
    }
    owners::videoLinks().onFetchAudienceStreamGroupId(answer);
}

// Takes the proxy's report on one cycle of uplink packets. The log line comes before the test for
// kNoCount, so reports without a count show up in the log too, but they reach neither the window
// statistics nor the publishers.
void onResponceUplinkRecvCount4(PResponceUplinkRecvCount4& counts, const InboundPacket&) {
    const u32 sent = counts.m_cycleSent;
    const u32 received = counts.m_cycleRecv;
    if (counts.m_counter % kUplinkCyclesPerLogLine == 0) {
        // The rate is in thousandths: 200 sent and 190 received give 190 * 1000 / 200 = 950. The
        // product is taken in 64 bits because it would overflow 32 bits from 4294968 received
        // packets on. Nothing sent gives 0 instead of a division by zero.
        const u64 perMille = sent == 0 ? 0 : u64{received} * 1000 / sent;
        logMessage(
            kLogInfo, "%s recv uplink statics, cycleSent %u, cycleRecv %u, rate %u, counter %u",
            LogTag::kLinkStatics, sent, received, static_cast<u32>(perMille), counts.m_counter);
    }
    if (sent == PResponceUplinkRecvCount4::kNoCount) {
        return;
    }
    owners::videoStatics().getLinkWindowStatics().onUplinkCycle(sent, received,
                                                                owners::videoLinks().getLinkRtt());
    owners::publishers().onResponceUplinkRecvCount(counts);
}

void addLinkRoutes(RouteTable& routes) {
    // The message type must be spelled out where the last step is a lambda, since the compiler
    // cannot deduce it from one. Given the type, the lambda converts to the plain function pointer
    // that Forward asks for, which is possible only while it captures nothing. Named functions
    // such as onVideoProxyTest let the type be deduced.
    routes.add<PLoginVideoProxyUniformlyRes>(
        "onLoginVideoProxyUniformly", kVideoSignal, [](auto& message, auto& packet) {
            owners::videoLinks().onLoginVideoProxyUniformlyRes(message, packet.link());
        });
    // There is no last step here: the answer is checked, decoded and counted, and then dropped.
    // The route also keeps its uri from being treated as unknown.
    routes.add<PLoginVpRes>("onLoginVp", kVideoSignal);
    routes.add<PVideoProxyPingRes4>(
        "onVideoProxyPing", kVideoSignal, [](auto& message, auto& packet) {
            owners::videoLinks().onVideoProxyPingRes(message, packet.link());
        });
    routes.add("onVideoProxyTest", kVideoSignal, onVideoProxyTest);
    routes.add("onVideoForceReconnect", kVideoSignal, onVideoForceReconnect);
    routes.add("onFetchAnchorStreamGroupId", kVideoSignal, onFetchAnchorStreamGroupId);
    routes.add("onFetchAudienceStreamGroupId", kVideoSignal, onFetchAudienceStreamGroupId);
}

void addTokenRoutes(RouteTable& routes) {
    routes.add<PUpdateVpToken>("onUpdateVpToken", kVideoSignal, [](auto& message, auto&) {
        owners::app().getVideoTokenManager().updateVpToken(message.m_streamGroupId,
                                                           message.m_token.m_text);
    });
    routes.add<PUpdateVideoApTokenRes>(
        "onUpdateVideoApTokenRes", kVideoSignal, [](auto& message, auto&) {
            owners::app().getVideoTokenManager().onUpdateApTokenRes(message);
        });
}

void addLinkStatisticsRoutes(RouteTable& routes) {
    routes.add("onResponceUplinkRecvCount4", kVideoSignal, onResponceUplinkRecvCount4);
    routes.add<PRecvUplinkStatics>("onRecvUplinkStatics", kVideoSignal, [](auto& message, auto&) {
        owners::videoStatics().getLinkStatics().onRecvUplinkStatics(message);
    });
    routes.add<PRecvUplinkLossStatics3>(
        "onRecvUplinkLossStatics3", kVideoSignal, [](auto& message, auto&) {
            owners::videoStatics().getLinkStatics().onRecvUplinkLossStatics3(message);
        });
    routes.add<PRecvDownlinkSent>("onRecvDownlinkSent", kVideoSignal, [](auto& message, auto&) {
        owners::videoStatics().getLinkStatics().onRecvDownlinkSent(message);
    });
    routes.add<PRecvDownlinkSent3>("onRecvDownlinkSent3", kVideoSignal, [](auto& message, auto&) {
        owners::videoStatics().getLinkStatics().onRecvDownlinkSent3(message);
    });
    // The one route here that does not use kVideoSignal: admitInP2pMode takes the place of the
    // usual admission, while the bytes are counted by countSignalFlow.
    routes.add<PP2pVideoPing>("onP2pVideoPing", kP2pVideoPing, [](auto& message, auto&) {
        owners::videoStatics().getP2pVideoPing().onP2pVideoPing(message);
    });
}

}  // namespace

void addVideoLinkRoutes(RouteTable& routes) {
    addLinkRoutes(routes);
    addTokenRoutes(routes);
    addLinkStatisticsRoutes(routes);
}

}  // namespace VXMediaTrans
