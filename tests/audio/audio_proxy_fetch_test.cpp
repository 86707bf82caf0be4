/*
 * Checks when the module asks for audio proxies and what it puts in the request. Requests leave as
 * events to the host, so the tests record these, pick out one request type by its uri and unpack
 * it. The fetcher is driven either directly on the transport thread with chosen times or through
 * the module's own tick.
 */
#include <gtest/gtest.h>

#include <vxmediatrans/events/signal.h>

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "audio/link/probing/audio_proxy_detect.h"
#include "audio/media_param_keys.h"
#include "core/state/proxy_ip_mgr.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kFrameHeaderBytes = 10;

// Reads all events recorded so far, so the sizes compared below are running totals and not the
// requests of the last tick.
template <class Request>
std::vector<Request> requestsAmong(const standin::Recording<AudioPlayStaticsEvent>& events) {
    std::vector<Request> requests;
    for (const AudioPlayStaticsEvent& event : events.all()) {
        if (event.m_uri == Request::kUri) {
            // A fatal ASSERT does not compile in a function that returns a value, so a bad event
            // is reported and the loop goes on.
            EXPECT_EQ(event.m_kind, 1U);
            const std::string body = event.m_packet.substr(kFrameHeaderBytes);
            EXPECT_TRUE(unpackFromString(body, requests.emplace_back()));
        }
    }
    return requests;
}

TEST(AudioProxyFetchTest, AsksEveryFiveSecondsUntilThereAreTwoProxies) {
    RunningModule module;
    auto& events = module.host().record<AudioPlayStaticsEvent>();
    module.join();
    const auto requestsAfterTickAt = [&](u32 now) {
        module.onTransportThread([now] { audio::audioLinks().getProxyFetcher()->onTimer(0, now); });
        return requestsAmong<PFetchQVSAudioProxy>(events).size();
    };
    const auto addProxy = [&](u32 ip) {
        NetAddr address;
        address.m_ip = ip;
        address.m_tcpPorts = address.m_udpPorts = {9};
        // The address is a local captured by reference, so this relies on the task being finished
        // when the call returns.
        module.onTransportThread([&] { audio::audioLinks().getProxyIPMgr()->add(address); });
    };
    module.onTransportThread([] { audio::audioLinks().getProxyFetcher()->resetInterval(); });

    // The first tick after the reset only starts the interval: with 7000 as its start, the first
    // request is due at 12000 and the next at 17000.
    EXPECT_EQ(requestsAfterTickAt(7000), 0U);
    EXPECT_EQ(requestsAfterTickAt(11999), 0U);
    EXPECT_EQ(requestsAfterTickAt(12000), 1U);
    addProxy(0x0200007F);
    EXPECT_EQ(requestsAfterTickAt(16999), 1U);
    EXPECT_EQ(requestsAfterTickAt(17000), 2U);
    addProxy(0x0300007F);
    EXPECT_EQ(requestsAfterTickAt(60000), 2U);
}

TEST(AudioProxyFetchTest, OffersTheVerdictOnlyFromTheAddressThatMeasuredIt) {
    RunningModule module({.m_qvsMode = false});
    auto& events = module.host().record<AudioPlayStaticsEvent>();
    module.join();
    // The steps share one task so that nothing else on the transport thread comes between them.
    // The verdict is received while the address is 1; after the change to 2 it must be left out,
    // which shows as a time of 0 and no results.
    module.onTransportThread([] {
        PDetectSortedList verdict;
        verdict.m_tm = 77;
        verdict.m_items = {{.m_rtt = 30, .m_proxyIp = 5}};
        audio::user().setWanIp(1);
        audio::manager().getAudioProxyDetect().initConfig({{MediaParamKey::kProxyDetect, 1}});
        audio::manager().getAudioProxyDetect().onDetectSortedList(verdict);
        audio::audioLinks().addForbiddenIp(6);
        audio::audioLinks().getProxyFetcher()->forceFetch();
        audio::user().setWanIp(2);
        audio::audioLinks().getProxyFetcher()->forceFetch();
    });

    const auto requests = requestsAmong<PFetchWQAudioProxy>(events);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].m_uid, TestUser().m_uid);
    EXPECT_EQ(requests[0].m_forbiddenIps, std::vector<u32>{6});
    EXPECT_EQ(requests[0].m_tm, 77U);
    ASSERT_EQ(requests[0].m_detectResults.size(), 1U);
    EXPECT_EQ(requests[0].m_detectResults[0].m_proxyIp, 5U);
    EXPECT_EQ(requests[1].m_tm, 0U);
    EXPECT_TRUE(requests[1].m_detectResults.empty());
}

TEST(AudioProxyFetchTest, TheModulesTickKeepsAskingOnlyInTheChannel) {
    RunningModule module;
    auto& events = module.host().record<AudioPlayStaticsEvent>();
    const auto asked = [&events] { return requestsAmong<PFetchQVSAudioProxy>(events).size(); };
    module.join();
    // The tick of second 1 starts the interval, and requests follow at 6, 11, 16 and 21. With 20
    // seconds there would be three.
    module.advanceSeconds(21);
    EXPECT_EQ(asked(), 4U) << "every five seconds from the first tick";

    module.leave();
    module.advanceSeconds(21);
    // The total still includes the four from before leaving, so an unchanged count means that no
    // request was added.
    EXPECT_EQ(asked(), 4U);
}

}  // namespace
}  // namespace VXMediaTrans
