/*
 * Checks pools that lend out reusable records through owning pointers and report to a monitor what
 * has not been deleted. A record is reset on its way back and either stays idle or is freed,
 * depending on the pool's limit. The pools and the monitor are shared by the whole process, so the
 * fixture creates the monitor before any pool and removes the pools first.
 */
#include "foundation/object_pool.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// The conditions are nested because a compiler without __has_feature could not parse its use
// within a single one.
#define VX_CHECKS_LEAKS 1
#endif
#endif

#include "core/mem_pools.h"
#include "foundation/mem_pool_monitor.h"
#include "foundation/text/string_builder.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

struct Item;

struct Link {
    PoolPtr<Item> m_next;  // of a type that is incomplete here
};

struct Label {
    std::string m_text;
};

// Label is the second base, so a pointer to it does not hold the address of the record. Returning
// a record through such a pointer must still find the whole Item.
struct Item : Link, Label {
    // Assigning an empty value also drops m_next, which sends the linked record back to the pool.
    void reset() { *this = {}; }
};

using ItemPool = ObjectPool<Item>;

/// Keeps the memory of its bytes for the next use, as the records of packets do.
struct Buffer {
    void reset() { m_bytes.clear(); }

    std::string m_bytes;
};

class ObjectPoolTest : public testing::Test {
protected:
    static constexpr u32 kTypeId = 7;

    ObjectPoolTest() { MemPoolMonitor::create(); }
    ~ObjectPoolTest() override {
        // The pools go before the monitor they report to. Tests may have destroyed their pool
        // already or never made one, so destroying has to work without a pool. The host is a
        // member and outlives this body.
        ItemPool::destroy();
        ObjectPool<Buffer>::destroy();
        MemPoolMonitor::destroy();
    }

    /// What the monitor reports now, without the time.
    std::string report() {
        // Older lines are dropped first, so each report stands alone. Lines are joined without a
        // separator, and a second leaking type would therefore break the comparison.
        m_host.log().clear();
        MemPoolMonitor::instance()->report();
        std::string lines;
        for (const std::string& line : m_host.log().all()) {
            lines += line.substr(line.find(' ') + 1);
        }
        return lines;
    }

    static std::vector<PoolPtr<Item>> acquireMany(std::size_t count) {
        std::vector<PoolPtr<Item>> items(count);
        std::ranges::generate(items, ItemPool::acquire);
        return items;
    }

    AttachedHost m_host;
};

TEST_F(ObjectPoolTest, TheRecordReturnedLastComesBackFirstAndReset) {
    ItemPool::create(kTypeId, 2, 4);
    PoolPtr<Item> item = ItemPool::acquire();
    const Item* address = item.get();
    item->m_text = "used";
    item->m_next = ItemPool::acquire();

    PoolPtr<Label> asBase = std::move(item);
    EXPECT_EQ(asBase->m_text, "used");
    asBase = nullptr;
    // Returning one record brought back two, as its reset released the linked one. That happened
    // before the record itself became idle, which is why it is on top for the next call.
    EXPECT_EQ(ItemPool::idleCount(), 2U);

    item = ItemPool::acquire();
    EXPECT_EQ(item.get(), address);
    EXPECT_EQ(item->m_text, "");
    EXPECT_FALSE(item->m_next);
}

TEST_F(ObjectPoolTest, GrowsWithoutBoundButKeepsOnlyItsMaximum) {
    // The second pair shows a ceiling of 2000 idle records, whatever larger maximum is asked for.
    // The monitor counts records in use and idle ones alike, so 200 made in advance grow to 2001.
    for (const auto& [maximum, kept] : {std::pair{600U, 600U}, {5000U, 2000U}}) {
        ItemPool::create(kTypeId, 200, maximum);
        EXPECT_EQ(report(), "memPoolMonitor no delete 7 200");
        auto items = acquireMany(2001);
        EXPECT_EQ(report(), "memPoolMonitor no delete 7 2001");
        items.clear();
        EXPECT_EQ(report(), "memPoolMonitor no delete 7 " + std::to_string(kept));
        ItemPool::destroy();
        EXPECT_EQ(report(), "");
    }
}

TEST_F(ObjectPoolTest, RecordsMayPrecedeAndOutliveThePool) {
    PoolPtr<Item> early = ItemPool::acquire();
    ItemPool::create(kTypeId, 0, 4);
    // This record was made without a pool, so its return frees it and adds nothing to the new
    // pool.
    early.reset();
    EXPECT_EQ(ItemPool::idleCount(), 0U);

    PoolPtr<Item> late = ItemPool::acquire();
    ItemPool::destroy();
    EXPECT_EQ(report(), "memPoolMonitor no delete 7 1");
    // The monitor counts the record until its holder lets go, even though its pool is gone.
    late.reset();
    EXPECT_EQ(report(), "");
}

TEST_F(ObjectPoolTest, ThreadsShareAPoolWithoutLosingRecords) {
    ItemPool::create(kTypeId, 8, 8);
    std::vector<std::jthread> threads;
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([] {
            for (int round = 0; round < 500; ++round) {
                // The temporary vector gives all five records back at the end of the statement.
                // Four threads can hold 20 at once, well above the 8 that the pool keeps.
                acquireMany(5).front()->m_text = "used";
            }
        });
    }
    // Destroying the threads joins them, so the count is taken after the last return. A lost
    // record would leave more than 8.
    threads.clear();
    EXPECT_EQ(report(), "memPoolMonitor no delete 7 8");
}

#ifdef VX_CHECKS_LEAKS
// The poison of an idle record hides its pointers from the leak checker.
TEST_F(ObjectPoolTest, IdleRecordsKeepNoMemoryThatTheLeakCheckerWouldMiss) {
    ObjectPool<Buffer>::create(kTypeId, 0, 4);
    {
        std::vector<PoolPtr<Buffer>> buffers(3);
        std::ranges::generate(buffers, ObjectPool<Buffer>::acquire);
        for (PoolPtr<Buffer>& buffer : buffers) {
            // A text of 1000 characters does not fit inside the string object, so each buffer owns
            // heap memory when it is returned.
            buffer->m_bytes.assign(1000, 'x');
        }
    }
    EXPECT_EQ(ObjectPool<Buffer>::idleCount(), 3U);
    // This check returns nonzero on a leak and lets the process go on, so the test can report it.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    EXPECT_EQ(ObjectPool<Buffer>::acquire()->m_bytes, "");
}
#endif

TEST_F(ObjectPoolTest, TheMonitorReportsMisuseAndRepairsNothing) {
    MemPoolMonitor& monitor = *MemPoolMonitor::instance();
    monitor.onCreate(3, 100);
    monitor.onCreate(4, 100);
    // Address 100 still belongs to type 3, because the second creation was only logged. This
    // deletion names the wrong type and removes nothing either, so one record of type 3 stays for
    // the later reports.
    monitor.onDelete(16, 100);
    monitor.onDelete(3, 101);
    // Only two of these five ticks lead to a report.
    for (const u32 tick : {0, 1, 99, 100, 200}) {
        checkMemPoolLeaks(tick);
    }
    EXPECT_EQ(m_host.countLogLines("double create 4 100"), 1U);
    EXPECT_EQ(m_host.countLogLines("wrong delete 16 100, pre 3"), 1U);
    EXPECT_EQ(m_host.countLogLines("double delete 3 101"), 1U);
    EXPECT_EQ(m_host.countLogLines("no delete 3 1"), 2U);
}

TEST(MemPools, GiveAllHostMemoryBack) {
    AttachedHost host;
    createAllMemPools();
    StringStreamPool::acquire()->appendString("used");
    // The first stream went back at the end of the statement before, and its text must not show up
    // in the next one.
    EXPECT_STREQ(StringStreamPool::acquire()->c_str(), "");
    EXPECT_EQ(host.memory().liveBlocks(), 200U);
    destroyAllMemPools();
    EXPECT_EQ(host.memory().liveBlocks(), 0U);
    EXPECT_EQ(host.countLogLines("memPoolMonitor"), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
