#include "foundation/log.h"

#include <gmock/gmock.h>

#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(Log, HandsTheLineToTheHostBehindTheTime) {
    AttachedHost host;
    auto& events = host.record<LogEvent>();

    logMessage(kLogWarning, "%s stream %llu", LogTag::kCall, 1ULL << 40);

    EXPECT_THAT(host.log().all(),
                ElementsAre(MatchesRegex(
                    R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] \[vxcall\] stream 1099511627776)")));
    EXPECT_EQ(events.all().at(0).m_level, kLogWarning);
}

TEST(Log, CutsALongLine) {
    AttachedHost host;
    logMessage(kLogInfo, "%s", std::string(20000, 'x').c_str());
    EXPECT_EQ(host.log().all().at(0).size(), 10243U);
}

TEST(Log, DropsLinesWhileNoHostIsAttached) {
    AttachedHost host;
    host::detach();
    logMessage(kLogInfo, "lost");
    EXPECT_EQ(host.log().size(), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
