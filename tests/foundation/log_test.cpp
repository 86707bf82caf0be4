#include "foundation/log.h"

#include <string>
#include <vector>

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

TEST(Log, NoEventCarriesALineEnd) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"not joined! return.\n", {"not joined! return."}},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", {"GET / HTTP/1.1", "Host: a"}},
        {"one\rtwo\n\nthree", {"one", "two", "three"}},
        {"\r\n", {""}},
    };
    for (const auto& [text, lines] : cases) {
        AttachedHost host;
        logMessage(kLogInfo, "%s", text);
        std::vector<std::string> texts;
        for (const std::string& line : host.log().all()) {
            EXPECT_THAT(line, MatchesRegex(R"(\[[0-9:]{8}\] .*)"));
            texts.push_back(line.substr(line.find(' ') + 1));
        }
        EXPECT_EQ(texts, lines) << testing::PrintToString(text);
    }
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
