/*
 * These tests pin how a peer is chosen to serve slices, when a switch is worth it, when failing or
 * bad peers are set aside, and where a CDN pull starts. The fixture fills one slot table with
 * peers whose scores differ in a known way and asks the selector for a publisher. Time is passed
 * in as plain numbers, so the back-off and limiter tests need no waiting.
 */
#include <gmock/gmock.h>

#include "p2p/exchange/cdn_base_index_selector.h"
#include "p2p/selection/peer_slot_table.h"
#include "p2p/selection/publisher_refs.h"
#include "p2p/selection/rm_subscribe_limiter.h"
#include "protocol/messages/slice.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

class SelectionTest : public testing::Test {
protected:
    PeerScore& addPeer(u64 uid, u16 delayMs, u32 netState = NetState::kWifi) {
        // The peer must be added before its score can be looked up and dereferenced. It starts
        // with no bandwidth bar and no loss, so each test spoils just one property.
        m_peers.onPeerAdd(uid);
        PeerScore& score = *m_peers.findPeer(uid);
        score.m_bwBar = 0;
        score.addSentRecv(20, 20);
        // The table is given delays with the bias included, so tests can speak of the delay above
        // it.
        const u16 biasedMs = StreamRater::kDelayBiasMs + delayMs;
        m_peers.setDelaysAndNetState(uid, {biasedMs}, netState);
        return score;
    }

    std::optional<u64> select() { return m_peers.getSelector(0).selectPublisher(m_request); }

    RunningModule m_module;
    PeerSlotTable m_peers;
    SelectionRequest m_request{.m_uplinkBw = 100, .m_rttLimitMs = 600, .m_excluded = {}};
};

TEST_F(SelectionTest, TakesTheQuickestPeerThatMayServe) {
    // Each of the four is barred by one thing: a bar of 101 over an uplink of 100, a round trip of
    // 601 over 600, a mobile network, and the exclusion list.
    addPeer(1, 0).m_bwBar = 101;
    addPeer(2, 0).addRtt(601);
    addPeer(3, 0, NetState::kMobileFirst);
    addPeer(4, 0);
    m_request.m_excluded = {4};
    EXPECT_EQ(select(), std::nullopt);

    m_peers.onPeerAdd(kCdnUid);
    m_peers.onPeerAdd(kCdnProxyUid);
    EXPECT_EQ(select(), kCdnUid);
    addPeer(5, 200);
    addPeer(6, 100);
    EXPECT_EQ(select(), 6U);
    m_request.m_mayCompete = true;
    EXPECT_EQ(select(), kCdnProxyUid);
}

TEST_F(SelectionTest, PrefersTheCdnToALossyPeerAndStaysForASmallGain) {
    m_peers.onPeerAdd(kCdnUid);
    addPeer(1, 100).addSentRecv(100, 70);
    EXPECT_EQ(select(), kCdnUid);

    addPeer(2, 300);
    addPeer(3, 260);
    addPeer(4, 200);
    // Going from 300 to 260 ms gains too little to leave peer 2; going to 200 ms is enough.
    EXPECT_FALSE(m_peers.getSelector(0).shouldSwitch(3, 2));
    EXPECT_TRUE(m_peers.getSelector(0).shouldSwitch(4, 2));
}

TEST_F(SelectionTest, BacksOffLongerWithEachFailure) {
    addPeer(1, 0);
    u32 now = 1000;
    // The wait grows by 30 seconds per failure and stops at 90. Both sides of each deadline are
    // checked, one millisecond apart.
    for (const u32 backOffMs : {30000, 60000, 90000, 90000}) {
        m_peers.setResponseTimeoutAll(1, now);
        now += backOffMs;
        m_peers.checkFailedTimeouts(now - 1);
        EXPECT_EQ(select(), std::nullopt);
        m_peers.checkFailedTimeouts(now);
        EXPECT_EQ(select(), 1U);
    }
}

TEST_F(SelectionTest, KicksTwoBadPeersAtMostAndNoneThatServes) {
    addPeer(1, 0).addSentRecv(80, 10);
    // With the 20 of 20 from addPeer, this makes 84 of 100 received, while peer 3 makes 85 of 100
    // and stays.
    addPeer(2, 0).addSentRecv(80, 64);
    addPeer(3, 0).addSentRecv(80, 65);
    addPeer(4, 0).addRtt(700);
    addPeer(5, 0).addRtt(900);
    PublisherRefs refs(1);
    refs.addRef(1);
    EXPECT_THAT(m_peers.kickAwayPeers(5, 600, refs), ElementsAre());
    // Peer 1 is lossy but referenced. Peer 4 is also over 600 ms, yet the slower peer 5 takes the
    // second place.
    EXPECT_THAT(m_peers.kickAwayPeers(4, 600, refs), ElementsAre(2, 5));
}

TEST_F(SelectionTest, StartsACdnPullBetweenTheSlowestSubStreamAndTheNewest) {
    CdnBaseIndexSelector selector;
    EXPECT_EQ(selector.getCdnBaseIndex(), 0U);
    const auto receive = [&](u64 seq, SliceSource source) {
        P2PCdnStreamDataPacket slice;
        slice.m_sliceSeq = seq;
        slice.m_source = source;
        selector.updateSubStreamSeq(slice);
    };
    for (u64 seq = 161; seq <= 176; ++seq) {
        receive(seq, SliceSource::kCdnStream);
    }
    // 168 is halfway between 161 and 176, rounded down.
    EXPECT_EQ(selector.getCdnBaseIndex(), 168U);
    EXPECT_EQ(selector.getCdnBaseIndexNew(), 176U);
    receive(193, SliceSource::kPeer);
    // 184 is halfway between 176, the newest slice from the CDN, and 193 from a peer, rounded
    // down.
    EXPECT_EQ(selector.getCdnBaseIndexNew(), 184U);
}

TEST(RmSubscribeLimiterTest, AllowsBurstsOfThreeAndThenSlowsDown) {
    RmSubscribeLimiter limiter;
    std::vector<u32> allowed;
    for (u32 now = 0; now < 2600; now += 100) {
        if (limiter.allow(1, 0, now)) {
            allowed.push_back(now);
        }
    }
    // Three bursts of three start 500 ms apart; from 1500 on, one request passes every 500 ms.
    EXPECT_THAT(allowed,
                ElementsAre(0, 100, 200, 500, 600, 700, 1000, 1100, 1200, 1500, 2000, 2500));
}

}  // namespace
}  // namespace VXMediaTrans
