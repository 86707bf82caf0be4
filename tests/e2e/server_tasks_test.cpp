// Cloud tasks and dialing tests, through the shared library against the stand-in proxy.

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "protocol/messages/dialing.h"
#include "protocol/messages/server_task.h"
#include "protocol/wire/packet_writer.h"
#include "support/arrived.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {
namespace {

using standin::Peer;
using testing::Contains;
using testing::IsSupersetOf;
using testing::Pair;

class CloudTaskTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_session.logIn(m_proxy)); }

    // Returns once the proxy holds a message with this version, so that answer() has a peer to
    // reply to. It matches on the version rather than on a count, because repeats of earlier
    // messages may arrive too. A failed ASSERT here leaves only this helper, not the calling test.
    void request(u32 version, std::map<std::string, std::string> params) {
        CloudStreamTaskRequest request;
        request.m_version = version;
        request.m_streamName = "mix";
        request.m_params = std::move(params);
        m_module.call(request);
        ASSERT_TRUE(m_sent.waitFor([=](auto& sent) { return sent.message.m_version == version; }));
    }

    // Replies to the sender of the latest recorded message, so at least one request must have
    // arrived. The version is free, which lets a test send stale or duplicate answers.
    void answer(u32 version) {
        PCloudStreamTaskModifyRes message;
        message.m_streamName = "mix";
        message.m_version = version;
        message.m_params = {{"state", "running"}};
        m_proxy.send(m_sent.all().back().peer, message);
    }

    // The order of these members matters: the recordings refer to the proxy and the module, and
    // the session uses the module, so each is built after what it needs and destroyed before it.
    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<PCloudStreamTaskModify>>& m_sent =
        m_proxy.record<PCloudStreamTaskModify>();
    LoadedModule m_module;
    standin::Recording<CloudTaskEvent>& m_events = m_module.host().record<CloudTaskEvent>();
    ProxySession m_session{m_module, ProxySession::kPresenter};
};

TEST_F(CloudTaskTest, IsRepeatedAndEachCurrentVersionIsAnsweredOnce) {
    request(1, {{"layout", "a"}});
    request(2, {{"layout", "b"}});
    m_module.advanceSeconds(6);
    // Two requests account for two messages, so the third is a repeat. It must carry the
    // parameters of version 2, which replaced version 1.
    ASSERT_TRUE(m_sent.waitForCount(3));
    EXPECT_THAT(m_sent.all().back().message.m_params, Contains(Pair("layout", "b")));

    // Version 1 is stale by now, the first 2 is current and the second 2 is a duplicate: three
    // answers, one event.
    for (const u32 version : {1, 2, 2}) {
        answer(version);
    }
    ASSERT_TRUE(m_events.waitForCount(1));
    request(3, {});
    answer(3);
    answer(3);
    ASSERT_TRUE(m_module.host().waitForLog("onCloudStreamTaskModifyRes error, streamName mix"));

    const auto events = m_events.all();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].m_version, 2U);
    EXPECT_EQ(events[0].m_resCode, CloudTaskEvent::kAnswered);
    EXPECT_THAT(events[0].m_resJson, Contains(Pair("state", "running")));
    EXPECT_EQ(events[1].m_version, 3U);
}

TEST_F(CloudTaskTest, TwoMinutesOfSilenceAreToldOnce) {
    request(1, {{"layout", "a"}});
    m_module.advanceSeconds(119);
    EXPECT_EQ(m_events.size(), 0U);
    // This makes 124 s in all, past the limit of 120 s. The count is read without waiting, so the
    // event must be out when advanceSeconds returns.
    m_module.advanceSeconds(5);
    ASSERT_EQ(m_events.size(), 1U);
    EXPECT_EQ(m_events.all()[0].m_resCode, CloudTaskEvent::kTimedOut);
}

class DialingTest : public testing::Test {
protected:
    // The item is spliced in after a comma, so it must hold at least one key with its value and no
    // enclosing braces. The 7 is no object: the event behind it must still be read.
    void start(const std::string& item, const std::string& endTime = "2037-01-01 00:00:00") {
        SetDynamicConfigsRequest request;
        request.m_params["AutomatedTestConfig"] =
            R"({"task_id": "t", "start_time": "2020-01-01 00:00:00", "end_time": ")" + endTime +
            R"(", "events": [7, {"type": "get_vp", "target": "1", )" + item + "}]}";
        m_module.call(request);
    }

    // The id is copied from the module's first request, so that the answer matches it. The
    // marshalled list enters through a module call, not over the proxy's socket.
    void answerWithTheProxy() {
        PDialingTestGetVPRes answer;
        answer.m_requestId = arrived(m_requests.waitForFirst()).m_requestId;
        answer.m_proxies = {m_proxy.address()};
        answer.m_token = "secret-token";
        DialingProxyListRequest request;
        marshalToString(answer, answer.kUri, request.m_data);
        m_module.call(request);
    }

    ReportEvent waitForReport(const std::string& actType) {
        // The predicate takes its report by value because operator[] may insert a missing key.
        return arrived(m_reports.waitFor(
            [&](ReportEvent report) { return report.m_dimensions["act_type"] == actType; }));
    }

    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<PDialingTestUdpPing>>& m_pings =
        m_proxy.record<PDialingTestUdpPing>();
    LoadedModule m_module;
    standin::Host& m_host = m_module.host();
    standin::Recording<DialingGetVpEvent>& m_requests = m_host.record<DialingGetVpEvent>();
    standin::Recording<ReportEvent>& m_reports = m_host.record<ReportEvent>();
};

TEST_F(DialingTest, ReportsTheLossAndTheRoundTripsOfItsPings) {
    // The fill size of 5000 is above what a ping carries: the filler is expected to be cut to 1000
    // bytes.
    start(R"("ping": "true", "times": 1, "count": 4, "fillsize": 5000, "pingInterval": 5)");
    answerWithTheProxy();
    EXPECT_THAT(waitForReport("dialing_getvp").m_values,
                IsSupersetOf({Pair("value", 1), Pair("value1", 1), Pair("value2", 1)}));

    // The first three are answered after 10, 20 and 60 ms; the last is lost.
    std::size_t answered = 0;
    for (const u32 rttMs : {10, 20, 60}) {
        ASSERT_TRUE(m_pings.waitForCount(answered + 1));
        const auto ping = m_pings.all().at(answered++);
        EXPECT_EQ(ping.message.m_token, "secret-token");
        EXPECT_EQ(ping.message.m_filler.size(), 1000U);

        // Each step is longer than the ping interval of 5 ms, so the next ping leaves at the new
        // time. Ping 2 leaves at 10 ms and is answered at 30 ms, a round trip of 20 ms.
        m_host.clock().advance(rttMs);
        ASSERT_TRUE(m_pings.waitForCount(answered + 1));
        PDialingTestUdpPingRes answer;
        answer.m_requestId = ping.message.m_requestId;
        answer.m_answerMark = 1;
        m_proxy.send(ping.peer, answer);
        // The module's complaint about a duplicate shows that it has read the answer.
        m_proxy.send(ping.peer, answer);
        ASSERT_TRUE(eventually([&] { return m_host.countLogLines("revc res again") == answered; }));
    }
    // Nothing answers the fourth ping, so only time can end the wait for it.
    m_host.clock().advance(5000);

    // One ping of four is lost: 1 / 4 * 10000 = 2500. The longest trip is 60 and the shortest 10;
    // the mean covers only the answered pings, (10 + 20 + 60) / 3 = 30. Four were sent and three
    // answered.
    EXPECT_THAT(waitForReport("dialing_udp_ping").m_values,
                IsSupersetOf({Pair("value", 2500), Pair("value1", 60), Pair("value2", 10),
                              Pair("value3", 30), Pair("value4", 4), Pair("value5", 3)}));
    EXPECT_TRUE(m_host.waitForLog("resetWakeUpEvent"));
    EXPECT_EQ(m_host.countLogLines("secret-token"), 0U);
}

TEST_F(DialingTest, AsksFiveTimesAndThenReportsThatNoListCame) {
    start(R"("vp_num": 3)");
    for (std::size_t asked = 1; asked <= 5; ++asked) {
        ASSERT_TRUE(m_requests.waitForCount(asked));
        // Each step passes the wait for one list; the fifth lets the module give up instead of
        // asking again.
        m_host.clock().advance(5001);
    }
    EXPECT_THAT(waitForReport("dialing_getvp").m_values,
                IsSupersetOf({Pair("value", 0), Pair("value1", 5), Pair("value2", 0)}));
    ASSERT_TRUE(m_host.waitForLog("resetWakeUpEvent"));
    EXPECT_EQ(m_requests.size(), 5U);
    EXPECT_EQ(m_requests.all()[0].m_proxyCount, 3);
}

TEST_F(DialingTest, DoesNothingOutsideItsWindow) {
    for (const char* endTime : {"2021-01-01 00:00:00", ""}) {
        // Without this, the line logged for the first end time would satisfy the wait for the
        // second.
        m_host.log().clear();
        start(R"("vp_num": 1)", endTime);
        ASSERT_TRUE(m_host.waitForLog("resetWakeUpEvent"));
    }
    EXPECT_EQ(m_requests.size(), 0U);
}

TEST_F(DialingTest, RefusesASecondTestAndEndsWithTheModule) {
    // The huge count keeps the first test running while the second is refused, and the negative
    // fill size must give an empty filler.
    const std::string endless =
        R"("ping": "true", "times": 9, "count": 2000000000, "fillsize": -1)";
    start(endless);
    answerWithTheProxy();
    EXPECT_EQ(arrived(m_pings.waitForFirst()).message.m_filler, "");
    start(endless);
    EXPECT_EQ(m_host.countLogLines("must wait last test finish"), 1U);

    // The test is still pinging here, so uninit has to end it, and the release must be logged
    // before it returns.
    m_module.uninit();
    EXPECT_EQ(m_host.countLogLines("DialingTestLinks release"), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
