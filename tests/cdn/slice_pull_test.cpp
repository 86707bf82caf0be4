// The two HTTP pulls of a P2P stream against the stand-in CDN, on a clock that the tests move.

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/slice.h"
#include "support/arrived.h"
#include "support/eventually.h"
#include "support/p2p_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using p2p_session::kStreamId;
using standin::CdnRequest;
using standin::SliceCdn;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Status = FlvStatusEvent;

// There is no Content-Length, so the body stays open and slices, rubbish or silence may follow.
// "hush" marks what must not show in a log line or a report; `TearDown` searches for it after each
// test.
const std::string kAccepted = "HTTP/1.1 200 OK\r\nSet-Cookie: hush\r\n\r\n";

// The length is taken from `body`: `refusal(403)` announces 0 bytes and is whole by itself, while
// a copy that is cut short still announces the body that it lacks.
std::string refusal(u32 code, const std::string& body = "") {
    return "HTTP/1.1 " + std::to_string(code) +
           " No\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Opens a stream through a running module, scripts the CDN's next answers and checks what the host
// records. The module works on threads of its own, so a test waits for a status, a log line or a
// request before it builds on it.
class SlicePullTest : public testing::Test {
protected:
    void SetUp() override { m_module.join(); }

    void TearDown() override {
        // Comes before the checks, so that what the module logs and reports on its way out is
        // searched too.
        m_module.uninit();
        EXPECT_EQ(m_host.countLogLines("hush"), 0U);
        for (const ReportEvent& report : m_reports.all()) {
            EXPECT_THAT(testing::PrintToString(report.m_dimensions), Not(HasSubstr("hush")));
        }
    }

    void open(std::vector<std::string> answers = {}) {
        // A wait would otherwise be met by a status of the stream opened before, and `request(0)`
        // would be one of its requests.
        m_statuses.clear();
        m_cdn.requests().clear();
        // Queued before the stream opens, as its first request may reach the CDN at once.
        m_cdn.answerNextWith(std::move(answers));
        p2p_session::openStream(m_module, m_cdn.baseUrl());
    }

    /// Returns when the link for single slices is up and the CDN has had the long pull's request,
    /// so that the requests a test counts from then on are range pulls alone.
    void openAndPlay() {
        open();
        waitForConnect(0);
        ASSERT_TRUE(m_cdn.requests().waitForCount(1));
    }

    /// Waits until the link for single slices has connected and has timed its connect, which it
    /// does on the transport thread after it logs: the clock must not move before then.
    void waitForConnect(u32 reqId) {
        ASSERT_TRUE(m_host.waitForLog("onConnect m_reqId " + std::to_string(reqId) + " ConnId"));
        m_module.flush();
    }

    /// After the refusal of the first range pull the link opens again, at most once in 3 s:
    /// moves the clock until it does, and returns once it is connected. A connect that the clock
    /// moves across counts as slow, and that fault would take the place of the one under test.
    void reconnectAfterTheFirstPull() {
        const std::string reopened =
            "openLink ip 127.0.0.1, port " + std::to_string(m_cdn.tcpPort()) + " m_reqId 1";
        // Looks for the log line before each step: once the link has begun to open, the clock
        // stays where it is and the connect takes no time on it. Steps of 200 ms overshoot the 3 s
        // by little.
        ASSERT_TRUE(eventually([&] {
            if (m_host.countLogLines(reopened) != 0) {
                return true;
            }
            m_module.advance(200);
            m_cdn.catchUp();
            return false;
        }));
        waitForConnect(1);
    }

    /// The HTTP code that comes with the status.
    i32 waitForStatus(u32 status) {
        // Statuses that differ are passed over, so a refusal and the connect that follows it can
        // be waited for in turn.
        return arrived(m_statuses.waitFor([=](const Status& s) { return s.m_status == status; }))
            .m_httpCode;
    }

    CdnRequest request(std::size_t index) {
        // A test that returns a value cannot use ASSERT here; if the request never came, `at`
        // throws instead of reading past the end. Indexes count from the last clearing, and after
        // `openAndPlay` index 0 is the long pull.
        EXPECT_TRUE(m_cdn.requests().waitForCount(index + 1));
        return m_cdn.requests().all().at(index);
    }

    /// Pulls slices by their distances from the CDN's first.
    void pull(std::initializer_list<u64> offsets) {
        std::set<u64> seqs;
        for (const u64 offset : offsets) {
            seqs.insert(SliceCdn::kFirstSeq + offset);
        }
        p2p::manager().pullSlices(kStreamId, seqs);
    }

    // Must stay the first member: the host, its recordings and the CDN's clock are all taken from
    // it, and members are initialised in the order of their declaration.
    RunningModule m_module;
    standin::Host& m_host = m_module.host();
    // Recording begins while the fixture is built, before `SetUp` joins, so that no early event is
    // missed.
    standin::Recording<Status>& m_statuses = m_host.record<Status>();
    standin::Recording<ReportEvent>& m_reports = m_host.record<ReportEvent>();
    SliceCdn m_cdn{m_host.clock(), standin::programme::Kind::kMedia, kStreamId};
};

TEST_F(SlicePullTest, TellsTheHostHowTheLongPullFares) {
    const struct {
        std::string answer;
        u32 status;
        i32 httpCode;
    } kCases[] = {
        {kAccepted, Status::kP2pConnected, 200},
        {refusal(403), Status::kP2pForbidden, 403},
        {refusal(400), Status::kP2pBadRequest, 400},
        {refusal(405), Status::kP2pBadRequest, 405},
        {refusal(500), Status::kP2pServerError, 500},
        {kAccepted + std::string(20, '\xff'), Status::kP2pDisconnected, Status::kInterrupted},
        {kAccepted + standin::programme::makeSlice(9, P2PCdnVideoSlicePacket::kUri,
                                                   P2PCdnVideoSlicePacket()),
         Status::kP2pNoStreamId, 0},
    };
    for (const auto& [answer, status, httpCode] : kCases) {
        SCOPED_TRACE(status);
        open({answer});
        EXPECT_EQ(waitForStatus(status), httpCode);
        // After a server error the pull asks again by itself. Waiting for that connect keeps the
        // second request from taking the answer that the next case queues.
        if (status == Status::kP2pServerError) {
            waitForStatus(Status::kP2pConnected);
        }
    }
    // `openStream` is called directly here, without the clearing that `open` does, and a
    // disconnect left from the cases above would satisfy the wait with another code.
    m_statuses.clear();
    p2p_session::openStream(m_module, "http://127.0.0.1:1/live");
    EXPECT_EQ(waitForStatus(Status::kP2pDisconnected), Status::kNeverConnected);
}

TEST_F(SlicePullTest, AsksAgainOnANewConnectionAfterAServerError) {
    open({refusal(503)});
    EXPECT_EQ(waitForStatus(Status::kP2pConnected), 200);
    EXPECT_NE(request(1).peer, request(0).peer);
    // The "." after "slice" stands for the "?", which is an operator in a regex. The whole target
    // has to match, so a parameter added after "sv" fails the test too.
    EXPECT_THAT(request(1).target,
                testing::MatchesRegex("/live/room-5-show_413_0_10.slice.token=hush&baseIndex=0&ex1="
                                      "[0-9]+&time=[0-9]+&u=[0-9]+&t=[0-9]+&sv=30000002"));
}

TEST_F(SlicePullTest, FollowsARedirectButNotALoopOfThem) {
    auto& redirects = m_host.record<HttpRedirectEvent>();
    // The text after the header belongs to the redirect and must not be read as slices or as the
    // answer of the next request.
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: " + m_cdn.baseUrl() + "/next?hush\r\n\r\nleft-over body";
    open({redirect});
    waitForStatus(Status::kP2pConnected);
    EXPECT_EQ(request(1).target, "/live/next?hush");
    EXPECT_EQ(arrived(redirects.waitForFirst()).m_port, m_cdn.tcpPort());

    // Far more redirects than are followed: the first request and two more go out, and seven of
    // the ten answers stay unused.
    open(std::vector(10, redirect));
    waitForStatus(Status::kP2pDisconnected);
    // The wait shows that there were at least three requests; the count after it, taken once the
    // pull has given up, shows that there were no more.
    EXPECT_TRUE(m_cdn.requests().waitForCount(3));
    EXPECT_EQ(m_cdn.requests().size(), 3U);
}

TEST_F(SlicePullTest, SendsNoRequestThatATokenHasAddedLinesTo) {
    // The fields after the URL are the stream's name, "slice" and the token. A line break in the
    // token would end the request line and begin a header, so it is not escaped as other control
    // characters are: the pull ends before it sends anything.
    p2p_session::openStream(m_module, m_cdn.baseUrl() + ",name,slice,a\r\nX-Injected: 1");
    waitForStatus(Status::kP2pDisconnected);
    EXPECT_EQ(m_cdn.requests().size(), 0U);
}

TEST_F(SlicePullTest, PercentEncodesInTheStreamNameWhatARequestTargetMayNotCarry) {
    // An escape that the host wrote stays as it is; a "%" that begins none is escaped itself.
    p2p_session::openStream(m_module,
                            m_cdn.baseUrl() + ",a b\x01\x7f\xc3\xa9<\"{|}>^`#\\%4a%,slice,a");
    // Each byte is escaped by itself, so the two bytes of "é" become %C3%A9. The "_" that follows
    // the name shows that the lone "%" at its very end became %25.
    EXPECT_THAT(request(0).target,
                HasSubstr("/a%20b%01%7F%C3%A9%3C%22%7B%7C%7D%3E%5E%60%23%5C%4a%25_"));
}

TEST_F(SlicePullTest, PercentEncodesInTheTokenWhatARequestTargetMayNotCarry) {
    // The token's own query text stays as it is.
    p2p_session::openStream(m_module, m_cdn.baseUrl() + ",name,slice,k=a b\x01\xc3\xa9%4a&v=1");
    // "=" and "&" separate the token's parameters and go through, as does the escape %4a; only the
    // space and the bytes outside printable ASCII change.
    EXPECT_THAT(request(0).target, HasSubstr("?k=a%20b%01%C3%A9%4a&v=1"));
}

TEST_F(SlicePullTest, ReportsASilentCdnOnce) {
    const auto silences = [this] {
        return m_statuses.count([](const Status& s) { return s.m_status == Status::kP2pNoData; });
    };
    open({kAccepted});
    waitForStatus(Status::kP2pConnected);
    // Four seconds of silence are still allowed and twelve are not. The second step runs well past
    // the limit, so a status repeated while the silence lasts would be counted.
    m_module.advanceSeconds(4);
    EXPECT_EQ(silences(), 0U);
    m_module.advanceSeconds(8);
    EXPECT_EQ(silences(), 1U);
}

TEST_F(SlicePullTest, ASignalSubStreamPullWaitsLongerWhereOtherSubStreamsComeBetween) {
    SliceCdn cdn(m_host.clock(), standin::programme::Kind::kSignal, p2p_session::kSignalStreamId);
    p2p_session::openSignalStream(m_module, cdn.baseUrl());
    ASSERT_TRUE(m_host.waitForLog("OnHeaderComplete status 200 subStream 4294967295"));
    // Queued only now that the first pull has its header, or that pull would take this answer
    // instead of the sub-stream pull.
    cdn.answerNextWith({kAccepted});
    // Sub-streams 0 and 3 of five: the silence allowed grows by three slice times.
    m_module.onTransportThread([] {
        // Bits 0 and 3 make the mask 9, the "subStream 9" of the log lines. Of each five slices
        // this pull gets numbers 0 and 3, so the longest step between two of its slices is from 0
        // to 3, three slice times.
        p2p::manager().startPullSubStream(p2p_session::kSignalStreamId, SliceCdn::kFirstSeq, 5,
                                          0b01001);
    });
    ASSERT_TRUE(m_host.waitForLog("onconnected m_connId 0 subStream 9"));
    const auto silences = [this] { return m_host.countLogLines("subStream 9 linkStatus"); };
    m_module.advanceSeconds(7);
    EXPECT_EQ(silences(), 0U);
    m_module.advanceSeconds(2);
    EXPECT_EQ(silences(), 1U);
}

TEST_F(SlicePullTest, PullsNoMoreOfASkippedBacklogThanItCouldKeep) {
    constexpr u64 kSeq = 1ULL << 50;
    P2PCdnVideoSlicePacket first;
    // The extension map carries 64-bit values as high and low halves. The stream id keeps the
    // packet from being refused for lacking one, and the patch index is 1, some 2^50 slices before
    // this one.
    first.m_packetCount = 2;
    first.m_extMap = {{first.kKeyStreamIdHigh, 1},
                      {first.kKeyStreamIdLow, 0x77},
                      {first.kKeyPatchIndexHigh, 0},
                      {first.kKeyPatchIndexLow, 1}};
    open({kAccepted + standin::programme::makeSlice(kSeq, first.kUri, first)});
    // The range ends right before the slice that came: offsets 0 to 5999 from kSeq - 6000 reach
    // kSeq - 1, which is 6000 slices.
    EXPECT_EQ(request(1).number("baseIndex"), kSeq - 6000);
    EXPECT_EQ(request(1).query["wsRange"], "0-5999");
}

TEST_F(SlicePullTest, RangePullsShareOneConnectionWhateverTheirAnswersAre) {
    openAndPlay();
    // The error page looks like an answer, and comes after its header.
    const std::string page = refusal(403);
    // The 404 announces the length of `page`, but its header is queued without it. The page is
    // sent by hand once the header has been logged, so that the two arrive apart.
    const std::string notFound = refusal(404, page);
    m_cdn.answerNextWith({"HTTP/1.1 200 OK\r\nSet-Cookie: hush\r\n\r\n",
                          notFound.substr(0, notFound.size() - page.size())});
    pull({1});
    pull({2, 3});
    pull({10, 11, 12, 15});
    ASSERT_TRUE(m_host.waitForLog("header status 404"));
    m_cdn.sendBytes(request(2).peer, page);

    // Slices 10, 11, 12 and 15 become one request: the lowest is the base and the others are
    // offsets from it, 0-2 and 5. The answer also shows that the link still reads properly after
    // the error page.
    ASSERT_TRUE(m_host.waitForLog("num 4 recv from cdn: baseIndex=5000000010&wsRange=0-2,5"));
    // This request left before its own answer set a cookie, so what it carries is the one that the
    // CDN gave earlier.
    EXPECT_EQ(request(1).cookie, SliceCdn::kCookie);
    EXPECT_EQ(request(3).peer, request(1).peer);
    EXPECT_EQ(m_host.countLogLines("header status 403"), 0U);
}

TEST_F(SlicePullTest, ReportsARefusedPullWithoutItsQueryOrTheCookie) {
    auto& metrics = m_host.record<MetricsEvent>();
    openAndPlay();
    m_cdn.answerNextWith({"HTTP/1.1 403 No\r\nSet-Cookie: hush\r\nContent-Length: 0\r\n\r\n"});
    pull({1});
    ASSERT_TRUE(m_host.waitForLog("header status 403"));
    reconnectAfterTheFirstPull();

    // Until the end of the statistics period, while the long pull goes on.
    const auto hasErrorLog = [](const MetricsEvent& event) {
        return event.m_texts.contains("video.err_log");
    };
    ASSERT_TRUE(eventually([&] {
        m_module.advance(200);
        m_cdn.catchUp();
        return metrics.count(hasErrorLog) != 0;
    }));
    const std::string text = arrived(metrics.waitFor(hasErrorLog)).m_texts.at("video.err_log");
    EXPECT_THAT(text, HasSubstr("header status 403"));
    EXPECT_THAT(text, HasSubstr(" url " + m_cdn.baseUrl() + "/"));
    // "***" is in the list because the query has to be cut off, not masked.
    for (const char* hidden : {"?", "baseIndex", "wsRange", "hush", "***", "cookie", "Cookie"}) {
        EXPECT_THAT(text, Not(HasSubstr(hidden)));
    }
}

TEST_F(SlicePullTest, RangePullsGoOnOverANewConnectionAfterAFailure) {
    openAndPlay();
    const std::string kFailures[] = {
        "",  // no answer at all
        refusal(502),
        "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n" + std::string(20, '\xff'),
    };
    u64 offset = 0;
    for (const std::string& failure : kFailures) {
        m_cdn.requests().clear();
        m_cdn.answerNextWith({failure});
        pull({++offset});
        // Waits until the first pull is out, so that the next slice cannot join its request and
        // must wait for the link.
        const CdnRequest failed = request(0);
        pull({++offset});
        ASSERT_TRUE(eventually([&] {
            m_module.advance(100);
            return m_cdn.requests().size() >= 2;
        }));
        EXPECT_NE(request(1).peer, failed.peer);
        // The slice whose pull failed is not asked for again by this link: in the first round
        // slice 1 fails and the second request names slice 2 alone.
        EXPECT_THAT(request(1).rangeSeqs(), ElementsAre(SliceCdn::kFirstSeq + offset));
        // The next round clears the requests and queues a failure, which must meet its own pull
        // and not one still under way.
        ASSERT_TRUE(eventually([] { return !p2p::manager().isSliceHttpBusy(kStreamId); }));
    }
}

TEST_F(SlicePullTest, ReportsNameTheStreamAndItsFaultsWithoutTheQuery) {
    auto& stats = m_host.record<StatEvent>();
    auto& metrics = m_host.record<MetricsEvent>();
    openAndPlay();
    // The fault is made late on purpose: these 19 s, the steps of the reconnect and the last
    // second come to at least 20 s, so the heart report follows soon after it.
    m_module.advanceSeconds(19);
    m_cdn.answerNextWith({refusal(403)});
    pull({1});
    ASSERT_TRUE(m_host.waitForLog("header status 403"));
    reconnectAfterTheFirstPull();
    m_module.advanceSeconds(1);

    const std::string url = m_cdn.baseUrl() + "/room-5-show_413_0_10.slice";
    const auto viewer = stats.waitFor([](const StatEvent& e) { return !e.m_streamUrl.empty(); });
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->m_streamUrl, url);
    EXPECT_EQ(viewer->m_host, "127.0.0.1:" + std::to_string(m_cdn.tcpPort()));
    EXPECT_EQ(viewer->m_streamName, "room-5-show");

    // The text of the last fault of the link, which names the request without its query.
    const auto isFaultText = AllOf(HasSubstr("header status 403"), HasSubstr("url " + url + " "),
                                   Not(HasSubstr("hush")));
    const auto fault =
        metrics.waitFor([](const MetricsEvent& e) { return e.m_texts.contains("video.err_log"); });
    ASSERT_TRUE(fault);
    EXPECT_THAT(fault->m_texts.at("video.err_log"), isFaultText);
    const auto heart = m_reports.waitFor(
        [](const ReportEvent& r) { return r.m_name == "kavro.sdk.live.user.heart20"; });
    ASSERT_TRUE(heart);
    EXPECT_THAT(heart->m_dimensions.at("p2p_err_msg"), isFaultText);
    EXPECT_EQ(heart->m_dimensions.at("stream_url"), url);
}

TEST_F(SlicePullTest, HeartReportsAFaultWithoutQueriesOrCookies) {
    openAndPlay();
    m_module.advanceSeconds(19);
    m_cdn.answerNextWith(
        {"HTTP/1.1 403 No\r\nSet-Cookie: hush\r\nLocation: /a.slice?token=hush\r\n"
         "Content-Length: 0\r\n\r\n"});
    pull({1});
    ASSERT_TRUE(m_host.waitForLog("header status 403"));
    reconnectAfterTheFirstPull();
    m_module.advanceSeconds(1);

    // Also asks for the fault's text, so that a heart report without one is passed over and `at`
    // below finds its key.
    const auto heart = m_reports.waitFor([](const ReportEvent& r) {
        return r.m_name == "kavro.sdk.live.user.heart20" && r.m_dimensions.contains("p2p_err_msg");
    });
    ASSERT_TRUE(heart);
    const std::string text = heart->m_dimensions.at("p2p_err_msg");
    EXPECT_THAT(text, HasSubstr("header status 403"));
    EXPECT_THAT(text, HasSubstr(" url " + m_cdn.baseUrl() + "/"));
    // The line break directly after the path shows that the header line was kept and only its
    // query was cut. The Set-Cookie line is gone as a whole, which "ookie" below checks in either
    // case of its first letter.
    EXPECT_THAT(text, HasSubstr("Location: /a.slice\r\n"));
    for (const char* hidden : {"?", "baseIndex", "wsRange", "token", "hush", "***", "ookie"}) {
        EXPECT_THAT(text, Not(HasSubstr(hidden)));
    }
}

TEST_F(SlicePullTest, RangePullsKeepOnlyTheNewestThousandWaiting) {
    openAndPlay();
    m_cdn.requests().clear();
    m_cdn.answerNextWith({""});  // keeps the first request out
    pull({1});
    // Once this request is out, slice 1 no longer counts among those waiting. It is copied, as the
    // requests are cleared before its peer is compared.
    const CdnRequest first = request(0);
    for (u64 offset = 2; offset <= 1101; ++offset) {
        pull({offset});
    }
    m_cdn.requests().clear();
    ASSERT_TRUE(eventually([&] {
        m_module.advance(100);
        return m_cdn.requests().size() >= 1;
    }));
    EXPECT_NE(request(0).peer, first.peer);
    // Slices 2 to 1101 are 1100 pulls, of which the newest thousand are 102 to 1101. The oldest
    // one kept goes first, and alone.
    EXPECT_THAT(request(0).rangeSeqs(), ElementsAre(SliceCdn::kFirstSeq + 102));
}

}  // namespace
}  // namespace VXMediaTrans
