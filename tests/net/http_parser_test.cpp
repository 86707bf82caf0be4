#include <gmock/gmock.h>

#include "support/attached_host.h"
#include "support/http_probe.h"

namespace VXMediaTrans {
namespace {

using testing::HasSubstr;
using testing::Not;

std::string parse(std::initializer_list<std::string_view> blocks) {
    HttpProbe client(nullptr);
    for (const std::string_view block : blocks) {
        client.onBinData(block);
    }
    return client.m_transcript;
}

std::string repeat(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

TEST(HttpParser, ReadsAResponseTheSameWhereverItIsCut) {
    const struct {
        std::string_view response;
        std::string_view transcript;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\n\n\rabc", "<200>\n\rabc<end>"},
        {"junk HTTP/1.0 404 Not Found\nContent-Length: 2\n\nab", "<404>ab<end>"},
        {"XHTTP 200\n\rA: b\n\r\n\rendless", "<200><end>endless"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "4;ext=1\r\nab\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n"
         "HTTP/1.1 206 Partial\r\nContent-Length: 1\r\n\r\nz",
         "<200>ab\r\n0123456789<end><206>z<end>"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2  \r\nab\r\n1 ;ext\r\nc\r\n0\r\n\r\n",
         "<200>abc<end>"},
    };
    for (const auto& [response, transcript] : cases) {
        EXPECT_EQ(parse({response}), transcript);
        for (std::size_t cut = 1; cut < response.size(); ++cut) {
            EXPECT_EQ(parse({response.substr(0, cut), response.substr(cut)}), transcript) << cut;
        }
        HttpProbe byteByByte(nullptr);
        for (const char& byte : response) {
            byteByByte.onBinData({&byte, 1});
        }
        EXPECT_EQ(byteByByte.m_transcript, transcript);
    }
}

/// Where the connection ends tells whether the body broke off: inside a chunked body before its
/// last chunk, or short of its length. A body that runs to the close of a plain TCP stream ends
/// there whole, since nothing tells a server that died from one that ended it.
TEST(HttpParser, TellsWhetherABodyBrokeOffWhereTheConnectionEnds) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string counted = status + "Content-Length: 4\r\n\r\n";
    const std::string chunked = status + "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        std::string received;
        bool isBrokenOff;
    } cases[] = {
        {status + "Content-Length: 4", false},  // no body has begun
        {counted + "abc", true},
        {counted + "abcd", false},
        {status + "Content-Length: 0\r\n\r\n", false},
        {status + "\r\nabc", false},
        {chunked + "4\r\nab", true},
        {chunked + "4\r\nabcd\r\n", true},
        {chunked + "4\r\nabcd\r\n0\r\n", false},  // the trailer holds no data
        {chunked + "4\r\nabcd\r\n0\r\n\r\n", false},
    };
    for (const auto& [received, isBrokenOff] : cases) {
        HttpProbe client(nullptr);
        client.onBinData(received);
        EXPECT_EQ(client.isBodyBrokenOff(), isBrokenOff) << received;
    }
}

TEST(HttpParser, GivesStatus700ForAnotherProtocol) {
    EXPECT_EQ(parse({"ICY 200 OK\r\n\r\nbody"}), "<700>");
}

TEST(HttpParser, ClosesAtEachLimitAndNotBefore) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = status + "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        std::string response;
        std::string_view transcript;
        std::string_view complaint;
    } cases[] = {
        {status + std::string(8191, 'a') + "\r\n\r\n", "<200><end>", ""},
        {status + std::string(8192, 'a') + "\r\n\r\n", "", "8192, connection closed 1"},
        {status + std::string(8192, 'a'), "", "8192, connection closed 2"},
        {status + repeat("A: b\r\n", 201) + "\r\n", "<200><end>", ""},
        {status + repeat("A: b\r\n", 202) + "\r\n", "", "exceeds builtin limit of 200"},
        {chunked + std::string(9000, '0') + "\r\n\r\n", "<200>", "chunk line too long"},
    };
    for (const auto& [response, transcript, complaint] : cases) {
        AttachedHost host;
        EXPECT_EQ(parse({response}), transcript);
        EXPECT_EQ(host.countLogLines("closeTcpChannel"), complaint.empty() ? 0U : 1U);
        EXPECT_TRUE(complaint.empty() || host.countLogLines(complaint) == 1) << complaint;
    }
}

TEST(HttpParser, DropsTheBodyOfARedirectThatIsFollowed) {
    HttpProbe client(nullptr);
    client.m_afterHeaders = [&] {
        if (client.getStatus() == 302) {
            const std::string location = client.getLocation();
            client.closeAndReset();
            client.parseUrl(location);
        }
    };
    client.onBinData("HTTP/1.1 302 Found\r\nLocation: https://b/x\r\n\r\n<html>\r\n</html>\r\n");
    client.onBinData("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");

    EXPECT_EQ(client.m_transcript, "<302><200>ok<end>");
    EXPECT_TRUE(client.isUseSSL());
}

TEST(HttpParser, KeepsTheHeadersThatReceiversUseAndShowsNoSecret) {
    HttpProbe client(nullptr);
    client.onBinData(
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 5000000000\r\n"
        "Content-Range: bytes 0-99/5000\r\nset-cookie: id=secret\r\n"
        "LOCATION: http://b:81/x?token=secret\r\n\r\n");

    EXPECT_EQ(client.getReason(), "Partial Content");
    EXPECT_EQ(client.getContentLength(), 5000000000U);
    EXPECT_EQ(client.getFileLength(), 5000U);
    EXPECT_EQ(client.getCookie(), "id=secret");
    EXPECT_EQ(client.getLocation(), "http://b:81/x?token=secret");
    EXPECT_THAT(client.getResponseHeader(), HasSubstr("Content-Range: bytes 0-99/5000\r\n"));
    EXPECT_THAT(client.getResponseHeader(), Not(HasSubstr("secret")));
}

TEST(HttpUrl, BothParsersFindHostPortAndPath) {
    const struct {
        const char* url;
        const char* host;
        u16 port;
        const char* path;
        bool tls;
    } cases[] = {
        {"http://a.example/live/a.flv?x=1", "a.example", 80, "/live/a.flv?x=1", false},
        {"https://u:p@a.example:8443/a.flv", "a.example", 8443, "/a.flv", true},
        {"https://10.0.0.1", "10.0.0.1", 443, "/", true},
        {"http://[::1]:8080/a.flv", "[::1]", 8080, "/a.flv", false},
        {"https://[2001:db8::1]/a.flv", "[2001:db8::1]", 443, "/a.flv", true},
        {"http://a.example:65535/a.flv", "a.example", 65535, "/a.flv", false},
        // A port beyond 16 bits names none, rather than the one of its low bits (4464).
        {"http://a.example:70000/a.flv", "a.example", 0, "/a.flv", false},
        {"", "", 80, "/", false},
    };
    HttpProbe client(nullptr);
    for (const auto& expected : cases) {
        for (const HttpUrl& url : {client.splitUrl(expected.url), client.parseUrl(expected.url)}) {
            EXPECT_EQ(url.m_host, expected.host);
            EXPECT_EQ(url.m_port, expected.port);
            EXPECT_EQ(url.m_path, expected.path);
        }
        EXPECT_EQ(client.isUseSSL(), expected.tls);
    }
}

}  // namespace
}  // namespace VXMediaTrans
