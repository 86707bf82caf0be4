/*
 * Checks the proxy cache against its file, vpCache, in both directions: what a set call writes
 * byte by byte, and what a new cache reads from good, incomplete and cut files. The tests share
 * one temporary directory, through which one cache object passes its records to the next.
 */
#include "video/link/video_proxy_cache.h"

#include <gmock/gmock.h>

#include "foundation/system/directory_utils.h"
#include "protocol/wire/pack.h"
#include "support/attached_host.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class VideoProxyCacheTest : public testing::Test {
protected:
    void writeFile(const std::string& content) {
        ASSERT_TRUE(DirectoryUtils::writeFile(m_dir.file("vpCache"), content, true, true));
    }

    // Builds a new cache on the same directory, so the result shows what reached the file, not
    // what another object holds in memory.
    std::vector<u32> ipsOfNextRun() const {
        std::vector<u32> ips;
        for (const CacheIpInfo& record : VideoProxyCache(m_dir.path()).getCacheIpInfos()) {
            ips.push_back(record.m_ip);
        }
        return ips;
    }

    // This start time appears in the expected file as the bytes 05 04 03 02 01, padded to eight.
    AttachedHost m_host{0x0102030405};
    TempDir m_dir;
};

TEST_F(VideoProxyCacheTest, WritesTheFileFormat) {
    VideoProxyCache(m_dir.file("new/folder")).setCacheIpInfo(0x0100007f, {443, 80}, {4000});

    std::string content;
    ASSERT_TRUE(DirectoryUtils::readFile(m_dir.file("new/folder/vpCache"), content, 100));
    // The s suffix keeps the zero bytes, at the first of which a plain C string would end. Numbers
    // are little-endian, and ports 443, 80 are stored in ascending order.
    EXPECT_EQ(content,
              "\x01\x00\x00\x00"                  // one record
              "\x7f\x00\x00\x01"                  // 127.0.0.1
              "\x05\x04\x03\x02\x01\x00\x00\x00"  // time
              "\x02\x00\x00\x00\x50\x00\xbb\x01"  // TCP 80, 443
              "\x01\x00\x00\x00\xa0\x0f"s);       // UDP 4000
}

TEST_F(VideoProxyCacheTest, AFourthProxyPushesOutTheFirstEvenIfRefreshed) {
    VideoProxyCache cache(m_dir.path());
    for (const u32 ip : {1, 2, 3}) {
        cache.setCacheIpInfo(ip, {80}, {81});
    }
    // A refresh replaces the ports but keeps the record's place, so proxy 1 is still the first to
    // go when the fourth arrives.
    cache.setCacheIpInfo(1, {90}, {91});
    EXPECT_THAT(ipsOfNextRun(), ElementsAre(1, 2, 3));
    EXPECT_THAT(cache.getCacheIpInfos().front().m_tcpPorts, ElementsAre(90));

    cache.setCacheIpInfo(4, {80}, {81});
    EXPECT_THAT(ipsOfNextRun(), ElementsAre(2, 3, 4));
}

TEST_F(VideoProxyCacheTest, IncompleteRecordsAreNeitherWrittenNorRead) {
    VideoProxyCache cache(m_dir.path());
    cache.setCacheIpInfo(0, {80}, {81});
    cache.setCacheIpInfo(1, {80}, {});
    EXPECT_FALSE(DirectoryUtils::exists(m_dir.file("vpCache")));

    // The first record has address 0 and the last has no TCP ports; dropping them must not lose
    // the good one between them.
    writeFile(
        packToString(VxCacheIpInfoSet{{0, 1, {80}, {81}}, {2, 1, {80}, {81}}, {3, 1, {}, {81}}}));
    EXPECT_THAT(ipsOfNextRun(), ElementsAre(2));
}

TEST_F(VideoProxyCacheTest, AFileCutAnywhereIsAnEmptyCache) {
    const std::string whole =
        packToString(VxCacheIpInfoSet{{1, 1, {80}, {81}}, {2, 1, {80}, {81}}});
    // The whole length is left out. A cut inside the second record must give nothing, not the
    // first record alone.
    for (size_t length = 0; length < whole.size(); ++length) {
        writeFile(whole.substr(0, length));
        EXPECT_THAT(ipsOfNextRun(), IsEmpty()) << length;
    }
}

TEST_F(VideoProxyCacheTest, StaysEmptyWithoutADirectory) {
    writeFile("a file, so nothing can be made below it");
    VideoProxyCache cache(m_dir.file("vpCache/below"));
    cache.setCacheIpInfo(1, {80}, {81});
    EXPECT_THAT(cache.getCacheIpInfos(), IsEmpty());
    EXPECT_EQ(m_host.countLogLines("checkCacheDir fail"), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
