#include "p2p/p2p_manager.h"

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

// Peers and CDN proxies name a stream by its group id, of which the second number is only carried
// along; the messages go to the stream of lowest id that carries the rest.
TEST(P2PManagerTest, FindsTheLowestStreamThatCarriesAGroupsNameAndFirstNumber) {
    P2PManager streams;
    streams.saveStreamIdAndCdnGroupId(5, {"live", 1, 1});
    streams.saveStreamIdAndCdnGroupId(3, {"live", 1, 2});
    streams.saveStreamIdAndCdnGroupId(9, {"show", 1, 1});
    struct Case {
        CdnGroupId groupId;
        u64 streamId = 0;
    };
    const Case kCases[] = {
        {{"live", 1, 7}, 3}, {{"live", 2, 2}, 0}, {{"show", 1, 0}, 9},
        {{"Live", 1, 1}, 0}, {{"liv", 1, 1}, 0},  {{"", 1, 1}, 0},
    };
    for (const Case& lookup : kCases) {
        EXPECT_EQ(streams.getStreamIdByCdnGroupId(lookup.groupId), lookup.streamId)
            << lookup.groupId.toString();
    }

    streams.saveStreamIdAndCdnGroupId(3, {"other", 1, 2});
    EXPECT_EQ(streams.getStreamIdByCdnGroupId({"live", 1, 0}), 5U);
    streams.removeStream(5);
    EXPECT_EQ(streams.getStreamIdByCdnGroupId({"live", 1, 0}), 0U);
    EXPECT_EQ(streams.getStreamIdByCdnGroupId({"other", 1, 0}), 3U);
}

}  // namespace
}  // namespace VXMediaTrans
