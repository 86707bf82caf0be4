/*
 * Drives the running module's DNS parser by hand: the tests queue names, call its timer with times
 * of their choosing, and count log lines to see how often a lookup ran. They drain first, as
 * lookups finish on another thread.
 */
#include "cdn/p2p_cdn_dns_parser.h"

#include <gtest/gtest.h>

#include "core/media_manager.h"
#include "foundation/system/address_utils.h"
#include "support/eventually.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kStream = 7;

class DnsParserTest : public testing::Test {
protected:
    /// Lets the thread finish what is queued, by resolving one more name behind it.
    void drain() {
        const std::size_t before = m_host.countLogLines("dns result.(127.0.0.9");
        // Under another stream's id, so that removing kStream leaves this name alone.
        m_parser.parseFlvHost("127.0.0.9", kStream + 1);
        ASSERT_TRUE(
            eventually([&] { return m_host.countLogLines("dns result.(127.0.0.9") > before; }));
    }

    RunningModule m_module;
    standin::Host& m_host = m_module.host();
    P2PCdnDnsParser& m_parser = *MediaManager::instance()->getP2PCdnDnsParser();
};

TEST_F(DnsParserTest, CachesANameRefreshesItHourlyAndForgetsItOnReset) {
    EXPECT_EQ(m_parser.getHostIp("localhost"), 0U);
    m_parser.parseFlvHost("localhost", kStream);
    drain();
    EXPECT_EQ(m_parser.getHostIp("localhost"), kLoopbackIp);

    const u32 start = m_host.clock().now();
    // The ticks at 10 s and 3609 s, 3599 s apart, add no lookup; 3610 - 10 = 3600 brings the
    // second. Each pass checks the ticks before it, so the last is checked after the loop.
    for (const u32 seconds : {10, 3609, 3610}) {
        EXPECT_EQ(m_host.countLogLines("dns result.(localhost"), 1U);
        m_parser.onTimer(start + seconds * 1000);
        drain();
    }
    EXPECT_EQ(m_host.countLogLines("dns result.(localhost"), 2U);

    m_parser.resetDnsParser();
    EXPECT_EQ(m_parser.getHostIp("localhost"), 0U);
}

TEST_F(DnsParserTest, RetriesAFailedNameUntilItsStreamIsClosed) {
    m_parser.parseP2PHost("nowhere.invalid", kStream, 1);
    drain();
    m_parser.onTimer(m_host.clock().now());
    drain();
    // One failure from the request, one from the timer's retry, with the clock not moved on by the
    // test.
    EXPECT_EQ(m_host.countLogLines("gethostsBlock host to ip fail"), 2U);

    m_parser.removeStream(kStream);
    m_parser.onTimer(m_host.clock().now());
    drain();
    EXPECT_EQ(m_host.countLogLines("gethostsBlock host to ip fail"), 2U);
}

}  // namespace
}  // namespace VXMediaTrans
