// One viewer among scripted peers, with the stand-in CDN and its proxy, on a clock that the tests
// move.

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"
#include "protocol/messages/slice.h"
#include "standin/proxy/cdn_service.h"
#include "support/arrived.h"
#include "support/eventually.h"
#include "support/p2p_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using p2p_session::kStreamId;
using standin::MediaProxy;
using standin::SliceCdn;
using enum SubscribeResult;

constexpr u8 kSubStreams = 16;

/// Another viewer, which says only what a test tells it to.
struct ScriptedPeer {
    // The uid goes into every message from make, and it is by uid, not by socket, that the tests
    // name a peer to the managers.
    explicit ScriptedPeer(u64 uid) : m_uid(uid) {}

    /// A message about the stream, in this peer's name.
    template <typename Message>
    Message make() const {
        Message message;
        message.m_uid = m_uid;
        message.m_streamId = kStreamId;
        return message;
    }

    const u64 m_uid;
    // Must come before the recordings below, which are references obtained from this socket while
    // the members are initialised.
    MediaProxy m_socket;
    template <typename Message>
    using Got = standin::Recording<standin::Received<Message>>&;
    Got<PP2PNodePunchRes> m_punchAnswers = m_socket.record<PP2PNodePunchRes>();
    Got<PP2PNodePingRes> m_pingAnswers = m_socket.record<PP2PNodePingRes>();
    Got<PP2PPartnerLeaveNet> m_leaves = m_socket.record<PP2PPartnerLeaveNet>();
    Got<PP2PSubscribeStream3> m_subscribes = m_socket.record<PP2PSubscribeStream3>();
    Got<PP2PSubscribeStreamRes3> m_answers = m_socket.record<PP2PSubscribeStreamRes3>();
    Got<P2PCdnStreamDataPacket> m_slices = m_socket.record<P2PCdnStreamDataPacket>();
};

// Brings one viewer up to date with the CDN and learns its UDP address, to which the scripted
// peers then send. Time moves when a test moves it, so a peer stays known just as long as the test
// lets it.
class PeerExchangeTest : public testing::Test {
protected:
    void SetUp() override {
        // Asked for before the module joins, so that the viewer's first ping to the proxy is
        // recorded.
        auto& pings = m_proxy.record<PCdnProxyPing>();
        m_module.join();
        m_module.module().getUserInfo()->setNetState(NetState::kWifi);
        p2p_session::openStream(m_module, m_cdn.baseUrl());
        p2p_session::passCdnProxies(m_module, {m_proxy.address()});
        // The proxy sees pings over TCP too; the one that came over UDP has the source address at
        // which peers can reach the viewer.
        m_viewer = arrived(pings.waitFor([](auto& ping) { return !ping.peer.isTcp(); })).peer;
        // endSeq is one past the newest slice: with 500 at the CDN's end, the viewer must have
        // reached 499. Tests that make up a slice with the next number rely on this.
        ASSERT_TRUE(eventually([this] { return newestSeq() + 1 == m_cdn.endSeq(); }));
    }

    // The managers are read on the transport thread, as in the other helpers, and not from the
    // test's own. Until the stream has a resender the result is 0.
    u64 newestSeq() {
        return m_module.onTransportThread([] {
            const auto* resender = p2p::manager().getDownlinkResender(kStreamId);
            return resender != nullptr ? resender->getLastMaxSeq() : 0;
        });
    }

    u32 peerCount() {
        return m_module.onTransportThread(
            [] { return p2p::manager().getPeerNodeManager(kStreamId)->getPeerCount(); });
    }

    void connect(ScriptedPeer& peer) {
        auto punch = peer.make<PP2PNodePunch>();
        punch.m_toUid = TestUser().m_uid;
        punch.m_wanIp = peer.m_socket.ip();
        peer.m_socket.send(m_viewer, punch);
        ASSERT_TRUE(arrived(peer.m_punchAnswers.waitForFirst()).message.m_permit);
    }

    /// Offers every sub-stream with this delay. Returns when all that the peer sent before has been
    /// handled.
    void ping(ScriptedPeer& peer, u16 delayMs = 0, u32 uplinkBw = 0) {
        auto ping = peer.make<PP2PNodePing>();
        ping.m_uplinkBw = uplinkBw;
        ping.m_sentCount = kNoCount;
        // Delays travel with a fixed bias added, so a delay of 0 is sent as the bias itself and
        // one of 50 as the bias plus 50.
        ping.m_delays.assign(kSubStreams, StreamRater::kDelayBiasMs + delayMs);
        // Cleared before sending, so that the answer awaited is the one to this ping. That is what
        // makes ping usable as a barrier after other messages.
        peer.m_pingAnswers.clear();
        peer.m_socket.send(m_viewer, ping);
        ASSERT_TRUE(peer.m_pingAnswers.waitForFirst());
    }

    /// Gives the peer a record without loss, which a publisher needs to be preferred to the CDN.
    void proveReliable(ScriptedPeer& peer) {
        m_module.onTransportThread([&] {
            p2p::manager().getPeerStreamManager(kStreamId)->addSentRecv(peer.m_uid, 100, 100);
        });
    }

    SubscribeResult subscribe(ScriptedPeer& peer, u8 ssid, u8 subStreams = kSubStreams,
                              std::set<u64> dependants = {}) {
        auto request = peer.make<PP2PSubscribeStream3>();
        request.m_subStreamNum = subStreams;
        request.m_subStreamIndex = ssid;
        request.m_ancestors = std::move(dependants);
        // The peer itself belongs to the set as well: for peer 72 with dependant 71 it is {71,
        // 72}, and without dependants just {72}.
        request.m_ancestors.insert(peer.m_uid);
        peer.m_answers.clear();
        peer.m_socket.send(m_viewer, request);
        return static_cast<SubscribeResult>(
            arrived(peer.m_answers.waitForFirst()).message.m_result);
    }

    /// Waits for requests for eight sub-streams, accepts them and gives their indexes.
    std::set<u8> acceptSubscribes(ScriptedPeer& peer) {
        std::set<u8> asked;
        EXPECT_TRUE(runUntil([&] {
            // Taking the requests out means that each is answered once. The set ignores an index
            // asked for twice, so a repeat does not count towards the eight.
            for (const auto& request : peer.m_subscribes.take()) {
                auto answer = peer.make<PP2PSubscribeStreamRes3>();
                answer.m_subStreamNum = kSubStreams;
                answer.m_subStreamIndex = request.message.m_subStreamIndex;
                peer.m_socket.send(m_viewer, answer);
                asked.insert(answer.m_subStreamIndex);
            }
            return asked.size() >= kSubStreams / 2;
        }));
        // After a timeout this is what was gathered so far, and one batch may bring more than
        // eight, so callers check the contents or size themselves.
        return asked;
    }

    /// Moves the clock until the condition holds, while the peers that are named stay in touch.
    bool runUntil(const std::function<bool()>& condition) {
        // Each try moves the clock by 200 ms, lets the CDN produce what is due and pings for the
        // live peers before it tests the condition. The clock therefore moves at least once, even
        // if the condition held from the start.
        return eventually([&] {
            m_module.advance(200);
            m_cdn.catchUp();
            for (ScriptedPeer* peer : m_livePeers) {
                // The first peer offers no delay and any other 50 ms, which makes the first the
                // quickest.
                ping(*peer, peer == &m_first ? 0 : 50);
            }
            return condition();
        });
    }

    static constexpr u32 kNoCount = 0xFFFFFFFF;

    RunningModule m_module;
    SliceCdn m_cdn{m_module.host().clock(), standin::programme::Kind::kMedia, kStreamId};
    MediaProxy m_proxy;
    standin::Peer m_viewer;
    ScriptedPeer m_first{71};
    ScriptedPeer m_second{72};
    // Not owned. While it is empty runUntil pings for nobody, and connected peers grow silent as
    // the clock moves.
    std::vector<ScriptedPeer*> m_livePeers;
};

TEST_F(PeerExchangeTest, ServesASubStreamUntilItLeaves) {
    connect(m_first);
    // Index 200 lies outside 0 to 15, and the next request speaks of 8 sub-streams where the
    // stream has 16. Asking twice for a valid one is accepted both times.
    EXPECT_EQ(subscribe(m_first, 200), kInvalidSubStream);
    EXPECT_EQ(subscribe(m_first, 3, 8), kInvalidSubStreamNum);
    EXPECT_EQ(subscribe(m_first, 3), kAccepted);
    EXPECT_EQ(subscribe(m_first, 3), kAccepted);

    ASSERT_TRUE(runUntil([&] { return m_first.m_slices.size() >= 5; }));
    u64 previousSeq = 0;
    for (const auto& [sender, slice] : m_first.m_slices.all()) {
        // Slices are dealt out by number modulo 16, so sub-stream 3 holds for example 35, 51 and
        // 67. The next check wants steps of exactly 16, that is, no gap and no repeat; 0 marks
        // that there is no previous slice yet.
        EXPECT_EQ(slice.m_sliceSeq % kSubStreams, 3U);
        EXPECT_TRUE(previousSeq == 0 || slice.m_sliceSeq == previousSeq + kSubStreams);
        // The viewer passes slices on under its own uid, so the check byte must fit that uid.
        EXPECT_EQ(slice.m_uid, TestUser().m_uid);
        EXPECT_EQ(slice.m_checkByte, slice.calcCheckByte());
        previousSeq = slice.m_sliceSeq;
    }

    // The accepting answer is still recorded and would be taken for the one that closing sends.
    m_first.m_answers.clear();
    CloseStreamRequest close;
    close.m_streamId = kStreamId;
    m_module.call(close);
    EXPECT_EQ(arrived(m_first.m_answers.waitForFirst()).message.m_result, u8(kPublisherLeaves));
    EXPECT_EQ(arrived(m_first.m_leaves.waitForFirst()).message.m_reason,
              PeerLeaveReason::kLeaveP2pNet);
}

TEST_F(PeerExchangeTest, AFullUplinkGoesToThePeerThatPassesMoreOn) {
    connect(m_first);
    connect(m_second);
    ping(m_first, 0, 1000);
    // Eight sub-streams fill the uplink, so the next request can be met only by taking from the
    // first peer.
    for (u8 ssid = 0; ssid < 8; ++ssid) {
        ASSERT_EQ(subscribe(m_first, ssid), kAccepted);
    }
    // An equal uplink is not enough: 1000 against the bar of 1000 is refused, while 1001 below
    // displaces the first peer.
    ping(m_second, 0, 1000);
    EXPECT_EQ(m_second.m_pingAnswers.all().at(0).message.m_bwBar, 1000U);
    EXPECT_EQ(subscribe(m_second, 9), kUplinkFull);

    ping(m_second, 0, 1001);
    EXPECT_EQ(subscribe(m_second, 9), kAccepted);
    // The peer that loses its place is told so for each sub-stream taken from it; here sub-stream
    // 0 is looked for.
    EXPECT_TRUE(m_first.m_answers.waitFor([](auto& answer) {
        return answer.message.m_result == u8(kUplinkFull) && answer.message.m_subStreamIndex == 0;
    }));
}

TEST_F(PeerExchangeTest, ResendsAPeersSliceUnderItsOwnCheckByte) {
    connect(m_first);
    connect(m_second);
    auto slice = m_first.make<P2PCdnStreamDataPacket>();
    slice.m_kind = SliceKind::kControl;
    // One past the newest slice, so the viewer cannot have it from the CDN, and a copy it sends
    // later must stem from this peer.
    slice.m_sliceSeq = newestSeq() + 1;
    slice.m_payload = "from the first";
    // Comes after the other fields are set, because the check byte is worked out from the message.
    slice.sealWithCheckByte();
    m_first.m_socket.send(m_viewer, slice);
    // Used as a barrier: once the ping is answered, the slice sent before it has been handled.
    ping(m_first);

    PP2PResendSlice request;
    request.m_fromUid = m_second.m_uid;
    request.m_streamId = kStreamId;
    for (u64 back = 0; back < 100; ++back) {
        // Counts down from one past the peer's slice. The first number is held by nobody, so the
        // peer's slice, second in the list, is the first to come back.
        request.m_seqs.push_back(slice.m_sliceSeq + 1 - back);
    }
    m_second.m_socket.send(m_viewer, request);
    ping(m_second);

    const auto resent = m_second.m_slices.all();
    // A hundred slices are asked for, but one request brings no more than 64.
    ASSERT_EQ(resent.size(), 64U);
    EXPECT_EQ(resent[0].message.m_payload, slice.m_payload);
    EXPECT_EQ(resent[0].message.m_uid, TestUser().m_uid);
    // Putting in the viewer's uid changes the message, so the first peer's check byte cannot
    // simply be passed on.
    EXPECT_EQ(resent[0].message.m_checkByte, resent[0].message.calcCheckByte());
}

TEST_F(PeerExchangeTest, TakesHalfTheStreamFromTheQuickestPeerAndMovesOnWhenItLeaves) {
    connect(m_first);
    connect(m_second);
    // Both get the same clean record, so that the delays in runUntil alone decide between them.
    proveReliable(m_first);
    proveReliable(m_second);
    m_livePeers = {&m_first, &m_second};
    const std::set<u8> fromPeer = acceptSubscribes(m_first);
    ASSERT_EQ(fromPeer.size(), 8U);
    EXPECT_EQ(m_second.m_subscribes.size(), 0U);

    const auto isSubStreamPull = [](auto& request) { return request.isSubStreamPull(); };
    ASSERT_TRUE(runUntil([&] { return m_cdn.requests().count(isSubStreamPull) != 0; }));
    std::string rest;
    for (u8 ssid = 0; ssid < kSubStreams; ++ssid) {
        // Builds the list in the form the CDN is asked in, with a comma after each index: if the
        // peer gave 0 to 7, this is "8,9,10,11,12,13,14,15,".
        rest += fromPeer.contains(ssid) ? "" : std::to_string(ssid) + ',';
    }
    EXPECT_EQ(arrived(m_cdn.requests().waitFor(isSubStreamPull)).query.at("sub"), rest);

    // Whoever feeds our publisher, or is our publisher, cannot be fed by us.
    const u8 ssid = *fromPeer.begin();
    EXPECT_EQ(subscribe(m_first, ssid), kCycle);
    // The second peer is not our publisher, but it names the first, which is, among its ancestors.
    EXPECT_EQ(subscribe(m_second, ssid, kSubStreams, {m_first.m_uid}), kCycle);

    // Taken off the list before it leaves, or runUntil would go on pinging in its name.
    m_livePeers = {&m_second};
    m_first.m_socket.send(m_viewer, m_first.make<PP2PPartnerLeaveNet>());
    EXPECT_EQ(acceptSubscribes(m_second), fromPeer);
}

TEST_F(PeerExchangeTest, DropsPeersThatFallSilentOrAreInAnotherChannel) {
    connect(m_first);
    connect(m_second);
    auto ping = m_second.make<PP2PNodePing>();
    // Any other sub-channel id will do; the peer is told why it is dropped and no longer counted.
    ping.m_subSid = TestUser().m_subSid + 1;
    m_second.m_socket.send(m_viewer, ping);
    EXPECT_EQ(arrived(m_second.m_leaves.waitForFirst()).message.m_reason,
              PeerLeaveReason::kDifferentGroupId);
    EXPECT_EQ(peerCount(), 1U);

    // Nobody pings while the clock moves, so silence alone counts: 29 seconds are tolerated, 31
    // are not.
    m_module.advanceSeconds(29);
    EXPECT_EQ(peerCount(), 1U);
    m_module.advanceSeconds(2);
    EXPECT_EQ(peerCount(), 0U);
}

TEST_F(PeerExchangeTest, NobodyCanSpeakForTheProxyOrOverrunItsTables) {
    connect(m_first);
    auto leave = m_first.make<PP2PPartnerLeaveNet>();
    // The message comes from the peer's socket but bears the proxy's uid. The ping after it makes
    // sure that it has been handled before the peers are counted.
    leave.m_uid = kCdnProxyUid;
    m_first.m_socket.send(m_viewer, leave);
    ping(m_first);
    EXPECT_EQ(peerCount(), 1U);

    PCDNP2PCompeteSubscribeRes answer;
    // Valid indexes end at 15, so all three lie beyond the tables: 16 just past the end, 255 at
    // the limit of a byte.
    answer.m_subStreamIndexes = {kSubStreams, 64, 255};
    m_module.onTransportThread(
        [&] { p2p::manager().getPeerStreamManager(kStreamId)->onCompeteSubscribeRes(answer); });
    EXPECT_EQ(m_module.host().countLogLines("failed to add publisher"), 0U);
}

TEST_F(PeerExchangeTest, PunchesAListedViewerFiveTimesWithTheProxysHelp) {
    auto& punches = m_first.m_socket.record<PP2PNodePunch>();
    PCdnP2PGetNodesRes list;
    list.m_nodes.resize(1);  // with no LAN address
    list.m_nodes[0].m_uid = m_first.m_uid;
    list.m_nodes[0].m_wanIp = m_first.m_socket.ip();
    list.m_nodes[0].m_wanPort = m_first.m_socket.udpPort();
    // Handed straight to the manager on its own thread, so this test does not depend on the list's
    // way through the proxy.
    const auto offerList = [&] {
        m_module.onTransportThread(
            [&] { p2p::manager().getPeerNodeManager(kStreamId)->handleRecvedPeerNodes(list); });
    };
    auto& metrics = m_module.host().record<MetricsEvent>();
    offerList();
    m_module.advanceSeconds(30);
    // The same viewer is listed again after 30 seconds. That must not start a second round, so the
    // total after 41 seconds is still five.
    offerList();
    m_module.advanceSeconds(11);

    ASSERT_TRUE(punches.waitForCount(5));
    EXPECT_EQ(punches.size(), 5U);
    const auto report = metrics.waitFor(
        [](const MetricsEvent& event) { return event.m_values.contains("video.p2p_node_punch"); });
    ASSERT_TRUE(report);
    // The base counts viewers and not punches: five attempts at one viewer give 1.
    EXPECT_EQ(report->m_bases.at("video.p2p_node_punch"), 1);
}

TEST_F(PeerExchangeTest, ChoosesAPeerOnlyOnceItsPingGivesADelayForEverySubStream) {
    connect(m_first);
    proveReliable(m_first);
    // A ping that covers only some of the sub-streams offers none of them.
    auto shortPing = m_first.make<PP2PNodePing>();
    shortPing.m_sentCount = kNoCount;
    // The delays are the best possible but cover 8 of the 16 sub-streams, so only their number can
    // keep the peer from being chosen.
    shortPing.m_delays.assign(kSubStreams / 2, StreamRater::kDelayBiasMs);
    // Twenty seconds: about twice as long as a peer that pings in full waits to be asked.
    for (u32 step = 0; step < 100; ++step) {
        m_module.advance(200);
        m_cdn.catchUp();
        m_first.m_pingAnswers.clear();
        m_first.m_socket.send(m_viewer, shortPing);
        ASSERT_TRUE(m_first.m_pingAnswers.waitForFirst());
    }
    EXPECT_EQ(m_first.m_subscribes.size(), 0U);

    m_livePeers = {&m_first};
    // Through runUntil the same peer now pings in full, which shows that nothing else stood in its
    // way.
    EXPECT_EQ(acceptSubscribes(m_first).size(), kSubStreams / 2);
}

TEST_F(PeerExchangeTest, PunchesOnlyTheViewersThatItsOwnProxyLists) {
    auto& punches = m_first.m_socket.record<PP2PNodePunch>();
    PCdnP2PGetNodesRes list;
    list.m_cdnGroupId = p2p_session::groupId();
    list.m_nodes.resize(1);
    list.m_nodes[0].m_uid = m_first.m_uid;
    list.m_nodes[0].m_wanIp = m_first.m_socket.ip();
    list.m_nodes[0].m_wanPort = m_first.m_socket.udpPort();

    // A peer's copy of the proxy's answer.
    connect(m_second);
    m_second.m_socket.send(m_viewer, list);
    ping(m_second);
    m_module.advanceSeconds(5);
    EXPECT_EQ(punches.size(), 0U);

    // The same list from the proxy is obeyed, so it was its sender, and not its contents, that
    // made the viewer ignore it before.
    m_proxy.send(m_viewer, list);
    EXPECT_TRUE(runUntil([&] { return punches.size() != 0; }));
}

TEST_F(PeerExchangeTest, ListsAViewerThatRefusedItsPunchOnlyTwoMinutesLater) {
    auto& punches = m_first.m_socket.record<PP2PNodePunch>();
    PCdnP2PGetNodesRes list;
    list.m_cdnGroupId = p2p_session::groupId();
    list.m_nodes.resize(1);
    list.m_nodes[0].m_uid = m_first.m_uid;
    list.m_nodes[0].m_wanIp = m_first.m_socket.ip();
    list.m_nodes[0].m_wanPort = m_first.m_socket.udpPort();
    const auto offerList = [&] {
        // Forgets earlier punches, so that isPunched speaks of those that followed the latest
        // offer.
        punches.clear();
        m_proxy.send(m_viewer, list);
    };
    const auto isPunched = [&] { return punches.size() != 0; };
    connect(m_second);
    offerList();
    ASSERT_TRUE(runUntil(isPunched));

    // The permission is left unset, which makes this answer a refusal.
    auto refusal = m_first.make<PP2PNodePunchRes>();
    refusal.m_toUid = TestUser().m_uid;
    m_first.m_socket.send(m_viewer, refusal);
    // The second peer serves as the barrier here: its ping follows the refusal to the same
    // address.
    ping(m_second);
    m_module.advanceSeconds(100);
    offerList();
    // Now 110 seconds after the refusal, so the list offered at 100 seconds must not have led to a
    // punch.
    m_module.advanceSeconds(10);
    EXPECT_FALSE(isPunched());

    m_module.advanceSeconds(12);
    // At 122 seconds the two minutes are over, and the viewer is offered afresh.
    offerList();
    EXPECT_TRUE(runUntil(isPunched));
}

TEST_F(PeerExchangeTest, ReportsThePeersShareOfEachPeriod) {
    auto& metrics = m_module.host().record<MetricsEvent>();
    const auto nextSaveRatio = [&] {
        // Clearing first makes the report found belong to the period that the next 20 seconds
        // complete.
        metrics.clear();
        m_module.advanceSeconds(20);
        return metrics.waitFor([](auto& event) { return event.m_bases.count("video.save_ratio"); });
    };
    connect(m_first);
    auto slice = m_first.make<P2PCdnStreamDataPacket>();
    slice.m_kind = SliceKind::kAudio;
    slice.m_sliceSeq = newestSeq() + 1;
    slice.m_payload.resize(100);
    m_first.m_socket.send(m_viewer, slice);
    // The second copy is sent on purpose, to be counted as a duplicate.
    m_first.m_socket.send(m_viewer, slice);
    ping(m_first);

    const std::optional<MetricsEvent> report = nextSaveRatio();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->m_streamId, kStreamId);
    EXPECT_EQ(report->m_lineId, p2p_session::kLineId);
    // Each copy counts as 125, which is 25 more than its payload of 100. The saving counts the
    // slice once, while the duplicate ratio is 125 out of the 250 received.
    EXPECT_EQ(report->m_values.at("video.save_ratio"), 125);
    EXPECT_GT(report->m_bases.at("video.save_ratio"), 100000);
    EXPECT_EQ(report->m_values.at("video.p2p_dup_ratio"), 125);
    EXPECT_EQ(report->m_bases.at("video.p2p_dup_ratio"), 250);
    const std::optional<MetricsEvent> next = nextSaveRatio();
    ASSERT_TRUE(next);
    // The sums start anew with each period, so a period without slices from peers reports 0.
    EXPECT_EQ(next->m_values.at("video.save_ratio"), 0);
}

}  // namespace
}  // namespace VXMediaTrans
