// How FLV pulls end, through the shared library.

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <future>
#include <optional>

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "support/arrived.h"
#include "support/build_paths.h"
#include "support/certificate.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/flv_builder.h"
#include "support/loaded_module.h"
#include "support/media_clip.h"
#include "support/nginx.h"
#include "support/one_answer_server.h"
#include "support/tls_answer_server.h"

namespace VXMediaTrans {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr u64 kStream = 77;
constexpr u32 kHandshakeStepMs = 100;

class FlvStatusTest : public testing::Test {
protected:
    void SetUp() override { m_module.join(); }

    void TearDown() override {
        m_module.uninit();
        EXPECT_EQ(m_host.countLogLines("hush"), 0U);
        // The requests and the answers' headers are logged, each as one line.
        EXPECT_EQ(m_host.log().count([](const std::string& line) {
            return line.find_first_of("\r\n") != std::string::npos;
        }),
                  0U);
        for (const ReportEvent& report : m_reports.all()) {
            EXPECT_THAT(testing::PrintToString(report.m_dimensions), Not(HasSubstr("hush")));
        }
    }

    void open(const std::string& url, u32 kind = StreamKind::kFlv, const std::string& ips = {}) {
        OpenStreamRequest request;
        request.m_streamKind = kind;
        request.m_uid = 5;
        request.m_streamId = kStream;
        request.m_url = url + "?token=hush";
        request.m_ipList = ips;
        m_statuses.clear();
        m_module.call(request);
    }

    FlvStatusEvent waitForStatus(u32 status) {
        return arrived(
            m_statuses.waitFor([=](const auto& event) { return event.m_status == status; }));
    }

    /// The answer's head, the file's and a whole tag.
    static std::string wholeStart() {
        return "HTTP/1.1 200 OK\r\nSet-Cookie: hush\r\n\r\n" + flv::fileHeader() +
               flv::videoConfig("sps");
    }

    /// The start of a stream, in whole tags.
    static std::string wholeTags() {
        return flv::fileHeader() + flv::videoConfig("sps") + flv::videoFrame(40, true, "picture");
    }

    static std::string answerOf(const std::string& headers, const std::string& body) {
        return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
    }

    static std::string chunk(const std::string& bytes) {
        std::array<char, 16> size{};
        char* const end =
            std::to_chars(size.data(), size.data() + size.size(), bytes.size(), 16).ptr;
        return std::string(size.data(), end) + "\r\n" + bytes + "\r\n";
    }

    /// Ends inside a tag.
    static std::string startOfStream() {
        return wholeStart() + flv::videoFrame(40, true, "picture").substr(0, 14);
    }

    LoadedModule m_module;
    standin::Host& m_host = m_module.host();
    standin::Recording<FlvStatusEvent>& m_statuses = m_host.record<FlvStatusEvent>();
    standin::Recording<FlvFrameEvent>& m_endings = m_host.record<FlvFrameEvent>();
    standin::Recording<ReportEvent>& m_reports = m_host.record<ReportEvent>();
};

TEST_F(FlvStatusTest, AMissingStreamGivesItsStatusHoweverTheServerIsFound) {
    const Nginx nginx("add_header Set-Cookie hush always;");
    for (const auto& [host, ips] : {std::pair{"me:hush@127.0.0.1", ""},
                                    {"localhost", ""},
                                    {"nowhere.invalid", "127.0.0.1,127.0.0.1"}}) {
        open(std::string("http://") + host + ":8080/missing.flv", StreamKind::kFlv, ips);
        const FlvStatusEvent status = waitForStatus(FlvStatusEvent::kNoResource);
        EXPECT_EQ(status.m_httpCode, 404);
        EXPECT_EQ(status.m_publishIdOrError, 404U);
        EXPECT_EQ(status.m_address, "127.0.0.1");
        EXPECT_EQ(status.m_streamId, kStream);
        m_module.flush();
        EXPECT_EQ(m_statuses.size(), 1U) << "the error page was read as a response";
        m_module.advanceSeconds(11);
        EXPECT_EQ(m_statuses.size(), 1U) << "the refused pull timed out as well";
    }

    open("http://127.0.0.1:8080/missing.flac", StreamKind::kFlac);
    EXPECT_EQ(waitForStatus(1002).m_httpCode, 404);
}

TEST_F(FlvStatusTest, ARedirectLoopEndsAtTheFourthConnection) {
    const Nginx nginx("location /loop { return 302 http://127.0.0.1:8080/loop?next=hush; }");
    auto& redirects = m_host.record<HttpRedirectEvent>();
    open("http://127.0.0.1:8080/loop");

    EXPECT_EQ(waitForStatus(FlvStatusEvent::kDisconnected).m_httpCode, 0);
    ASSERT_EQ(redirects.size(), 3U);
    EXPECT_EQ(redirects.all()[0].m_port, 8080);
    EXPECT_EQ(m_statuses.size(), 1U);
}

/// The host hears of the end once, and whether the stream broke off: inside a tag, or between
/// tags before the end of the answer's body. An answer of neither chunks nor a length ends with
/// the server's orderly close, and breaks off where the connection is reset instead, as closing
/// with the request unread does. The no-data check, which would end the pull again, rests.
TEST_F(FlvStatusTest, AStreamThatEndsIsADisconnectThatSaysWhetherItBrokeOff) {
    const std::string whole = wholeStart() + flv::videoFrame(40, true, "picture");
    const std::string tags = wholeTags();
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string length = "Content-Length: " + std::to_string(tags.size()) + "\r\n";
    const std::string longer = "Content-Length: " + std::to_string(tags.size() + 1) + "\r\n";
    enum class End { kReset, kInOrder };
    const struct {
        std::string answer;
        i32 httpCode;
        u32 kind = StreamKind::kFlv;
        End end = End::kReset;
    } cases[] = {
        {startOfStream(), FlvStatusEvent::kInterrupted},
        {startOfStream(), FlvStatusEvent::kInterrupted, StreamKind::kFlv, End::kInOrder},
        {whole + std::string(40, '\x5a'), FlvStatusEvent::kInterrupted},  // then noise
        {whole, FlvStatusEvent::kInterrupted},
        {whole, 0, StreamKind::kFlv, End::kInOrder},
        {startOfStream(), FlvStatusEvent::kInterrupted, StreamKind::kFlac},
        {whole, FlvStatusEvent::kInterrupted, StreamKind::kFlac},
        {whole, 0, StreamKind::kFlac, End::kInOrder},
        {answerOf(chunked, chunk(tags) + "0\r\n\r\n"), 0},
        {answerOf(chunked, chunk(tags)), FlvStatusEvent::kInterrupted},  // no last chunk
        {answerOf(length, tags), 0},
        {answerOf(longer, tags), FlvStatusEvent::kInterrupted},
        {answerOf(longer, tags), FlvStatusEvent::kInterrupted, StreamKind::kFlac},
    };
    for (const auto& [answer, httpCode, kind, end] : cases) {
        SCOPED_TRACE(testing::Message() << answer.size() << " bytes, kind " << kind
                                        << (end == End::kReset ? ", reset" : ", in order"));
        const u32 statusOffset = kind == StreamKind::kFlac ? FlvStatusEvent::kFlacOffset : 0;
        m_endings.clear();
        OneAnswerServer server;
        open(server.url("/vexalive/1234-5678-9-abc.flv"), kind);
        if (end == End::kReset) {
            server.answer(answer);
        } else {
            server.answerRequest(answer);
        }
        EXPECT_EQ(waitForStatus(FlvStatusEvent::kConnected + statusOffset).m_httpCode, 200);

        server.close();
        EXPECT_EQ(waitForStatus(FlvStatusEvent::kDisconnected + statusOffset).m_httpCode, httpCode);
        const FlvFrameEvent ending = arrived(m_endings.waitForFirst());
        EXPECT_EQ(ending.m_states.at(FlvFrameEvent::kReasonKey), FlvFrameEvent::kConnectionEnded);
        EXPECT_EQ(ending.m_notifyValue, 5678U);

        m_module.advanceSeconds(11);
        EXPECT_EQ(m_statuses.size(), 2U);
        EXPECT_EQ(m_endings.size(), 1U);
    }
}

/// A new network starts the pull again on the same receiver; what the last connection left of a
/// tag is no part of the new one.
TEST_F(FlvStatusTest, APullStartedAgainForgetsWhereTheLastOneBrokeOff) {
    OneAnswerServer server;
    open(server.url("/a.flv"));
    // 7 bytes short of the tag: not the length of the file header that comes next.
    server.answer(wholeStart() + flv::videoFrame(40, true, "picture").substr(0, 20));
    waitForStatus(FlvStatusEvent::kConnected);
    server.close();
    EXPECT_EQ(waitForStatus(FlvStatusEvent::kDisconnected).m_httpCode,
              FlvStatusEvent::kInterrupted);

    m_statuses.clear();
    NetworkTypeChangeRequest change;
    change.m_netState = NetState::kWifi;
    m_module.call(change);
    server.answerRequest(wholeStart());
    waitForStatus(FlvStatusEvent::kConnected);
    server.close();
    EXPECT_EQ(waitForStatus(FlvStatusEvent::kDisconnected).m_httpCode, 0);
}

/// Over TLS a stream ends in order with its close_notify, also where the TCP stream after it is
/// reset, as closing with the request unread does: an answer that runs to the end of the stream
/// broke off where the server's TCP stream ends without one, as when the server dies.
TEST_F(FlvStatusTest, ATlsStreamThatEndsWithoutCloseNotifyBrokeOff) {
    const TempDir certificate;
    makeCertificate(certificate);
    trustCertificate(certificate);
    const std::string whole = wholeStart() + flv::videoFrame(40, true, "picture");
    using Request = TlsAnswerServer::Request;
    const struct {
        bool inOrder;
        Request request;
        i32 httpCode;
    } cases[] = {
        {true, Request::kRead, 0},
        {true, Request::kLeftUnread, 0},
        {false, Request::kRead, FlvStatusEvent::kInterrupted},
    };
    for (const auto& [inOrder, request, httpCode] : cases) {
        SCOPED_TRACE(testing::Message()
                     << (inOrder ? "with close_notify" : "without close_notify")
                     << (request == Request::kRead ? ", request read" : ", request unread"));
        const std::size_t cutLines = m_host.countLogLines("without close_notify");
        TlsAnswerServer server(certificate);
        open(server.url("/a.flv"));
        auto answered =
            std::async(std::launch::async, [&] { server.answerRequest(whole, request); });
        // The module steps its handshake on its clock.
        EXPECT_TRUE(eventually([&] {
            m_module.advance(kHandshakeStepMs);
            return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        answered.get();
        EXPECT_EQ(waitForStatus(FlvStatusEvent::kConnected).m_httpCode, 200);

        server.close(inOrder);
        EXPECT_EQ(waitForStatus(FlvStatusEvent::kDisconnected).m_httpCode, httpCode);
        EXPECT_EQ(m_host.countLogLines("without close_notify") - cutLines, inOrder ? 0U : 1U);
    }
}

TEST_F(FlvStatusTest, MoreThanTenSecondsOfSilenceIsATimeOut) {
    OneAnswerServer server;
    open(server.url("/a.flv"));
    server.answer(startOfStream());
    waitForStatus(FlvStatusEvent::kConnected);
    m_module.flush();

    m_module.advanceSeconds(10);
    EXPECT_EQ(m_statuses.size(), 1U);
    m_module.advanceSeconds(5);
    ASSERT_EQ(m_statuses.size(), 2U);
    EXPECT_EQ(waitForStatus(FlvStatusEvent::kNoResource).m_httpCode, FlvStatusEvent::kTimedOut);
}

TEST_F(FlvStatusTest, AnAnswerThatIsNoHttpIsReportedToTheServers) {
    auto& packets = m_host.record<AudioPlayStaticsEvent>();
    OneAnswerServer server;
    open(server.url("/a.flv"));
    server.answer("ICY 200 OK\r\n");

    const auto report = packets.waitFor([](const auto& event) { return event.m_uri == 26915; });
    ASSERT_TRUE(report);
    EXPECT_THAT(report->m_packet, HasSubstr("Flv header staus: 700"));
    EXPECT_THAT(report->m_packet, Not(HasSubstr("hush")));
}

TEST_F(FlvStatusTest, AUrlWithALineEndSendsNoRequest) {
    OneAnswerServer server;
    open(server.url("/a.flv HTTP/1.1\r\nX-Forged: 1"));
    waitForStatus(FlvStatusEvent::kDisconnected);
    EXPECT_EQ(m_host.countLogLines("HTTP SendRequest"), 0U);
}

/// The last line of a command's output.
std::string lastLine(std::string output) {
    while (output.ends_with('\n')) {
        output.pop_back();
    }
    return output.substr(output.rfind('\n') + 1);
}

/// A whole FLV stream with its metadata and both decoder configurations, and no frame.
std::string framelessFlv() {
    const std::string metadata = std::string("\x02\x00\x0aonMetaData", 13) +
                                 std::string("\x08\0\0\0\0\0\0\x09", 8);  // no property
    const std::string body = flv::fileHeader() + flv::tag(18, 0, metadata) +
                             flv::videoConfig("sps") + flv::audioConfig("\x12\x10");
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// vxhost pull, the smallest real host, tells what went wrong in its last line and leaves no file
/// behind.
TEST(ExampleHostPull, SaysWhyItFailedAndLeavesNoFile) {
    const TempDir dir;
    const std::string out = dir.file("out.flv");
    const struct {
        std::optional<std::string> answer;  ///< None: no server listens at `url`.
        const char* message;
        const char* url = "";
    } cases[] = {
        {std::nullopt, "vxhost: cannot connect to the server", "http://127.0.0.1:1/a.flv"},
        {std::nullopt, "vxhost: bad URL", "127.0.0.1/a.flv"},
        {std::nullopt, "vxhost: bad URL", "http:///a.flv"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "vxhost: the server answered 404"},
        {"ICY 200 OK\r\n\r\n" + std::string(100, 'x'), "vxhost: the server's answer is not HTTP"},
        {"HTTP/1.1 200 OK\r\n\r\n<html><body>" + std::string(100, 'x') + "</body></html>",
         "vxhost: the server's answer is not FLV"},
        // It is FLV, ended in order, with nothing to play.
        {framelessFlv(), "vxhost: the stream ended before anything played"},
    };
    for (const auto& [answer, message, noServerUrl] : cases) {
        SCOPED_TRACE(message);
        std::optional<OneAnswerServer> server;
        const std::string url = answer ? server.emplace().url("/a.flv") : noServerUrl;
        auto pull = std::async(std::launch::async, [&] {
            return runCommand(builtProgramPath("vxhost") + " pull " + url + " " + out);
        });
        if (server) {
            server->answerRequest(*answer);
            server->close();
        }
        const CommandResult result = pull.get();
        EXPECT_EQ(result.m_exitCode, 1);
        EXPECT_THAT(lastLine(result.m_output), testing::StartsWith(message)) << result.m_output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

/// A certificate that is refused ends the pull with a line that says so, and why, where the
/// module would give the same end as for a server that does not listen.
TEST(ExampleHostPull, NamesARefusedCertificateAndWhy) {
    using std::chrono::days;
    const TempDir trusted;  // what the pull trusts where the server's own is not
    makeCertificate(trusted);
    const struct {
        const char* why;
        CertificateForm form;
        bool isTrusted = true;
        const char* host = "127.0.0.1";
    } cases[] = {
        {"self-signed certificate", {}, false},
        {"certificate has expired", {.m_validFrom = -days(2), .m_validUntil = -days(1)}},
        {"certificate is not yet valid", {.m_validFrom = days(1), .m_validUntil = days(2)}},
        {"hostname mismatch", {.m_names = "DNS:elsewhere.example"}, true, "localhost"},
    };
    for (const auto& [why, form, isTrusted, host] : cases) {
        SCOPED_TRACE(why);
        const TempDir dir;
        makeCertificate(dir, form);
        trustCertificate(isTrusted ? dir : trusted);
        const u16 port = freePort();
        ChildProcess server(
            {"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
             dir.file("cert.pem"), "-key", dir.file("key.pem")},
            dir.file("server.log"));
        ASSERT_TRUE(eventually([&] {
            return fileContent(dir.file("server.log")).find("ACCEPT") != std::string::npos;
        })) << fileContent(dir.file("server.log"));
        const std::string out = dir.file("out.flv");
        const CommandResult result =
            runCommand(builtProgramPath("vxhost") + " pull https://" + host + ":" +
                       std::to_string(port) + "/a.flv " + out);
        EXPECT_EQ(result.m_exitCode, 1);
        EXPECT_EQ(lastLine(result.m_output),
                  std::string("vxhost: the server's certificate was not accepted: ") + why)
            << result.m_output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

/// The module plays an FLV stream's sound as AAC alone: MP3 sound is left out, and a line says
/// so after what played.
TEST(ExampleHostPull, SaysThatSoundWhichIsNotAacWasLeftOut) {
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    const std::string out = dir.file("out.flv");
    const CommandResult made = runCommand(
        "ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine -t 2 "
        "-c:v libx264 -g 25 -c:a libmp3lame -shortest " +
        clip);
    ASSERT_EQ(made.m_exitCode, 0) << made.m_output;
    const std::string bytes = fileContent(clip);
    OneAnswerServer server;
    auto pull = std::async(std::launch::async, [&] {
        return runCommand(builtProgramPath("vxhost") + " pull " + server.url("/a.flv") + " " + out);
    });
    server.answerRequest("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                         "\r\n\r\n" + bytes);
    server.close();
    const CommandResult result = pull.get();
    EXPECT_EQ(result.m_exitCode, 0) << result.m_output;
    EXPECT_EQ(lastLine(result.m_output), "the stream's sound is MP3, not AAC: it was left out")
        << result.m_output;
    EXPECT_EQ(codedFrames(out, ClipTrack::kVideo), codedFrames(clip, ClipTrack::kVideo));
}

/// A stream that breaks off after it has played keeps what it played.
TEST(ExampleHostPull, KeepsWhatItPlayedWhenTheServerFallsSilent) {
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    const std::string out = dir.file("out.flv");
    makeClip(clip, 4);
    const std::string bytes = fileContent(clip);
    OneAnswerServer server;
    auto pull = std::async(std::launch::async, [&] {
        return runCommand(builtProgramPath("vxhost") + " pull " + server.url("/a.flv") + " " + out);
    });
    // Half of the clip, and then nothing while the connection stays open.
    server.answerRequest("HTTP/1.1 200 OK\r\n\r\n" + bytes.substr(0, bytes.size() / 2));
    const CommandResult result = pull.get();
    EXPECT_EQ(result.m_exitCode, 1);
    EXPECT_THAT(result.m_output, HasSubstr("vxhost: the server fell silent"));
    ASSERT_TRUE(std::filesystem::exists(out)) << result.m_output;
    EXPECT_THAT(codedFrames(out, ClipTrack::kVideo), Not(testing::IsEmpty()));
}

}  // namespace
}  // namespace VXMediaTrans
