/*
 * Checks the parts that decide whom a viewer feeds and how much: who depends on it, what it still
 * owes those who left, how far its upload may grow, and how loss is counted. The parts are driven
 * directly with made-up numbers and times, without a network.
 */
#include <gmock/gmock.h>

#include "foundation/stats/seq_flag_window.h"
#include "p2p/loss/p2p_loss_calculator.h"
#include "p2p/publishing/p2p_upload_limiter.h"
#include "p2p/publishing/pre_subscriber_table.h"
#include "p2p/publishing/subscriber_tree.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

constexpr u64 kStream = 7;

TEST(SubscriberTreeTest, RemembersWhoDependsOnUsAndWhatEachHolds) {
    SubscriberTree tree;
    tree.addSubscriber(1, {1, 9}, {{kStream, 100}});
    tree.addSubscribing(2, {});
    // Peer 1 holds everything up to 100 and so needs 101. Peer 2 is merely subscribing and gets
    // nothing until it is confirmed below.
    EXPECT_THAT(tree.collectReceivers(kStream, 101, false), ElementsAre(1));
    EXPECT_TRUE(tree.addSubscriberNew(2));
    EXPECT_TRUE(tree.replaceMembers(1, {1, 8}, 1000));
    EXPECT_THAT(tree.collectReceivers(kStream, 100, false), ElementsAre(2));
    EXPECT_THAT(tree.getMembers(), ElementsAre(1, 2, 8));

    // Member 9 was replaced at 1000 and stays known for 20000 more, so it is still there at 20999
    // and gone at 21000.
    tree.expire(20999);
    EXPECT_THAT(tree.getAllKnown(), ElementsAre(1, 2, 8, 9));
    tree.expire(21000);
    EXPECT_THAT(tree.getAllKnown(), ElementsAre(1, 2, 8));
}

TEST(PreSubscriberTableTest, OwesALeaverTheSlicesBelowWhereItLeft) {
    const RunningModule module;
    PreSubscriberTable table;
    // Peer 1 has the slices up to 950 and left at 1000, so it is owed 951 to 1000. Peer 2 names no
    // lower end, yet is not owed one as old as 840.
    table.add(1, {{kStream, 950}}, {{kStream, 1000}}, 0);
    table.add(2, {}, {{kStream, 1000}}, 5000);
    const auto owedTo = [&](u64 seq) {
        std::set<u64> uids;
        table.getPreSubscriberVideo(kStream, seq, uids);
        return uids;
    };
    EXPECT_THAT(owedTo(840), ElementsAre());
    EXPECT_THAT(owedTo(950), ElementsAre(2));
    EXPECT_THAT(owedTo(1000), ElementsAre(1, 2));
    EXPECT_THAT(owedTo(1001), ElementsAre());
    // Peer 1 was added at 0 and is too old at 20001; peer 2, added at 5000, is kept.
    table.purge(0, 20001);
    EXPECT_THAT(owedTo(1000), ElementsAre(2));
}

TEST(P2PUploadLimiterTest, FollowsTheLossThatMostPeersSee) {
    const struct {
        const char* m_what;
        std::vector<u32> m_receivedOf1000;
        u32 m_next;
    } cases[] = {
        {"no reports", {}, 8},
        {"no loss", {1000, 1000}, 10},
        {"one bad peer", {1000, 500, 1000}, 10},
        {"some loss", {970, 970, 970}, 8},
        {"much loss", {950, 950, 950}, 4},
    };
    for (const auto& each : cases) {
        P2PUploadLimiter limiter(0);
        limiter.addActualUpload(6);
        u64 uid = 0;
        for (const u32 received : each.m_receivedOf1000) {
            limiter.addPeerFlow(++uid, 1000, received);
        }
        // Without any report uid stays 0, and no update is due however much time has passed.
        EXPECT_EQ(limiter.isUpdateDue(3001), uid != 0) << each.m_what;
        EXPECT_EQ(limiter.update(8, 1, 90, 3001), each.m_next) << each.m_what;
    }
}

TEST(P2PUploadLimiterTest, GrowsCarefullyNearTheLoadThatCausedLoss) {
    P2PUploadLimiter limiter(0);
    const auto update = [&](u32 current, u32 received) {
        limiter.addPeerFlow(1, 1000, received);
        limiter.addPeerFlow(2, 1000, received);
        return limiter.update(current, 1, 90, 0);
    };
    limiter.addActualUpload(20);
    // A tenth lost at 20 lowers the limit to 17; a round without loss then raises it to 23.
    EXPECT_EQ(update(20, 900), 17U);
    EXPECT_EQ(update(17, 1000), 23U);
}

TEST(P2PLossCalculatorTest, CountsWhatTheProxyHadButDidNotDeliverUpToTheLastSequence) {
    const RunningModule module;
    // Close to the top of the 32-bit range. Numbers go up in steps of two, so the last one used,
    // kFirst + 10, is 0xFFFFFFFE.
    constexpr u32 kFirst = 0xFFFFFFF4;
    SeqFlagWindow window;
    window.markSeq(kFirst + 2, SeqFlag::kArrived);
    window.markSeq(kFirst + 4, SeqFlag::kArrived | SeqFlag::kDownlinkResend);
    window.markSeq(kFirst + 6, SeqFlag::kServerHas);
    window.markSeq(kFirst + 10, SeqFlag::kArrived);

    P2PLossCalculator calculator;
    calculator.addStream(kStream, window);
    calculator.updateMaxSeq(kStream, kFirst);
    calculator.updateMaxSeq(kStream, kFirst + 10);
    calculator.onRecvSeq(kStream, kFirst + 4);
    calculator.statisticsAll();
    calculator.logLossResult();

    // Of the five numbers after kFirst, + 8 never reached the proxy. Of the other four, + 6 never
    // arrived and + 4 came only by resend, which makes 2 in 4, or 500 per thousand.
    EXPECT_EQ(calculator.getLossRate(), 500U);
    EXPECT_EQ(calculator.getNotInServer(), 1U);
    EXPECT_EQ(calculator.getRecvLate(), 1U);
    // Half of kFirst + 4 is 0x7FFFFFFC, which gives slot 12 of 16. No other number here falls into
    // it, so its loss is total.
    EXPECT_EQ(calculator.getRateWindow((kFirst + 4) / 2 % 16).getRatio(), 1000U);
}

}  // namespace
}  // namespace VXMediaTrans
