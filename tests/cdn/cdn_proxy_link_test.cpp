// A P2P stream's link against the stand-in CDN proxy, on a clock that the tests move.

#include <algorithm>
#include <functional>
#include <tuple>

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "foundation/text/text_utils.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/peer.h"
#include "protocol/wire/uri.h"
#include "standin/proxy/cdn_service.h"
#include "support/arrived.h"
#include "support/eventually.h"
#include "support/p2p_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using p2p_session::kStreamId;
using standin::MediaProxy;

// Each test joins a session in SetUp, opens a stream fed by m_cdn and hands the module m_proxy's
// address as its CDN proxy. The module then works on its own threads, so a test reads what it did
// from recordings: the messages that reached either proxy, the state events at the host, and the
// host's log lines. Recordings grow through the whole test unless cleared, so a wait for a first
// entry needs a cleared recording, and a wait for a count includes earlier entries.
class CdnProxyLinkTest : public testing::Test {
protected:
    void SetUp() override { m_module.join(); }

    // Old states are dropped first, or a kLoggedIn left from an earlier stream would end the next
    // wait for a login too soon. The group id follows from the code rate, so both calls must be
    // given the same one.
    void open(u32 codeRate = p2p_session::kCodeRate) {
        m_states.clear();
        p2p_session::openStream(m_module, m_cdn.baseUrl(), codeRate);
        p2p_session::passCdnProxies(m_module, {m_proxy.address()}, p2p_session::groupId(codeRate));
    }

    // Clears the registers before opening, so the one returned belongs to this opening. It waits
    // for the login, so it suits only a proxy that accepts; tests with a silent or refusing proxy
    // call open() instead.
    standin::Received<PCdnP2PUserRegister> openAndRegister(u32 codeRate = p2p_session::kCodeRate) {
        m_registers.clear();
        open(codeRate);
        EXPECT_TRUE(m_states.waitFor([](auto& s) { return s.m_state == ProxyState::kLoggedIn; }));
        return arrived(m_registers.waitForFirst());
    }

    // Pings come over TCP and UDP alike. The source of the first UDP one is the address at which
    // the viewer's UDP socket can be reached.
    standin::Peer udpPeer() {
        return arrived(m_pings.waitFor([](auto& ping) { return !ping.peer.isTcp(); })).peer;
    }

    /// Moves the clock until the condition holds.
    bool runUntil(const std::function<bool()>& condition) {
        // The clock moves before each look, so even a condition that already holds costs 200 ms of
        // module time.
        return eventually([&] {
            m_module.advance(200);
            return condition();
        });
    }

    /// A viewer's first word to another, which this one answers.
    static PP2PNodePunch punchFrom(const MediaProxy& peer) {
        PP2PNodePunch punch;
        punch.m_uid = 77;
        punch.m_toUid = TestUser().m_uid;
        punch.m_subSid = TestUser().m_subSid;
        punch.m_localIp = punch.m_wanIp = peer.ip();
        punch.m_localPort = punch.m_wanPort = peer.udpPort();
        punch.m_subStreamNum = 16;
        punch.m_streamId = kStreamId;
        return punch;
    }

    // Names the group of the default code rate, so it fits only a stream opened at that rate.
    PCdnForceConnectVideoProxy orderToOtherProxy(u32 intervalMs) const {
        PCdnForceConnectVideoProxy order;
        order.m_cdnGroupId = p2p_session::groupId();
        order.m_interval = intervalMs;
        order.m_proxies = {m_otherProxy.address()};
        return order;
    }

    // Members are built in this order and destroyed in reverse: the proxies outlive the module
    // that talks to them, and the references and m_cdn below need the module and proxies to exist
    // already.
    MediaProxy m_proxy;
    MediaProxy m_otherProxy{{.ip = makeIpv4(127, 0, 0, 2)}};
    RunningModule m_module;
    standin::Host& m_host = m_module.host();
    standin::SliceCdn m_cdn{m_host.clock(), standin::programme::Kind::kMedia, kStreamId};
    standin::Recording<CdnProxyStateEvent>& m_states = m_host.record<CdnProxyStateEvent>();

    template <typename Message>
    using Messages = standin::Recording<standin::Received<Message>>;
    Messages<PCdnP2PUserRegister>& m_registers = m_proxy.record<PCdnP2PUserRegister>();
    Messages<PCdnP2PUserRegister>& m_otherRegisters = m_otherProxy.record<PCdnP2PUserRegister>();
    Messages<PCdnP2PUserUnregister>& m_unregisters = m_proxy.record<PCdnP2PUserUnregister>();
    Messages<PCdnProxyPing>& m_pings = m_proxy.record<PCdnProxyPing>();
};

TEST_F(CdnProxyLinkTest, RegistersAsksForPeersPingsAndUnregisters) {
    auto& nodeRequests = m_proxy.record<PCdnP2PGetNodes>();
    const PCdnP2PUserRegister request = openAndRegister().message;
    EXPECT_EQ(request.m_cdnGroupId, p2p_session::groupId());
    EXPECT_EQ(request.m_uid, TestUser().m_uid);
    EXPECT_EQ(request.m_lineId, p2p_session::kLineId);
    EXPECT_EQ(request.m_isFirstRegister, 1);
    // The register names the port of the UDP socket, checked against the port from which a UDP
    // ping really came.
    EXPECT_EQ(request.m_localPort, udpPeer().address.port);
    EXPECT_TRUE(nodeRequests.waitForFirst());
    EXPECT_TRUE(m_host.waitForLog("recv cdn proxy ping TCP"));
    EXPECT_TRUE(m_host.waitForLog("recv cdn proxy ping UDP"));

    CloseStreamRequest close;
    close.m_streamId = kStreamId;
    m_module.call(close);
    EXPECT_EQ(arrived(m_unregisters.waitForFirst()).message.m_cdnGroupId, p2p_session::groupId());
}

TEST_F(CdnProxyLinkTest, ASecondSetUpUnregistersAndAClosedStreamLeavesNothingBehind) {
    openAndRegister();
    // The stream is opened again without being closed. The new set-up counts as a first register,
    // unlike the one sent after a broken connection, which carries 0.
    const PCdnP2PUserRegister again = openAndRegister().message;
    EXPECT_EQ(again.m_isFirstRegister, 1);
    EXPECT_EQ(arrived(m_unregisters.waitForFirst()).message.m_cdnGroupId, p2p_session::groupId());

    CloseStreamRequest close;
    close.m_streamId = kStreamId;
    m_module.call(close);
    // One unregister came from the second set-up and one from this close.
    EXPECT_TRUE(m_unregisters.waitForCount(2));
    const auto left = m_module.onTransportThread([] {
        const P2PManager& streams = p2p::manager();
        return std::tuple(streams.getStreamIdByCdnGroupId(p2p_session::groupId()),
                          streams.getPeerNodeManager(kStreamId) != nullptr,
                          streams.getPeerStreamManager(kStreamId) != nullptr,
                          streams.getLineId(kStreamId), streams.getCodeRate(kStreamId));
    });
    EXPECT_EQ(left, std::tuple(0ULL, false, false, P2PManager::kNoValue, P2PManager::kNoValue));
}

TEST_F(CdnProxyLinkTest, FixesMoreSubStreamsToTheCdnAtHigherCodeRates) {
    // The first two rates sit on either side of a step: 2'900'000 gives 8 and 3'000'000 already 9.
    // The others check only the value at that rate.
    const std::pair<u32, u32> kCases[] = {
        {2'900'000, 8}, {3'000'000, 9}, {5'000'000, 10}, {6'000'000, 11}, {8'000'000, 12}};
    for (const auto& [codeRate, fixedCount] : kCases) {
        const PCdnP2PUserRegister request = openAndRegister(codeRate).message;
        EXPECT_EQ(request.m_fixedCdnStreamCount, fixedCount) << codeRate;
        EXPECT_EQ(request.m_maxSubStreamCount, 16);
    }
}

TEST_F(CdnProxyLinkTest, RegistersAgainAfterTheConnectionBreaks) {
    openAndRegister();
    m_proxy.disconnectAll();
    // The register from the opening is still recorded at index 0, so the one sent after the break
    // is at index 1.
    ASSERT_TRUE(runUntil([this] { return m_registers.size() >= 2; }));
    EXPECT_EQ(m_registers.all()[1].message.m_isFirstRegister, 0);
    // Only a registration that the proxy has answered is taken back.
    ASSERT_TRUE(runUntil([this] {
        return m_states.count([](auto& s) { return s.m_state == ProxyState::kLoggedIn; }) >= 2;
    }));

    m_module.leave();
    EXPECT_EQ(arrived(m_unregisters.waitForFirst()).message.m_cdnGroupId, p2p_session::groupId());
}

TEST_F(CdnProxyLinkTest, TakesBackARegisterThatTheProxyHasNotAnsweredYet) {
    m_proxy.service<standin::CdnService>().m_answersRegisters = false;
    const std::function<void()> kEnds[] = {
        [this] {
            CloseStreamRequest close;
            close.m_streamId = kStreamId;
            m_module.call(close);
        },
        [this] { m_module.leave(); },
    };
    for (std::size_t index = 0; index < std::size(kEnds); ++index) {
        if (index != 0) {
            m_module.join();
        }
        // Only the registers are cleared. The unregisters add up over the rounds, so the index is
        // the number expected before this round's end: 0, then 1.
        m_registers.clear();
        open();
        ASSERT_TRUE(m_registers.waitForFirst()) << index;
        EXPECT_EQ(m_unregisters.size(), index);

        kEnds[index]();
        ASSERT_TRUE(m_unregisters.waitForCount(index + 1)) << index;
        EXPECT_EQ(m_unregisters.all()[index].message.m_cdnGroupId, p2p_session::groupId());
        EXPECT_EQ(m_unregisters.all()[index].message.m_uid, TestUser().m_uid);
    }
}

TEST_F(CdnProxyLinkTest, GivesUpAProxyThatKeepsRefusingAndTellsTheHost) {
    auto& notices = m_host.record<VpAvailabilityEvent>();
    m_proxy.service<standin::CdnService>().m_registerResult = 1;
    open();
    ASSERT_TRUE(runUntil([&] {
        return notices.count([](auto& notice) { return notice.m_streamId == kStreamId; }) != 0;
    }));
    EXPECT_TRUE(m_states.waitFor([](auto& s) { return s.m_state == ProxyState::kLoginFailed; }));
    // Bounds the retries up to the notice: the first register and at most three more.
    EXPECT_LE(m_registers.size(), 4U);
    // A refused register leaves nothing to take back, unlike one still waiting for its answer.
    EXPECT_EQ(m_unregisters.size(), 0U);

    p2p_session::passCdnProxies(m_module, {m_otherProxy.address()});
    EXPECT_TRUE(runUntil([this] { return m_otherRegisters.size() != 0; }));
}

TEST_F(CdnProxyLinkTest, MovesToTheProxyThatItIsOrderedTo) {
    // Covers an order with no interval and one with 3000, which would take fifteen steps of
    // runUntil if waited out.
    for (const u32 intervalMs : {0, 3000}) {
        m_otherRegisters.clear();
        const standin::Peer viewer = openAndRegister().peer;
        m_proxy.send(viewer, orderToOtherProxy(intervalMs));
        EXPECT_TRUE(runUntil([this] { return m_otherRegisters.size() != 0; })) << intervalMs;
    }
    EXPECT_TRUE(m_unregisters.waitForCount(2));
}

TEST_F(CdnProxyLinkTest, TakesOnlyPeerMessagesFromAnyoneButItsProxy) {
    openAndRegister();
    const standin::Peer viewer = udpPeer();
    MediaProxy stranger;  // the proxy's ip, but another port
    auto& punchAnswers = stranger.record<PP2PNodePunchRes>();

    PCdnProxyPingRes ping;
    ping.m_cdnGroupId = p2p_session::groupId();
    // An address that nothing else here uses, so that a log line holding it could come only from
    // this ping.
    ping.m_wanIp = makeIpv4(9, 9, 9, 9);
    stranger.send(viewer, ping);
    stranger.send(viewer, orderToOtherProxy(0));

    // Sent last: once its answer is back, the two messages before it have been handled, and the
    // zero counts below mean refused rather than not yet read. It also shows that a stranger's
    // peer message is taken.
    stranger.send(viewer, punchFrom(stranger));

    ASSERT_TRUE(punchAnswers.waitForFirst());
    EXPECT_EQ(m_host.countLogLines("9.9.9.9"), 0U);
    EXPECT_EQ(m_host.countLogLines("recv PCdnForceConnectVideoProxy"), 0U);
}

// A stranger floods the UDP port with one message: another's first line is still logged, and the
// flooded one's comes again after ten quiet seconds.
TEST_F(CdnProxyLinkTest, ThinsTheLinesOfAStrangersMessagesByUriAndTime) {
    openAndRegister();
    const standin::Peer viewer = udpPeer();
    MediaProxy stranger;
    auto& punchAnswers = stranger.record<PP2PNodePunchRes>();
    PCdnProxyPingRes ping;
    ping.m_cdnGroupId = p2p_session::groupId();
    const auto dropLines = [this](u32 uri) {
        return m_host.countLogLines(
            formatText("drop uri %u %u from ", uriNumber(uri), uriServerType(uri)));
    };
    // The viewer answers a punch after all that came before it. Bursts stay far below what a
    // socket holds.
    const auto sendAndWait = [&](const auto& message, u32 copies) {
        // The inner loop moves sent on, so 250 copies go out as five bursts of 50, each followed
        // by a punch whose answer must come before the next burst.
        for (u32 sent = 0; sent < copies;) {
            // Counted before the punch goes out, so that an earlier burst's answer cannot pass for
            // this one's.
            const std::size_t answers = punchAnswers.size();
            for (const u32 end = std::min(copies, sent + 50); sent < end; ++sent) {
                stranger.send(viewer, message);
            }
            stranger.send(viewer, punchFrom(stranger));
            if (!punchAnswers.waitForCount(answers + 1)) {
                return false;
            }
        }
        return true;
    };

    ASSERT_TRUE(sendAndWait(ping, 250));
    EXPECT_EQ(dropLines(PCdnProxyPingRes::kUri), 3U) << "the 1st, 101st and 201st";
    ASSERT_TRUE(sendAndWait(orderToOtherProxy(0), 1));
    // The ping flood does not use up this message's first line, as lines are thinned for each uri
    // apart.
    EXPECT_EQ(dropLines(PCdnForceConnectVideoProxy::kUri), 1U);

    m_module.advanceSeconds(10);
    ASSERT_TRUE(sendAndWait(ping, 1));
    EXPECT_EQ(dropLines(PCdnProxyPingRes::kUri), 4U);
    // Of the 250 pings the 201st was the last logged, so the 202nd to the 250th make the 49 that
    // the new line reports.
    EXPECT_EQ(m_host.countLogLines("which is not the proxy (49 like it left out)"), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
