#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <vxmediatrans/requests.h>

#include "foundation/byte_io.h"
#include "protocol/messages/audio_detect.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/audio_statics.h"
#include "support/arrived.h"
#include "support/audio_proxy.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kAudioProxyIp = 0x0200007F;
constexpr u32 kNearIp = 0x0300007F;
constexpr u32 kSilentIp = 0x0400007F;
constexpr u32 kStepMs = 100;

class AudioProbingTest : public testing::Test {
protected:
    /// Starts a module, in place of any earlier one, and has its video proxy open the audio links.
    void start(ProxySession::Role role = ProxySession::kAudience, const TestUser& user = {}) {
        // The session uses the module, so it goes first. Both must be gone before the proxies they
        // talk to are replaced.
        m_session.reset();
        m_module.reset();
        m_videoProxy.emplace();
        m_audioProxy.emplace(kAudioProxyIp);
        // Recording begins before the client can connect, so its login cannot be missed.
        auto& logins = proxy().record<PQVSLoginMediaProxy>();
        // The directory is set before init(), so that the module can find a verdict saved by an
        // earlier run.
        m_module.emplace(ModuleOptions{.m_beforeInit = [this](standin::Host& host) {
            host.m_dataDirectory = m_directory.path() + "/";
        }});
        m_session.emplace(*m_module, role, user);
        // A failed assertion returns from start() alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(m_session->logIn(*m_videoProxy));

        PQVSMediaForceReconnect order;
        order.m_proxies = {m_audioProxy->address()};
        m_videoProxy->send(*m_videoProxy->copyOfClients().at(0).tcp, order);
        const auto login = logins.waitFor([](const auto& each) { return each.peer.isTcp(); });
        ASSERT_TRUE(login);
        // Messages go to the client over this TCP connection; tell() dereferences it and so needs
        // a completed start().
        m_client = login->peer;
    }

    standin::MediaProxy& proxy() { return m_audioProxy->m_server; }

    void tell(u32 uri, const Marshallable& message) { proxy().send(*m_client, uri, message); }

    /// Three bytes of padding, a ping at each step, and a second for each proxy.
    void enableDetection() {
        PSetMediaParam settings;
        settings.m_params = {{4144, 1}, {4145, 3}, {4146, kStepMs}, {4147, 0}};
        tell(PSetMediaParam::kQvsUri, settings);
    }

    // Also serves to enable the detection. The answer shows that the client has handled the
    // messages sent before the request.
    PQVSDetectStartRes askForCache() {
        auto& answers = proxy().record<PQVSDetectStartRes>();
        enableDetection();
        tell(PDetectStart::kQvsUri, PDetectStart{});
        return arrived(answers.waitForFirst()).message;
    }

    // Advances one interval at a time, so that each ping gets a time stamp of its own.
    void step(u32 count = 1) {
        for (u32 i = 0; i < count; ++i) {
            m_module->advance(kStepMs);
        }
    }

    bool waitForLog(std::string_view text) { return m_module->host().waitForLog(text); }

    TempDir m_directory;
    std::optional<standin::MediaProxy> m_videoProxy;
    std::optional<AudioProxy> m_audioProxy;
    std::optional<LoadedModule> m_module;
    std::optional<ProxySession> m_session;
    std::optional<standin::Peer> m_client;
};

TEST_F(AudioProbingTest, ARoundReportsTheLossAndRoundTripOfEachProxy) {
    standin::MediaProxy near({.ip = kNearIp});
    standin::MediaProxy silent({.ip = kSilentIp});
    auto& pings = near.record<PQVSDetectPing>();
    ASSERT_NO_FATAL_FAILURE(start());
    auto& reports = proxy().record<PQVSDetectResultList>();
    const auto answer = [&](size_t index, u32 recvCount, u16 port) {
        ASSERT_TRUE(pings.waitForCount(index + 1));
        const auto [peer, ping] = pings.all()[index];
        PDetectPingRes pong;
        pong.m_maxSeq = ping.m_seq;
        pong.m_recvCount = recvCount;
        // The ping's own time stamp is sent back, so the round trip equals the time the clock has
        // moved since that ping.
        pong.m_stampc = ping.m_stamp;
        pong.m_port = port;
        near.send(peer, PDetectPingRes::kQvsUri, pong);
    };

    enableDetection();
    PQVSDetectList list;
    list.m_items = {{kNearIp, 7, {near.udpPort()}}, {kSilentIp, 8, {silent.udpPort()}}};
    tell(list.kUri, list);
    ASSERT_TRUE(waitForLog("recv detect list size:2"));
    step();
    // The answer to the first ping settles the port. The clock has not moved since the ping was
    // sent, so its round trip would be 0.
    answer(0, 0, near.udpPort());
    ASSERT_TRUE(waitForLog("set port:"));
    EXPECT_EQ(pings.all().at(0).message.m_padding, "abc");

    // Sends pings 1 to 4. Ping 1 is then three steps old and ping 3 one step old, giving round
    // trips of 300 and 100 ms.
    step(4);
    answer(1, 1, near.udpPort());  // After three steps.
    answer(3, 2, near.udpPort());  // After one; the ping between them was lost.
    answer(4, 9, 1);               // Another port does not count.
    answer(0, 0, 1);
    // This line belongs to the last answer sent, so waiting for it shows that the earlier ones
    // have been handled too.
    ASSERT_TRUE(waitForLog("set port[1] failed"));
    step(7);
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.all()[0].message.m_isFinal, 0);

    step(13);  // A second's pause, and a quarter of the timeout.
    ASSERT_TRUE(reports.waitForCount(2));
    const PQVSDetectResultList report = reports.all()[1].message;
    // One second at 100 ms per ping gives 10 pings. The round trip is (300 + 100) / 2 = 200;
    // counting the first answer's 0 as well would give 133. The silent proxy is still listed, with
    // zeros and its group id 8.
    const std::vector<DetectSortedItem> expected = {{10, 2, 2, 2, 200, 7, kNearIp},
                                                    {0, 0, 0, 0, 0, 8, kSilentIp}};
    EXPECT_EQ(report.m_isFinal, 1);
    // Comparing the packed bytes covers the order of the items and each field that is sent.
    EXPECT_EQ(packToString(report.m_results), packToString(expected));

    tell(PDetectSortedList::kQvsUri, PDetectSortedList{});
    EXPECT_TRUE(waitForLog("recv sorted list,but disabled"));
}

TEST_F(AudioProbingTest, TheVerdictSurvivesARestartUnlessItsFileIsDamaged) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(askForCache().m_cachedItems.empty());
    PDetectSortedList verdict;
    verdict.m_tm = 77;
    verdict.m_items = {{.m_groupId = 7, .m_proxyIp = kNearIp}, {.m_proxyIp = kSilentIp}};
    tell(PDetectSortedList::kQvsUri, verdict);
    // The verdict must be on disk before the restart below ends this module.
    ASSERT_TRUE(waitForLog("saveCache filename"));

    ASSERT_NO_FATAL_FAILURE(start());
    const PQVSDetectStartRes cached = askForCache();
    EXPECT_EQ(cached.m_tm, 77U);
    ASSERT_EQ(cached.m_cachedItems.size(), 2U);
    EXPECT_EQ(cached.m_cachedItems[0].m_ip, kNearIp);
    EXPECT_EQ(cached.m_cachedItems[0].m_groupId, 7U);

    const std::string path = m_directory.file("detect.dat");
    // A single missing byte discards the whole verdict: the time falls back to 0 and no item is
    // kept from the part that is intact.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    ASSERT_NO_FATAL_FAILURE(start());
    const PQVSDetectStartRes damaged = askForCache();
    EXPECT_EQ(damaged.m_tm, 0U);
    EXPECT_TRUE(damaged.m_cachedItems.empty());
}

TEST_F(AudioProbingTest, OnlyTheFirstKilobyteOfTheVerdictFileIsRead) {
    // 36 proxies fill the 1024 bytes that are read, so bytes after them go unseen; a 37th proxy
    // lies beyond them, and the verdict then fails to decode.
    struct Case {
        std::size_t proxies;
        std::size_t bytesAppended;
        std::size_t proxiesLoaded;
        const char* logLine;
    };
    const Case kCases[] = {{36, 8, 36, "loadCache filename"}, {37, 0, 0, "unmarshal failed"}};
    for (const Case& each : kCases) {
        ASSERT_NO_FATAL_FAILURE(start());
        askForCache();  // It enables the detection, which takes verdicts only then.
        PDetectSortedList verdict;
        verdict.m_tm = 77;
        verdict.m_items.assign(each.proxies, {.m_groupId = 7, .m_proxyIp = kNearIp});
        tell(PDetectSortedList::kQvsUri, verdict);
        ASSERT_TRUE(waitForLog("saveCache filename")) << each.proxies;
        // Appends to the file the module has just written. The temporary stream closes at the end
        // of the statement, so the bytes are in the file before the restart.
        std::ofstream(m_directory.file("detect.dat"), std::ios::app | std::ios::binary)
            << std::string(each.bytesAppended, 'x');

        ASSERT_NO_FATAL_FAILURE(start());
        // start() has replaced the module, so a matching line comes from loading the file in this
        // run.
        EXPECT_TRUE(waitForLog(each.logLine)) << each.proxies;
        EXPECT_EQ(askForCache().m_cachedItems.size(), each.proxiesLoaded) << each.proxies;
    }
}

TEST_F(AudioProbingTest, AListenerAnswersASpeakersMediaPing) {
    ASSERT_NO_FATAL_FAILURE(start(ProxySession::kPresenter));
    askForCache();  // Its answer shows that the audio link is up.
    auto& pings = proxy().record<PSdkToSdkPing>();
    // One frame may not be enough to bring out a ping, so frames are sent, two steps apart, until
    // one is recorded.
    ASSERT_TRUE(eventually([&] {
        AudioUploadDataRequest frame;
        const std::string bytes = "speech";
        frame.m_data = m_module->host().memory().copyOf(asBytes(bytes));
        frame.m_length = static_cast<u32>(bytes.size());
        frame.m_codecId = 1;
        frame.m_captureStamp = frame.m_encodeStamp = m_module->host().clock().now();
        frame.m_streamId = ProxySession::kStreamId;
        m_module->call(frame);
        step(2);
        return pings.size() > 0;
    }));
    // Copied, because the second start() replaces the proxy whose recorder holds it.
    PSdkToSdkPing ping = pings.all()[0].message;
    EXPECT_EQ(ping.m_uid, TestUser().m_uid);
    EXPECT_EQ(ping.m_seq, 1U);
    ASSERT_EQ(ping.m_hops.size(), 1U);

    constexpr u64 kListener = 2002;
    ASSERT_NO_FATAL_FAILURE(start(ProxySession::kAudience, {.m_uid = kListener}));
    auto& answers = proxy().record<PSdkToSdkPingRes>();
    PSdkToSdkPing echo = ping;
    // With the listener's own uid this looks like a ping it sent itself, which it must not answer.
    echo.m_uid = kListener;
    tell(echo.kUri, echo);
    tell(ping.kUri, PSdkToSdkPing{});
    // Two hops tell this ping from the echo, which has one. An answer to either earlier message
    // would arrive first and fail the checks below.
    ping.m_hops = {{0, 30}, {7, 999}};
    tell(ping.kUri, ping);

    // Neither its own ping nor one without hops is answered.
    const PSdkToSdkPingRes answer = arrived(answers.waitForFirst()).message;
    EXPECT_EQ(answer.m_uid, kListener);
    ASSERT_EQ(answer.m_hops.size(), 2U);
    // The earlier hop passes through unchanged, while the 999 in the last hop is replaced by the
    // listener's own measurement.
    EXPECT_EQ(answer.m_hops[0].m_value, 30U);
    EXPECT_EQ(answer.m_hops[1].m_uid, 7U);
    EXPECT_EQ(answer.m_hops[1].m_value, 0U);  // The listener's clock has not moved.
}

}  // namespace
}  // namespace VXMediaTrans
