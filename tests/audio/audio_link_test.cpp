/*
 * Runs the module's audio links against proxies on loopback. A test orders the links to connect or
 * hands them a proxy address, waits until the channels or logins show up, and then makes a login
 * fail, lets a proxy fall silent or ends fast access. Network results arrive in their own time and
 * are waited for, while the module's seconds are advanced by hand. Direct calls that change which
 * proxy the links use run on the transport thread.
 */
#include "protocol/messages/audio_link.h"

#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "protocol/messages/voice.h"
#include "support/audio_proxy.h"
#include "support/dispatch_harness.h"
#include "support/eventually.h"

namespace VXMediaTrans {
namespace {

// Loopback addresses with the first byte lowest, as a little-endian host reads network order.
// Being different, they let two proxies run side by side.
constexpr u32 kFirstIp = 0x0100007F;
constexpr u32 kSecondIp = 0x0200007F;

bool isUp(const AudioLink& link) {
    return link.isChannelReady(Channel::kTcp) && link.isChannelReady(Channel::kUdp);
}

TEST(AudioLinkTest, AForcedReconnectOpensBothLinksAndTheSlaveTakesOver) {
    AudioProxy first(kFirstIp);
    AudioProxy second(kSecondIp);
    auto& stops = first.m_server.record<PStopVoice>();
    auto& secondLogins = second.m_server.record<PQVSLoginMediaProxy>();
    DispatchHarness module;
    module.join();
    AudioLinkManager& links = audio::audioLinks();
    EXPECT_EQ(links.sendPacket(PStopVoice::kUri, PStopVoice{}), 0U);

    PQVSMediaForceReconnect order;
    order.m_proxies = {first.address(), second.address()};
    module.fromProxy(frameOf(order));
    ASSERT_TRUE(eventually([&] { return isUp(links.master()) && isUp(links.slave()); }));
    // The slave is connected on both channels but has not logged in, and a packet sent in its role
    // reports 0 bytes. It logs in only after it becomes master.
    EXPECT_EQ(secondLogins.size(), 0U);
    EXPECT_EQ(links.sendPacket(PStopVoice::kUri, PStopVoice{}, AudioLinkManager::Role::kSlave), 0U);
    EXPECT_GT(links.sendPacket(PStopVoice::kUri, PStopVoice{}), 0U);
    EXPECT_TRUE(stops.waitFor([](const auto& stop) { return stop.peer.isTcp(); }));

    // The failed login moves the master role to the second proxy, so the master's address changes
    // and the login that was missing above arrives there.
    module.onTransportThread(
        [&] { links.master().onLoginFailed(links.master().getChannel(Channel::kTcp)); });
    EXPECT_EQ(links.master().getIp(Channel::kTcp), kSecondIp);
    EXPECT_TRUE(secondLogins.waitFor([](const auto& login) { return login.peer.isTcp(); }));
}

TEST(AudioLinkTest, TheWqLoginWaitsForTheVideoSide) {
    AudioProxy proxy(kFirstIp);
    auto& logins = proxy.m_server.record<PLoginMediaProxy>();
    RunningModule module({.m_qvsMode = false});
    module.join();
    AudioProxyAddrAnswer answer;
    NetAddr& address = answer.m_addresses.emplace_back();
    address.m_ip = kFirstIp;
    address.m_tcpPorts = proxy.address().m_tcpPorts;
    address.m_udpPorts = proxy.address().m_udpPorts;
    module.onTransportThread([&] { audio::audioLinks().onAudioProxyAddr(answer); });
    // The address alone must not start a login. This log line shows that the link is holding it
    // back, so the notice below is what releases it.
    ASSERT_TRUE(module.host().waitForLog("wait 500ms for video fast vduration"));

    module.onTransportThread([] { audio::audioLinks().onVideoStreamNotify(3000, {{9, 500}}); });
    ASSERT_TRUE(logins.waitForCount(2));
    const PLoginMediaProxy tcp = logins.all()[0].message;
    // The two logins differ in one bit: 0x3FBD - 0x37BD = 0x800, set only in the first.
    EXPECT_EQ(tcp.m_flags, 0x3FBDU);
    EXPECT_EQ(tcp.m_fastAccessInterval, 3000U);
    EXPECT_EQ(tcp.m_videoCaptureStamps, (VideoCaptureTimes{{9, 500}}));
    EXPECT_EQ(logins.all()[1].message.m_flags, 0x37BDU);
}

/// Each stream's decode thread ends the link's fast access once its first normal frame plays; two
/// streams do so at the same time. Unless the flag is atomic the thread sanitizer sees a race here;
/// the line comes once.
TEST(AudioLinkTest, TheDecodeThreadsOfTwoStreamsMayEndFastAccessTogether) {
    DispatchHarness module;
    module.join();
    AudioLink& link = audio::audioLinks().master();
    std::thread other([&] { link.disableFastAccess(); });
    link.disableFastAccess();
    other.join();
    // The exchange of the flag must let just one caller log. No line at all passes too, as when
    // fast access was already off.
    EXPECT_LE(module.host().countLogLines("audio link fastAccess to false"), 1U);
}

TEST(AudioLinkTest, AProxyThatFallsSilentIsLeftAfterThirtySeconds) {
    standin::MediaProxy silent({.ip = kFirstIp});
    // Answers logins and sends nothing else, so the link becomes ready and then hears no more.
    silent.on<PQVSLoginMediaProxy>([&silent](const standin::Peer& peer, const auto&) {
        silent.send(peer, PQVSLoginMediaProxyRes{});
    });
    auto& logins = silent.record<PQVSLoginMediaProxy>();
    const auto tcpLogins = [&logins] {
        // UDP logins are recorded as well and would spoil the counts below.
        return logins.count([](const auto& login) { return login.peer.isTcp(); });
    };
    DispatchHarness module;
    module.join();
    AudioLinkManager& links = audio::audioLinks();
    PQVSMediaForceReconnect order;
    order.m_proxies = {{silent.ip(), {silent.tcpPort()}, {silent.udpPort()}}};
    module.fromProxy(frameOf(order));
    ASSERT_TRUE(eventually([&] { return links.master().isChannelReady(Channel::kTcp); }));

    // Only the module's one-second tick looks at how long the proxy has been silent.
    module.advanceSeconds(29);
    EXPECT_EQ(tcpLogins(), 1U);
    // 29 and 2 make 31 seconds, past the limit of 30 wherever in a second the login was answered.
    // The order named one proxy, so the new login comes back to it.
    module.advanceSeconds(2);
    EXPECT_EQ(module.host().countLogLines("check tcp link receive timeout, role master"), 1U);
    EXPECT_TRUE(eventually([&] { return tcpLogins() == 2; })) << "the link logs in again";
}

}  // namespace
}  // namespace VXMediaTrans
