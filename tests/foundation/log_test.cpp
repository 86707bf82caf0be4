/*
 * Checks how a formatted message becomes one timed line in the attached host's log and an event
 * with its level. Each test attaches its own host, so the log holds only lines of that test or
 * case.
 */
#include "foundation/log.h"

#include <string>

#include <gmock/gmock.h>

#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(Log, HandsTheLineToTheHostBehindTheTime) {
    AttachedHost host;
    auto& events = host.record<LogEvent>();

    // The number needs more than 32 bits, so an argument read too narrowly would show in the text.
    logMessage(kLogWarning, "%s stream %llu", LogTag::kCall, 1ULL << 40);

    EXPECT_THAT(host.log().all(),
                ElementsAre(MatchesRegex(
                    R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] \[vxcall\] stream 1099511627776)")));
    EXPECT_EQ(events.all().at(0).m_level, kLogWarning);
}

TEST(Log, NoEventCarriesALineEnd) {
    // A text of several lines stays one event, or another thread's line could come between them.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"not joined! return.\n", "not joined! return."},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1 Host: a"},
        {"\r\none\rtwo\n\nthree", "one two three"},
        {"\r\n", ""},
    };
    for (const auto& [text, expected] : cases) {
        AttachedHost host;
        logMessage(kLogInfo, "%s", text);
        ASSERT_EQ(host.log().all().size(), 1U) << testing::PrintToString(text);
        const std::string line = host.log().all().at(0);
        EXPECT_THAT(line, MatchesRegex(R"(\[[0-9:]{8}\] .*)"));
        // The expected text starts after the first space, which ends the time. A run of line ends
        // becomes one space, and those at either edge vanish, so a text of nothing else leaves an
        // empty line.
        EXPECT_EQ(line.substr(line.find(' ') + 1), expected) << testing::PrintToString(text);
    }
}

TEST(Log, CutsALongLine) {
    AttachedHost host;
    logMessage(kLogInfo, "%s", std::string(20000, 'x').c_str());
    // The limit covers the whole line: 11 characters of time and space, then 10232 of the text.
    EXPECT_EQ(host.log().all().at(0).size(), 10243U);
}

TEST(Log, DropsLinesWhileNoHostIsAttached) {
    AttachedHost host;
    // The host object outlives its detachment, so its log can still be examined.
    host::detach();
    logMessage(kLogInfo, "lost");
    EXPECT_EQ(host.log().size(), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
