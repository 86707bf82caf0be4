/*
 * Checks the text helpers: building, splitting, encoding, formatting and masking strings, and
 * writing log lines. Inputs are mostly small tables set against exact results, with the weight on
 * edges such as full buffers, empty texts, missing padding and malformed items. The cases that
 * need host memory or count log lines create an AttachedHost first, before the builder or the
 * calls that use it.
 */
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "foundation/text/base64_codec.h"
#include "foundation/text/masking.h"
#include "foundation/text/sdk_logger.h"
#include "foundation/text/string_builder.h"
#include "foundation/text/string_tokenizer.h"
#include "foundation/text/text_utils.h"
#include "foundation/text/time_text.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Pair;

TEST(StringBuilder, FormatsValuesAndCutsWhatDoesNotFit) {
    AttachedHost host;
    StringBuilder values;
    values.appendUint8(255).appendInt(-1).appendString(" ").appendFloat(1.5F).appendString(" ");
    EXPECT_STREQ(values.appendUint64(~0ULL).c_str(), "255-1 1.50 18446744073709551615");

    StringBuilder small(8);
    EXPECT_EQ(small.appendString("1234567").length(), 7U);
    // A builder of 8 holds 7 characters and a terminator. An append that does not fit takes the
    // length to 8, one more than the text, and the 9 then changes nothing.
    EXPECT_EQ(small.appendString("8").appendUint32(9).length(), 8U);
    EXPECT_STREQ(small.c_str(), "1234567");
    small.clear();
    EXPECT_TRUE(small.empty());
    EXPECT_STREQ(small.appendString("abcde").appendUint32(12345).c_str(), "abcde12");
}

TEST(StringBuilder, StaysEmptyWithoutHostMemory) {
    AttachedHost host;
    host.memory().setExhausted(true);
    StringBuilder builder;
    EXPECT_STREQ(builder.appendString("text").appendInt(1).c_str(), "");
    EXPECT_EQ(builder.length(), 0U);
}

TEST(SdkLogger, StampsAndCutsLinesForItsSink) {
    struct Sink : SdkLogSink {
        int onLogCallback(int level, const std::string& text) override {
            m_lines.emplace(level, text);
            return 0;
        }
        std::map<int, std::string> m_lines;
    } sink;
    SdkLogger logger;
    // No sink is set yet, so this line is dropped and just levels 1 and 3 arrive below.
    logger.warn("lost");
    logger.setSink(&sink);
    logger.error("%s", std::string(5000, 'x').c_str());
    logger.info("n=%d", 5);
    EXPECT_THAT(sink.m_lines, ElementsAre(Pair(1, testing::SizeIs(4095)),
                                          Pair(3, MatchesRegex(R"(\[..:..:..\] n=5)"))));
}

TEST(StringTokenizer, CutsHttpLines) {
    StringTokenizer status("HTTP/1.1 404 Not Found");
    EXPECT_EQ(status.nextToken(), "HTTP/1.1");
    EXPECT_EQ(status.nextLong(), 404);
    EXPECT_EQ(status.remainder(), "Not Found");

    StringTokenizer header("Host:  a:80", ":");
    EXPECT_EQ(header.nextToken(), "Host");
    EXPECT_EQ(header.remainder(), "a:80");

    // Neighbouring delimiters count as one, and past the end each call gives an empty token.
    StringTokenizer path("a//b/c", "/");
    for (const char* token : {"a", "b", "c", "", ""}) {
        EXPECT_EQ(path.nextToken(), token);
    }
    EXPECT_EQ(path.remainder(), "");
}

TEST(Base64, PadsAndBreaksLines) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xef\xbe", "/+++"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(Base64Codec::decode(text), bytes);
    }
    EXPECT_EQ(Base64Codec::decode("YWJj\r\nYQ==\r\n"), "abca");
    // Missing padding is accepted, so YQ still yields one byte. A single leftover character
    // carries just 6 bits and yields none.
    EXPECT_EQ(Base64Codec::decode("YWJjYQ"), "abca");
    EXPECT_EQ(Base64Codec::decode("YWJjY"), "abc");
    // 57 bytes fill a line of 76 characters with no break after it; the 58th byte starts a new
    // line.
    EXPECT_EQ(Base64Codec::encode(std::string(57, '\0'), true), std::string(76, 'A'));
    EXPECT_EQ(Base64Codec::encode(std::string(58, '\0'), true), std::string(76, 'A') + "\nAA==");
}

TEST(TextUtils, SplitsComparesAndCopies) {
    // An empty piece is kept at the front and in the middle but dropped at the end.
    EXPECT_THAT(splitString("a,,b,", ","), ElementsAre("a", "", "b"));
    EXPECT_THAT(splitString("::a", "::"), ElementsAre("", "a"));
    EXPECT_THAT(splitString("ab", ""), ElementsAre("ab"));
    EXPECT_THAT(splitString("", ","), IsEmpty());

    EXPECT_EQ(toLowerAscii("AZ[\xc4z"), "az[\xc4z");
    EXPECT_TRUE(lessNoCase("a", "B"));
    // Names that differ in case alone must not be less than each other, or an ordered map would
    // hold both.
    EXPECT_FALSE(lessNoCase("HOST", "host"));
    EXPECT_TRUE(equalsNoCase("HOST", "host"));
    EXPECT_EQ(hexStringToInt("1fF"), 0x1ff);

    char buffer[4];
    // Both this call and copyString() return the full length of 5 although less is written:
    // "1_2_3" is cut to three characters and a terminator, "hello" with a size of 3 to two.
    EXPECT_EQ(
        formatString(buffer, sizeof(buffer), "%s", packedKeyToString(packKey3(1, 2, 3)).c_str()),
        5);
    EXPECT_STREQ(buffer, "1_2");
    EXPECT_EQ(copyString(buffer, "hello", 3), 5);
    EXPECT_STREQ(buffer, "he");

    // Each number takes four bytes, low byte first, so 0x200 becomes 00 02 00 00. The length 12 is
    // given because the bytes contain zeros. Eleven bytes are no whole key and give an empty text.
    EXPECT_EQ(packKey3(1, 0x200, 0x3000000), std::string("\1\0\0\0\0\2\0\0\0\0\0\3", 12));
    EXPECT_EQ(packedKeyToString("eleven byte"), "");
}

TEST(TextUtils, ParsesOnlyWholeIdValuePairs) {
    const struct {
        const char* m_text;
        int m_result;
        std::map<u64, u32> m_values;
    } cases[] = {
        {"5_60,7_70", 2, {{5, 60}, {7, 70}}},
        {"5_60,5_61,", 1, {{5, 61}}},
        {"5_60,x,7_70", 0, {{5, 60}}},
        {"5_60,x", 1, {{5, 60}}},
        {"5_60,x_y", 1, {{5, 60}}},
        {"5_,7_70", 0, {}},
        {"18446744073709551615_1", 1, {{~0ULL, 1}}},
        {"", 0, {}},
    };
    // The result is the number of ids stored, so 5_60,5_61 gives 1 and the later value wins. A
    // malformed item with another behind it ends the parse with 0, though earlier pairs stay in
    // the map; as the last item it is passed over and the count stands.
    for (const auto& row : cases) {
        std::map<u64, u32> values;
        EXPECT_EQ(parseCommaList(row.m_text, values), row.m_result) << row.m_text;
        EXPECT_EQ(values, row.m_values) << row.m_text;
    }
}

TEST(TextUtils, HexDumpReturnsAllButLogsABoundedNumberOfLines) {
    AttachedHost host;
    EXPECT_EQ(hexDump("short", "\x0a\xff\x01", 3), "0A FF 01 ");
    EXPECT_EQ(hexDump("empty", nullptr, 0), "");
    // Each byte takes three characters, so 5000 * 3 = 15000 are returned, while the log stops at
    // 120 lines.
    EXPECT_EQ(hexDump("long", std::string(5000, 'x').data(), 5000).size(), 15000U);
    EXPECT_EQ(host.countLogLines("short: 0A FF 01 "), 1U);
    EXPECT_EQ(host.countLogLines("empty: "), 1U);
    EXPECT_EQ(host.countLogLines("long: "), 120U);
}

TEST(TimeText, ParsesLocalTimeAndRefusesShortTexts) {
    // Turning the result back into local time makes the check hold in whatever time zone the test
    // runs.
    const std::time_t parsed = parseDateTime("2024-07-09 08:05:07");
    std::tm local{};
    localtime_r(&parsed, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%F %T", &local);
    EXPECT_STREQ(text, "2024-07-09 08:05:07");
    EXPECT_EQ(parseDateTime(""), -1);
    EXPECT_EQ(parseDateTime("2024-07-09 08:05:0"), -1);

    EXPECT_THAT(timeString(), MatchesRegex(R"(2...-..-.. ..:..:[0-9]{1,2}\.[0-9]{1,3})"));
    EXPECT_THAT(dateTimeTag(), MatchesRegex(R"(\[../../..:..:..:..\])"));
}

TEST(Masking, LeavesNoCredentialInAText) {
    EXPECT_EQ(maskSecret("hunter2"), "***(7)");
    EXPECT_EQ(maskSecret(""), "");
    // The user part runs to the last @ before the path, so a password containing @ is covered
    // whole, and the query is dropped completely.
    EXPECT_EQ(maskUrl("http://me:p@ss@cdn:80/a.flv?sign=x&c2VjcmV0==&bare"),
              "http://***@cdn:80/a.flv");
    EXPECT_EQ(maskUrl("/a.flv?next=http://b/c"), "/a.flv");
    EXPECT_EQ(maskUrl("http://cdn/a.flv"), "http://cdn/a.flv");
    // The last path segment is masked. The slash inside the query must not be taken for a path
    // separator, and a closing slash must not leave the key in view.
    EXPECT_EQ(maskPublishUrl("rtmp://cdn/live/key?t=a/b"), "rtmp://cdn/live/***");
    EXPECT_EQ(maskPublishUrl("rtmp://cdn/live/key/"), "rtmp://cdn/live/***");
    EXPECT_EQ(maskPublishUrl("rtmp://cdn"), "rtmp://cdn");
    EXPECT_EQ(maskPublishUrl("key"), "***");
}

TEST(Masking, LeavesQueriesAndCookiesOutOfAReport) {
    // A cookie goes with its name, its value up to the next blank and that one blank, which is why
    // the \r of a header line disappears and its \n stays. The name matches in upper or lower
    // case. A question mark followed by a space starts no query.
    const std::pair<const char*, const char*> kCases[] = {
        {"status 403 url http://cdn/a.slice?baseIndex=5&wsRange=0-2 cookie ***(8) rtt 3",
         "status 403 url http://cdn/a.slice rtt 3"},
        {"Header HTTP/1.1 302 No\r\nSet-Cookie: sid=hush; Path=/\r\nLocation: "
         "/b.flv?token=t\r\n\r\n",
         "Header HTTP/1.1 302 No\r\nPath=/\r\nLocation: /b.flv\r\n\r\n"},
        {"Cookie: hush", ""},
        {"HTTP/1.1 403 No\r\nset-cookie: sid=hush\r\nSET-COOKIE: k=hush\r\n",
         "HTTP/1.1 403 No\r\n\n\n"},
        {"who? what? streamName room-5", "who? what? streamName room-5"},
        {"", ""},
    };
    for (const auto& [text, shown] : kCases) {
        EXPECT_EQ(reportableText(text), shown) << text;
    }
}

}  // namespace
}  // namespace VXMediaTrans
