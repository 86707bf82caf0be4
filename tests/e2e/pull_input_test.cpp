// What a pull does with input that it cannot use: URLs whose server it can never reach, and a
// stream that stops being FLV.

#include <chrono>
#include <filesystem>
#include <future>
#include <random>

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "support/arrived.h"
#include "support/build_paths.h"
#include "support/loaded_module.h"
#include "support/media_clip.h"
#include "support/one_answer_server.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

/// Long enough for any case to end by itself, so that a pull which waits forever fails the test.
const std::string kPullCommand = "timeout -s KILL 90 " + builtProgramPath("vxhost") + " pull ";

/// The module tells the host at once that it cannot pull from such a URL, where it would otherwise
/// look the host up every second, or dial a port that the URL does not name.
TEST(PullInput, TheModuleRefusesAUrlWhoseServerItCanNeverReach) {
    LoadedModule module;
    module.join();
    auto& statuses = module.host().record<FlvStatusEvent>();
    // A server at the port that the low 16 bits of a too large one name: it must not be dialled.
    const OneAnswerServer server;
    const std::string wrappedPort = std::to_string(server.port() + 65536);
    const std::string urls[] = {"http://[::1]:8080/a.flv",
                                "http://[::1]/a.flv",
                                "https://me:secret@[::1]:8443/a.flv",
                                "http://",
                                "http://127.0.0.1:0/a.flv",
                                "http://localhost:99999/a.flv",
                                "http://127.0.0.1:" + wrappedPort + "/a.flv"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        statuses.clear();
        OpenStreamRequest request;
        request.m_streamKind = StreamKind::kFlv;
        request.m_uid = 5;
        request.m_streamId = 77;
        request.m_url = url;
        module.call(request);
        const FlvStatusEvent status = arrived(statuses.waitForFirst());
        EXPECT_EQ(status.m_status, FlvStatusEvent::kNoResource);
        EXPECT_EQ(status.m_httpCode, 0);
    }
    module.flush();
    EXPECT_EQ(module.host().countLogLines("parseFlvHost"), 0U) << "a host was looked up";
    EXPECT_EQ(module.host().countLogLines("connected time"), 0U) << "a server was dialled";
    module.uninit();
}

/// vxhost names what is wrong with a URL before it starts the module, and leaves no file.
TEST(PullInput, VxhostSaysWhatIsWrongWithAUrl) {
    const TempDir dir;
    const std::string out = dir.file("out.flv");
    const std::pair<const char*, const char*> cases[] = {
        {"http://[::1]:8080/a.flv",
         "bad URL: [::1] is an IPv6 address, and a pull connects over IPv4 alone"},
        {"https://me:secret@[::1]/a.flv", "bad URL: [::1] is an IPv6 address"},
        {"http://:8080/a.flv", "bad URL: it names no host"},
        {"http://", "bad URL: it names no host"},
        {"http://127.0.0.1:http/a.flv", "bad URL: the port is 'http', not one from 1 to 65535"},
        {"http://127.0.0.1:/a.flv", "bad URL: the port is '', not one from 1 to 65535"},
        {"http://127.0.0.1:0/a.flv", "bad URL: the port is '0', not one from 1 to 65535"},
        {"http://127.0.0.1:65536/a.flv", "bad URL: the port is '65536', not one from 1 to 65535"},
        {"http://127.0.0.1:x?token=secret", "bad URL: the port is 'x', not one from 1 to 65535"},
        {"rtmp://127.0.0.1/live/a", "bad URL: expected http://HOST[:PORT]/PATH or https://"},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        const CommandResult result = runCommand(kPullCommand + "'" + url + "' " + out);
        EXPECT_EQ(result.m_exitCode, 1);
        EXPECT_THAT(result.m_output, HasSubstr(std::string("vxhost: ") + message));
        EXPECT_THAT(result.m_output, Not(HasSubstr("secret")));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

/// A name that does not resolve is looked up again until the pull ends, and it is not taken for a
/// server that sends what does not play, nor for one that cannot be reached: the last line names
/// the name. Without a network of its own the lookup fails at once and stays on the machine.
TEST(PullInput, VxhostWaitsForANameThatDoesNotResolve) {
    const TempDir dir;
    const CommandResult result = runCommand(
        "unshare -rn sh -c 'ip link set lo up && " + kPullCommand +
        "--buffer 0 --seconds 17 http://no-such-host.invalid/a.flv " + dir.file("out.flv") + "'");
    EXPECT_EQ(result.m_exitCode, 1);
    EXPECT_THAT(result.m_output,
                testing::EndsWith("vxhost: the name no-such-host.invalid did not resolve\n"));
    EXPECT_THAT(result.m_output, Not(HasSubstr("still sends")));
}

/// A server that goes on sending after a valid start, but bytes that make no frame: the module
/// does not time it out, since bytes come, and nothing more plays. vxhost says so, fails, and
/// keeps what played.
TEST(PullInput, AStreamThatTurnsToNoiseFailsAndKeepsWhatPlayed) {
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    const std::string out = dir.file("out.flv");
    makeClip(clip, 4);
    const std::string bytes = fileContent(clip);
    OneAnswerServer server;
    auto pull = std::async(std::launch::async, [&] {
        return runCommand(kPullCommand + server.url("/a.flv") + " " + out);
    });
    server.answerRequest("HTTP/1.1 200 OK\r\n\r\n" + bytes);

    // Noise at some 160 kB a second, until the pull gives up or far longer than it needs to.
    std::mt19937 random(7);
    std::string noise(16 * 1024, '\0');
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (pull.wait_for(100ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < giveUp) {
        for (char& byte : noise) {
            byte = static_cast<char>(random());
        }
        if (!server.sendMore(noise)) {
            break;
        }
    }
    server.close();
    const CommandResult result = pull.get();
    EXPECT_EQ(result.m_exitCode, 1);
    EXPECT_THAT(result.m_output, HasSubstr("vxhost: nothing has played for 16 s though the server "
                                           "still sends: the stream is not FLV from there on"));
    ASSERT_TRUE(std::filesystem::exists(out)) << result.m_output;
    EXPECT_THAT(codedFrames(out, ClipTrack::kVideo), Not(testing::IsEmpty()));
}

/// A stream that ends inside a tag broke off, or ended in what is not FLV: vxhost plays out what
/// came whole, says so and fails. The same stream without the tail ends well, also where the play
/// out lasts beyond the 10 s in which the module times out a server that sends nothing.
TEST(PullInput, AStreamThatEndsInsideATagFailsOnceItHasPlayedWhatCameWhole) {
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    makeClip(clip, 4);
    const std::string bytes = fileContent(clip);
    std::mt19937 random(11);
    std::string noise(4096, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    const struct {
        std::string tail;
        int exitCode;
        std::string options;
    } cases[] = {{noise, 1, ""}, {{}, 0, ""}, {{}, 0, "--buffer 12000 "}};
    for (const auto& [tail, exitCode, options] : cases) {
        SCOPED_TRACE(testing::Message() << tail.size() << " bytes of tail " << options);
        const std::string out = dir.file("out.flv");
        OneAnswerServer server;
        auto pull = std::async(std::launch::async, [&] {
            return runCommand(kPullCommand + options + server.url("/a.flv") + " " + out);
        });
        server.answerRequest("HTTP/1.1 200 OK\r\n\r\n" + bytes + tail);
        server.close();
        const CommandResult result = pull.get();
        EXPECT_EQ(result.m_exitCode, exitCode) << result.m_output;
        EXPECT_EQ(result.m_output.find("vxhost: the stream broke off: the connection ended before "
                                       "the server's answer did, or inside a tag (where what came "
                                       "last may not be FLV)") != std::string::npos,
                  exitCode != 0)
            << result.m_output;
        ASSERT_TRUE(std::filesystem::exists(out)) << result.m_output;
        EXPECT_EQ(codedFrames(out, ClipTrack::kVideo), codedFrames(clip, ClipTrack::kVideo));
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace VXMediaTrans
