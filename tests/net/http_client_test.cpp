#include <fstream>
#include <random>

#include <gmock/gmock.h>

#include "core/threads/transport_thread.h"
#include "foundation/system/address_utils.h"
#include "support/eventually.h"
#include "support/http_probe.h"
#include "support/nginx.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kDirectives[] = R"(
    # A filter hides the length, so that nginx sends chunks.
    location /chunked { try_files /body =404; ssi on; ssi_types *; }
    location /echo {
        return 200 "$request|$http_host|$http_authorization|$http_cookie|$http_user_agent";
    }
)";

class HttpClientTest : public testing::Test {
protected:
    void start(bool trusted = true) {
        if (trusted) {
            m_nginx.trustCertificate();
        }
        m_module.emplace();
        m_module->join();
        m_client.emplace(TransportThread::instance());
    }

    void TearDown() override {
        m_module->onTransportThread([this] { m_client.reset(); });
    }

    void open(const std::string& url) {
        m_module->onTransportThread([&] {
            m_client->closeAndReset();
            m_client->m_transcript.clear();
            m_client->m_events.clear();
            m_client->openTcpChannel(kLoopbackIp, {m_client->parseUrl(url).m_port});
        });
    }

    /// Only a TLS handshake needs the clock. It stops once connected, so nothing times out.
    std::string get(const std::string& url) {
        open(url);
        EXPECT_TRUE(eventually([this] {
            if (m_module->onTransportThread(
                    [this] { return m_client->isUseSSL() && !m_client->isChannelOpen(); })) {
                m_module->advance(kClockStepMs);
            }
            return m_client->m_events.size() != 0;
        }));
        return m_module->onTransportThread([this] { return m_client->m_transcript; });
    }

    static constexpr u32 kClockStepMs = 10;

    Nginx m_nginx{kDirectives};
    std::optional<RunningModule> m_module;
    std::optional<HttpProbe> m_client;
};

TEST_F(HttpClientTest, GetsCountedAndChunkedBodiesByteForByte) {
    std::string body(3'000'000, '\0');
    std::ranges::generate(body, std::minstd_rand(1));
    std::ofstream(m_nginx.file("body"), std::ios::binary) << body;
    start();

    for (const std::string server :
         {"http://localhost:8080", "https://localhost:8443", "https://127.0.0.1:8443"}) {
        for (const std::string path : {"/body", "/chunked"}) {
            EXPECT_TRUE(get(server + path) == "<200>" + body + "<end>") << server << path;
            EXPECT_EQ(m_client->hasContentLength(), path == "/body");
        }
    }
}

TEST_F(HttpClientTest, SendsTheCredentialsButDoesNotLogThem) {
    start();
    EXPECT_THAT(get("http://user:secret@localhost:8080/echo?token=secret"),
                HasSubstr("GET /echo?token=secret HTTP/1.1|localhost:8080|Basic dXNlcjpzZWNyZXQ=|"
                          "session=secret|VXSDK(Windows, 30000002)_APP("));
    EXPECT_EQ(m_module->host().countLogLines("HTTP SendRequest GET /echo"), 1U);
    EXPECT_EQ(m_module->host().countLogLines("secret"), 0U);
    EXPECT_EQ(m_module->host().countLogLines("dXNlcjpzZWNyZXQ"), 0U);
}

TEST_F(HttpClientTest, RefusesToSendALineEnd) {
    start();
    m_module->onTransportThread([this] {
        m_client->parseUrl("http://localhost/a");
        EXPECT_FALSE(m_client->buildRequest("a\r\nX-Forged: 1"));
        m_client->parseUrl("http://localhost/a HTTP/1.1\nX-Forged: 1");
        EXPECT_FALSE(m_client->buildRequest(""));
    });
}

TEST_F(HttpClientTest, RefusesAnUntrustedCertificate) {
    start(false);
    EXPECT_EQ(get("https://localhost:8443/echo"), "");
    EXPECT_THAT(m_client->m_events.all(), ElementsAre("disconnect"));
    EXPECT_GT(m_module->host().countLogLines("certificate verify failed"), 0U);
}

TEST_F(HttpClientTest, ChecksTheNameOfEachNewHost) {
    start();
    EXPECT_THAT(get("https://localhost:8443/echo"), HasSubstr("<200>"));
    EXPECT_EQ(get("https://other.example:8443/echo"), "");
    EXPECT_GT(m_module->host().countLogLines("certificate verify failed"), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
