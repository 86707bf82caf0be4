/*
 * Checks how ProxyIPMgr hands out proxy addresses and how two converters turn proxy answers into
 * NetAddr values. The pool tests add addresses, mark them used or free, and draw from a two-place
 * reserve that outlives clear() and ends with reset(). The fixture points the user record at a
 * temporary directory before it builds the pool, and that directory carries a cached proxy from
 * one pool to the next.
 */
#include "core/state/proxy_ip_mgr.h"

#include "core/state/proxy_addr_lists.h"
#include "support/temp_dir.h"
#include "support/user_record_test.h"

namespace VXMediaTrans {
namespace {

NetAddr proxy(u32 ip, u32 rtt = 0) {
    NetAddr addr;
    addr.m_ip = ip;
    addr.m_rtt = rtt;
    addr.m_tcpPorts = {80};
    addr.m_udpPorts = {4000};
    return addr;
}

class ProxyPool : public UserRecordTest {
protected:
    ProxyPool() {
        user().setAvailableDir(m_dir.path());
        m_pool.emplace();
    }

    // Declared before the pool, so the pool is destroyed while its directory still exists. The
    // pool is optional so that a test can build a second one over the same directory.
    TempDir m_dir;
    std::optional<ProxyIPMgr> m_pool;
};

TEST_F(ProxyPool, HandsOutUnusedAddressesInOrder) {
    NetAddr noUdp = proxy(9);
    noUdp.m_udpPorts.clear();
    EXPECT_FALSE(m_pool->add(noUdp));
    EXPECT_FALSE(m_pool->add(proxy(0)));
    for (const u32 ip : {3, 1, 2}) {
        EXPECT_TRUE(m_pool->add(proxy(ip)));
    }

    m_pool->setUsed(3, true);
    EXPECT_EQ(m_pool->getUnusedList(1), std::vector{proxy(1)});
    EXPECT_EQ(m_pool->countUnused(), 2U);
    EXPECT_TRUE(m_pool->getUnused(NetAddr::kDefaultIspType + 1, 5).empty());

    // Adding a known address returns false but clears its used mark. 3 kept its place from the
    // first add, so it again comes before 1 and 2.
    EXPECT_FALSE(m_pool->add(proxy(3))) << "known, and free again";
    NetAddr first;
    ASSERT_TRUE(m_pool->getFirstUnused(first));
    EXPECT_EQ(first.m_ip, 3U);
}

TEST_F(ProxyPool, TheReserveHoldsTheFirstTwoDistinctAddressesUntilReset) {
    m_pool->add(proxy(1, 30));
    m_pool->clear();
    EXPECT_TRUE(m_pool->empty());
    EXPECT_FALSE(m_pool->isAllEmpty());
    // 1 is still in the reserve from before clear(), so 2 takes the second place and 3 finds none
    // left.
    for (const u32 ip : {1, 2, 3}) {
        m_pool->add(proxy(ip, 30));
    }

    EXPECT_EQ(m_pool->getBestReserve().m_ip, 1U);
    EXPECT_EQ(m_pool->getBestReserve().m_ip, 2U);
    EXPECT_EQ(m_pool->getBestReserve().m_ip, 0U);
    m_pool->reset();
    EXPECT_TRUE(m_pool->isAllEmpty());
}

TEST_F(ProxyPool, MeasurementsReorderAndReplaceTheReserve) {
    m_pool->add(proxy(1, 10));
    m_pool->add(proxy(2, 20));
    NetAddr taken = m_pool->getBestReserve();
    taken.m_rtt = 50;
    m_pool->updateReserveRtt(taken, false);
    EXPECT_EQ(m_pool->getBestReserve().m_ip, 2U);

    m_pool->updateReserveRtt(proxy(3, 90), false);
    EXPECT_EQ(m_pool->getBestReserve().m_ip, 0U) << "3 took the place of 1, and counts as used";
    // This second report makes 3 available again, but the record handed out keeps the rtt of 90
    // from the first.
    m_pool->updateReserveRtt(proxy(3, 5), false);
    EXPECT_EQ(m_pool->getBestReserve().m_rtt, 90U);
}

TEST_F(ProxyPool, ACachedProxyComesBackInTheNextRun) {
    m_pool->cacheProxy(proxy(1));
    m_pool.emplace();
    EXPECT_EQ(m_pool->importCacheVp(), std::vector{proxy(1)});
}

TEST(ProxyLists, VipFlagsGoByPositionInTheAnswer) {
    // The flags are matched before the entry with ip 0 is dropped: 2 gets flag 0, 3 gets flag 1,
    // and 4 has no flag left and counts as not VIP.
    const auto addrs = convertAudioProxyAddrs3(
        {{0, {1}, {1}}, {2, {1}, {1}}, {3, {1}, {1}}, {4, {1}, {1}}}, {1, 0, 1});

    ASSERT_EQ(addrs.size(), 3U);
    EXPECT_FALSE(addrs[0].m_isVipProxy);
    EXPECT_TRUE(addrs[1].m_isVipProxy);
    EXPECT_FALSE(addrs[2].m_isVipProxy);
}

TEST(ProxyLists, VideoEntriesCarryOperatorAndAreas) {
    AttachedHost host;
    // The first entry has no UDP port and is dropped. In the second, the lowest byte of the ip is
    // the first octet, so 0x0100007F prints as 127.0.0.1.
    const auto addrs = convertVideoProxyAddrs(
        {{1, {80}, {}, {}}, {0x0100007F, {80, 81}, {90}, {{2, 0x35}, {4, 1}, {5, 6}, {6, 7}}}});

    ASSERT_EQ(addrs.size(), 1U);
    printProxyAddr("tag", addrs[0]);
    EXPECT_EQ(host.countLogLines("tag recv proxy address ip: [127.0.0.1] tcpPorts: [80 81 ] "
                                 "udpPorts: [90 ] isVipProxy:1IspType:3 oriUserArea:6 "
                                 "dstUserArea:7"),
              1U);
}

}  // namespace
}  // namespace VXMediaTrans
