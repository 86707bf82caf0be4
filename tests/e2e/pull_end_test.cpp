// How vxhost pull ends when its server ends the stream: whole, or broken off by a server that dies
// or sends less than it said. A stream that broke off fails once what came whole has played, and
// keeps its file.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "support/build_paths.h"
#include "support/certificate.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/one_answer_server.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::Not;

constexpr std::size_t kClipSeconds = 20;
constexpr std::size_t kPicturesPerSecond = 25;
/// From the server's first byte on.
constexpr auto kKillAt = 5s;
constexpr auto kSecondServerAt = 7s;
constexpr auto kMostFromKillToEnd = 6s;

constexpr char kBrokeOff[] = "vxhost: the stream broke off";
/// Once for each connection that the module made.
constexpr char kConnectedLine[] = "qualityData-4 connected time";

/// Long enough for any case to end by itself, so that a pull which waits forever fails the test.
const std::string kPullCommand = "timeout -s KILL 90 " + builtProgramPath("vxhost") + " ";

/// Whether a loopback TCP socket of the port is in that state of /proc/net/tcp: "0A" listening,
/// "01" connected.
bool hasSocket(u16 port, const std::string& state) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the titles
    for (std::string slot, address, remote, socketState;
         table >> slot >> address >> remote >> socketState; std::getline(table, line)) {
        if (address == local && socketState == state) {
            return true;
        }
    }
    return false;
}

std::string tailOf(const std::string& text) {
    constexpr std::size_t kTailBytes = 2000;
    return text.substr(text.size() - std::min(text.size(), kTailBytes));
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

/// Expects the pictures of `played` to be the first ones of `clip`, without a gap, and at least
/// `leastSeconds` of them.
void expectHead(const std::string& clip, const std::string& played, std::size_t leastSeconds) {
    const std::vector<std::string> original = codedFrames(clip, ClipTrack::kVideo);
    const std::vector<std::string> pictures = codedFrames(played, ClipTrack::kVideo);
    ASSERT_GE(pictures.size(), leastSeconds * kPicturesPerSecond);
    ASSERT_LE(pictures.size(), original.size());
    EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), original.begin()))
        << "the file's pictures are not the first " << pictures.size() << " of the clip";
}

struct Ended {
    CommandResult m_result;
    Clock::time_point m_at;
};

/// A clip that ffmpeg serves live, at its own pace, once for one client: over HTTPS under a
/// certificate of the test's, or plain HTTP.
class PullEnd : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(makeLiveClip(m_clip, {.m_seconds = kClipSeconds}));
        if (isTls()) {
            makeCertificate(m_dir);
            trustCertificate(m_dir);
        }
    }

    bool isTls() const { return std::string(GetParam()) == "https"; }

    std::string url() const {
        return std::string(GetParam()) + "://127.0.0.1:" + std::to_string(m_port) + "/live.flv";
    }

    /// Serves the clip, in chunks; fails the test unless the server comes to listen.
    void serve(std::optional<ChildProcess>& server, const std::string& log) const {
        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v",   "error", "-re", "-i",
                                            m_clip,   "-c",       "copy", "-f",    "flv"};
        if (isTls()) {
            command.insert(command.end(), {"-cert_file", m_dir.file("cert.pem"), "-key_file",
                                           m_dir.file("key.pem")});
        }
        command.insert(command.end(), {"-listen", "1", url()});
        server.emplace(command, m_dir.file(log));
        ASSERT_TRUE(eventually([&] { return hasSocket(m_port, "0A"); }))
            << fileContent(m_dir.file(log));
    }

    std::future<Ended> startPull() const {
        return std::async(std::launch::async, [this] {
            CommandResult result =
                runCommand(kPullCommand + "--verbose pull " + url() + " " + m_out);
            return Ended{std::move(result), Clock::now()};
        });
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_out = m_dir.file("out.flv");
    const u16 m_port = freePort();
};

/// The server dies mid-stream and another listens in its place soon after. The pull does not
/// connect again: it plays out what came, says that the stream broke off, and fails, with every
/// picture that came before the cut in its file. Over HTTPS the TLS stream is cut short of its
/// close_notify; over both, the chunked answer short of its last chunk.
TEST_P(PullEnd, AServerThatDiesMidStreamLeavesAStreamThatBrokeOff) {
    std::optional<ChildProcess> first;
    ASSERT_NO_FATAL_FAILURE(serve(first, "first.log"));
    auto pull = startPull();
    ASSERT_TRUE(eventually([&] { return hasSocket(m_port, "01"); })) << "no client came";
    const Clock::time_point servedAt = Clock::now();

    std::this_thread::sleep_until(servedAt + kKillAt);
    first->signal(SIGKILL);
    const Clock::time_point killedAt = Clock::now();
    first->wait();
    std::this_thread::sleep_until(servedAt + kSecondServerAt);
    std::optional<ChildProcess> second;
    ASSERT_NO_FATAL_FAILURE(serve(second, "second.log"));

    ASSERT_EQ(pull.wait_for(standin::kPatience), std::future_status::ready);
    const auto [result, endedAt] = pull.get();
    EXPECT_EQ(result.m_exitCode, 1) << tailOf(result.m_output);
    EXPECT_THAT(result.m_output, HasSubstr(kBrokeOff));
    EXPECT_LE(endedAt - killedAt, kMostFromKillToEnd);
    EXPECT_EQ(countOf(result.m_output, kConnectedLine), 1U) << "the pull connected again";
    // Five seconds were served, less what was on its way.
    expectHead(m_clip, m_out, 4);
}

/// The same stream to its end: the pull ends well, with every picture.
TEST_P(PullEnd, AServerThatEndsTheStreamLeavesItWhole) {
    std::optional<ChildProcess> server;
    ASSERT_NO_FATAL_FAILURE(serve(server, "server.log"));
    auto pull = startPull();
    ASSERT_EQ(pull.wait_for(standin::kPatience + kClipSeconds * 1s), std::future_status::ready);
    const CommandResult result = pull.get().m_result;
    EXPECT_EQ(result.m_exitCode, 0) << tailOf(result.m_output);
    EXPECT_THAT(result.m_output, Not(HasSubstr(kBrokeOff)));
    EXPECT_EQ(countOf(result.m_output, kConnectedLine), 1U);
    EXPECT_EQ(codedFrames(m_out, ClipTrack::kVideo), codedFrames(m_clip, ClipTrack::kVideo));
}

INSTANTIATE_TEST_SUITE_P(Schemes, PullEnd, testing::Values("http", "https"),
                         [](const auto& info) { return std::string(info.param); });

/// Where the first FLV tag that ends at or after `from` ends.
std::size_t tagEndAfter(const std::string& flv, std::size_t from) {
    constexpr std::size_t kFileHeader = 9 + 4;
    constexpr std::size_t kTagHeader = 11;
    constexpr std::size_t kPreviousSize = 4;
    std::size_t end = kFileHeader;
    while (end < from && end + kTagHeader <= flv.size()) {
        const auto byte = [&](std::size_t at) { return static_cast<u8>(flv[end + at]); };
        const std::size_t dataSize = (byte(1) << 16) | (byte(2) << 8) | byte(3);
        end += kTagHeader + dataSize + kPreviousSize;
    }
    return end;
}

/// A server that closes after fewer bytes than its Content-Length, between two tags: the stream
/// broke off there. With all of them it ended whole.
TEST(PullEndOfALength, ABodyShorterThanItsLengthBrokeOff) {
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    ASSERT_NO_FATAL_FAILURE(makeClip(clip, 4));
    const std::string bytes = fileContent(clip);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
    const struct {
        std::size_t bodyBytes;
        int exitCode;
    } cases[] = {{tagEndAfter(bytes, bytes.size() / 2), 1}, {bytes.size(), 0}};
    for (const auto& [bodyBytes, exitCode] : cases) {
        SCOPED_TRACE(testing::Message() << bodyBytes << " of " << bytes.size() << " bytes");
        ASSERT_LE(bodyBytes, bytes.size());
        const std::string out = dir.file("out.flv");
        OneAnswerServer server;
        auto pull = std::async(std::launch::async, [&] {
            return runCommand(kPullCommand + "pull " + server.url("/a.flv") + " " + out);
        });
        server.answerRequest(head + bytes.substr(0, bodyBytes));
        server.close();
        const CommandResult result = pull.get();
        EXPECT_EQ(result.m_exitCode, exitCode) << result.m_output;
        EXPECT_EQ(result.m_output.find(kBrokeOff) != std::string::npos, exitCode != 0)
            << result.m_output;
        expectHead(clip, out, exitCode != 0 ? 1 : 4);
        if (exitCode == 0) {
            EXPECT_EQ(codedFrames(out, ClipTrack::kVideo), codedFrames(clip, ClipTrack::kVideo));
        }
        std::filesystem::remove(out);
    }
}

/// An answer of neither chunks nor a length ends with the connection: whole with the server's
/// orderly close, broken off where the connection is reset, as closing with the request unread
/// does, though every byte came.
TEST(PullEndWithoutALength, AResetBrokeOffAndAnOrderlyCloseEndedItWhole) {
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    ASSERT_NO_FATAL_FAILURE(makeClip(clip, 4));
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + fileContent(clip);
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "closed in order");
        const std::string out = dir.file("out.flv");
        OneAnswerServer server;
        auto pull = std::async(std::launch::async, [&] {
            return runCommand(kPullCommand + "pull " + server.url("/a.flv") + " " + out);
        });
        if (reset) {
            server.answer(answer);
        } else {
            server.answerRequest(answer);
        }
        server.waitUntilTaken();
        server.close();
        const CommandResult result = pull.get();
        EXPECT_EQ(result.m_exitCode, reset ? 1 : 0) << tailOf(result.m_output);
        EXPECT_EQ(result.m_output.find(kBrokeOff) != std::string::npos, reset) << result.m_output;
        EXPECT_EQ(codedFrames(out, ClipTrack::kVideo), codedFrames(clip, ClipTrack::kVideo));
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace VXMediaTrans
