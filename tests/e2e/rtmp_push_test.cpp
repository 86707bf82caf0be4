#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vxmediatrans/vxmediatrans.h>

#include "foundation/system/address_utils.h"
#include "standin/sockets.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/media_clip.h"
#include "support/narrow_path.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr u64 kStream = 9;
constexpr char kServer[] = "rtmp://127.0.0.1:1935/";
constexpr char kKey[] = "secret-key";

/// The client ports of the connections to the server whose first bytes of the handshake, C0 and
/// C1, wait unread at the server: their clients wait for its answer.
std::set<u16> clientsInHandshake() {
    constexpr std::string_view kServerPort = ":078F";  // 1935, as the kernel's table writes it
    constexpr std::string_view kEstablished = "01";
    constexpr unsigned long kC0C1Bytes = 1 + 1536;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::set<u16> ports;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto after = [](const std::string& text) { return text.substr(text.find(':') + 1); };
        if (local.ends_with(kServerPort) && state == kEstablished &&
            std::stoul(after(queues), nullptr, 16) == kC0C1Bytes) {
            ports.insert(static_cast<u16>(std::stoul(after(remote), nullptr, 16)));
        }
    }
    return ports;
}

/// The last line of a command's output.
std::string lastLine(std::string output) {
    while (output.ends_with('\n')) {
        output.pop_back();
    }
    return output.substr(output.rfind('\n') + 1);
}

/// Has an nginx with its RTMP module running, in the test's own network namespace.
class RtmpServerTest : public testing::Test {
protected:
    void SetUp() override { startServer(); }
    void TearDown() override { killServer(); }

    void startServer() {
        std::filesystem::remove(m_dir.file("nginx.pid"));
        std::string program = builtProgramPath("rtmp-server");
        std::string directory = m_dir.path();
        char* arguments[] = {program.data(), directory.data(), nullptr};
        ASSERT_EQ(posix_spawn(&m_server, program.c_str(), nullptr, nullptr, arguments, environ), 0);
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(m_dir.file("nginx.pid")); }))
            << "nginx with its RTMP module did not start";
    }

    void killServer() {
        if (m_server > 0) {
            kill(m_server, SIGKILL);
            waitpid(std::exchange(m_server, 0), nullptr, 0);
        }
    }

    CommandResult vxhostPush(const std::string& file, const std::string& url) {
        return runCommand(builtProgramPath("vxhost") + " --verbose push " + file + " " + url);
    }

    /// What vxhost said of it.
    std::string pushAndRecord(const std::string& application) {
        const auto result = vxhostPush(m_clip, kServer + application + "/" + kKey);
        EXPECT_EQ(result.m_exitCode, 0) << result.m_output;
        EXPECT_THAT(result.m_output, testing::Not(HasSubstr(kKey)));
        EXPECT_THAT(result.m_output, testing::Not(HasSubstr("fali")));  // a report went nowhere
        EXPECT_TRUE(
            eventually([&] { return std::filesystem::file_size(m_dir.file("sessions.log")) > 0; }));
        return result.m_output;
    }

    TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_recording = m_dir.file(std::string(kKey) + ".flv");
    pid_t m_server = 0;
};

/// The sound frames that come before the first picture in the order of the file.
std::size_t soundsBeforeThePictures(const std::string& path) {
    const auto result =
        runCommand("ffprobe -v error -show_entries packet=codec_type -of csv=p=0 '" + path + "'");
    EXPECT_EQ(result.m_exitCode, 0) << result.m_output;
    const std::size_t firstPicture = result.m_output.find("video");
    EXPECT_NE(firstPicture, std::string::npos) << result.m_output;
    const std::string before = result.m_output.substr(0, firstPicture);
    return static_cast<std::size_t>(std::ranges::count(before, '\n'));
}

TEST_F(RtmpServerTest, RecordsEveryPictureAndSoundOfAClip) {
    makeClip(m_clip, 2);
    const std::string output = pushAndRecord("live");
    ASSERT_FALSE(HasFailure()) << output;
    expectSameMedia(m_clip, m_recording, ClipTrack::kVideo, 0);
    // The module refuses sound until the first key frame, which is the first picture.
    const auto sound = codedFrames(m_clip, ClipTrack::kAudio);
    const std::size_t refused = soundsBeforeThePictures(m_clip);
    ASSERT_LT(refused, sound.size());
    EXPECT_EQ(codedFrames(m_recording, ClipTrack::kAudio),
              std::vector(sound.begin() + static_cast<std::ptrdiff_t>(refused), sound.end()));
}

/// Every frame of sound reaches the server, the last ones too, and vxhost counts them all sent.
TEST_F(RtmpServerTest, RecordsAnAudioOnlyClip) {
    makeClip(m_clip, 10, ClipTracks::kAudioOnly);
    const std::string output = pushAndRecord("audio");
    ASSERT_FALSE(HasFailure()) << output;
    const std::string frames = std::to_string(codedFrames(m_clip, ClipTrack::kAudio).size());
    const std::size_t sent = output.rfind("sent ");
    ASSERT_NE(sent, std::string::npos) << output;
    EXPECT_EQ(output.substr(sent, output.find('\n', sent) - sent),
              "sent 0 of 0 pictures and " + frames + " of " + frames + " frames of sound");
    expectSameMedia(m_clip, m_recording, ClipTrack::kAudio, 0);
}

/// The module refuses pictures until the first key frame, so a file that begins between key frames
/// has all of it reach the server that the module takes: the push ends well.
TEST_F(RtmpServerTest, ExampleHostPushesAFileThatBeginsBetweenKeyFrames) {
    const std::string whole = m_dir.file("whole.flv");
    makeClip(whole, 2);
    const auto cut = runCommand("ffmpeg -v error -i " + whole +
                                " -c copy -bsf:v \"noise=drop=lt(n\\,3)\" " + m_clip);
    ASSERT_EQ(cut.m_exitCode, 0) << cut.m_output;
    const auto result = vxhostPush(m_clip, std::string(kServer) + "live/a");
    EXPECT_EQ(result.m_exitCode, 0) << result.m_output.substr(
        result.m_output.size() - std::min<std::size_t>(result.m_output.size(), 3000));
    std::smatch sent;
    ASSERT_TRUE(
        std::regex_search(result.m_output, sent, std::regex("sent ([0-9]+) of ([0-9]+) pictures")))
        << result.m_output;
    EXPECT_EQ(sent[1], sent[2]);
}

TEST_F(RtmpServerTest, ExampleHostExplainsFailures) {
    const std::string whole = m_dir.file("whole.flv");
    const std::string cut = m_dir.file("cut.flv");
    makeClip(whole, 2);
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    makeClip(m_clip, 1, ClipTracks::kAudioOnly);
    const std::array<std::string, 3> cases[] = {
        {cut, std::string(kServer) + "live/a", "vxhost: " + cut + " ends early"},
        {m_dir.file("missing.mp4"), kServer, "vxhost: cannot read"},
        {m_clip, "nonsense", "vxhost: bad URL"},
        {m_clip, "rtmp://127.0.0.1:1/live/a", "vxhost: cannot connect"},
        {m_clip, std::string(kServer) + "unknown/a", "vxhost: the server refused"},
        {m_clip, std::string(kServer) + "live/" + std::string(975, 'k'),
         "vxhost: the stream key can have at most 974 bytes"},
    };
    for (const auto& [file, url, message] : cases) {
        const auto result = vxhostPush(file, url);
        EXPECT_EQ(result.m_exitCode, 1) << url;
        EXPECT_THAT(result.m_output, HasSubstr(message));
    }
}

/// The failure that ends a push after its progress has shown takes a last line of its own.
TEST_F(RtmpServerTest, ExampleHostTellsALostConnectionFromOneThatNeverCame) {
    makeClip(m_clip, 8);
    const std::string log = m_dir.file("push.log");
    ChildProcess push({builtProgramPath("vxhost"), "push", m_clip, std::string(kServer) + "live/a"},
                      log);
    ASSERT_TRUE(eventually([&] {
        return fileContent(log).find("pushed 2 s") != std::string::npos;
    })) << fileContent(log);
    killServer();
    const std::optional<int> exitCode = push.waitFor(std::chrono::milliseconds(30'000));
    const std::string output = fileContent(log);
    ASSERT_TRUE(exitCode) << output;
    EXPECT_EQ(*exitCode, 1) << output;
    EXPECT_THAT(lastLine(output),
                testing::StartsWith("vxhost: the connection to the server was lost"))
        << output;
    EXPECT_THAT(output, testing::Not(HasSubstr("vxhost: cannot connect")));
}

/// A server that stops reading, its connection left open, raises no error while its socket still
/// takes a few bytes now and then, and the module drops what it cannot send: a push that did not
/// get its whole file out fails all the same, and says what the server took.
TEST_F(RtmpServerTest, ExampleHostFailsAPushThatTheServerStoppedTaking) {
    constexpr auto kClipTime = 20s;
    makeLiveClip(m_clip, {.m_seconds = kClipTime / 1s, .m_kbps = 8000});
    const std::string log = m_dir.file("push.log");
    const auto begin = std::chrono::steady_clock::now();
    ChildProcess push({builtProgramPath("vxhost"), "push", m_clip, std::string(kServer) + "live/a"},
                      log);
    ASSERT_TRUE(eventually([&] {
        return fileContent(log).find("pushed 6 s") != std::string::npos;
    })) << fileContent(log);
    kill(m_server, SIGSTOP);
    const auto patience = begin + kClipTime + 15s - std::chrono::steady_clock::now();
    const std::optional<int> exitCode =
        push.waitFor(std::chrono::ceil<std::chrono::milliseconds>(patience));
    kill(m_server, SIGCONT);
    const std::string output = fileContent(log);
    ASSERT_TRUE(exitCode) << "the push did not end within 15 s of the clip's end\n" << output;
    EXPECT_EQ(*exitCode, 1) << output;
    EXPECT_THAT(lastLine(output),
                testing::ContainsRegex("^vxhost: the server did not get the whole file; it took "
                                       "at most [0-9]+ of [0-9]+ pictures"))
        << output;
}

/// nginx closes the connection of a push to an application that denies publishing as soon as the
/// publish command comes, which the client has not waited for: the module connects again and
/// again. The push fails soon, as refused, and no line says that anything went out.
TEST_F(RtmpServerTest, ExampleHostTellsADeniedPushAsARefusal) {
    makeClip(m_clip, 8);
    const auto begin = std::chrono::steady_clock::now();
    const auto result = runCommand(builtProgramPath("vxhost") + " push " + m_clip + " " + kServer +
                                   "denied/" + kKey);
    const auto spent = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(result.m_exitCode, 1) << result.m_output;
    EXPECT_THAT(lastLine(result.m_output),
                testing::StartsWith("vxhost: the server refused the stream"))
        << result.m_output;
    EXPECT_LT(spent, 20s);
    EXPECT_THAT(result.m_output, testing::Not(HasSubstr("pushed ")));
    EXPECT_THAT(result.m_output, testing::Not(HasSubstr("sent ")));
}

/// Ctrl-C stops a push at once; its sum tells what reached the server, as the recording shows.
TEST_F(RtmpServerTest, ExampleHostSumsUpAnInterruptedPushAsTheServerRecordedIt) {
    makeClip(m_clip, 10);
    const std::string log = m_dir.file("push.log");
    ChildProcess push(
        {builtProgramPath("vxhost"), "push", m_clip, kServer + std::string("live/") + kKey}, log);
    ASSERT_TRUE(eventually([&] {
        return fileContent(log).find("pushed 4 s") != std::string::npos;
    })) << fileContent(log);
    push.signal(SIGINT);
    const std::optional<int> exitCode = push.waitFor(std::chrono::milliseconds(15'000));
    const std::string output = fileContent(log);
    ASSERT_TRUE(exitCode) << output;
    EXPECT_EQ(*exitCode, 0) << output;
    std::smatch sent;
    ASSERT_TRUE(std::regex_search(output, sent,
                                  std::regex("sent ([0-9]+) of [0-9]+ pictures and ([0-9]+) of "
                                             "[0-9]+ frames of sound")))
        << output;
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::file_size(m_dir.file("sessions.log")) > 0; }));
    const auto near = [](const std::string& told, std::size_t recorded) {
        const long difference = std::stol(told) - static_cast<long>(recorded);
        return difference >= -2 && difference <= 2;
    };
    const std::size_t pictures = codedFrames(m_recording, ClipTrack::kVideo).size();
    const std::size_t sounds = codedFrames(m_recording, ClipTrack::kAudio).size();
    EXPECT_TRUE(near(sent[1], pictures))
        << sent[0] << ", and the server recorded " << pictures << " pictures";
    EXPECT_TRUE(near(sent[2], sounds))
        << sent[0] << ", and the server recorded " << sounds << " frames of sound";
}

/// Reads `count` bytes from a non-blocking socket; false when they do not come.
bool readExactly(const platform::Socket& socket, std::size_t count) {
    std::vector<char> bytes(count);
    std::size_t got = 0;
    return eventually([&] {
        const int received = socket.recv(bytes.data() + got, count - got).bytes;
        got += static_cast<std::size_t>(std::max(received, 0));
        return got == count;
    });
}

/// A server that completes the RTMP handshake and then answers nothing has refused nothing: the
/// push says that it did not answer.
TEST(ExampleHostPush, TellsAServerThatDoesNotAnswer) {
    constexpr std::size_t kHandshakeBytes = 1536;
    const platform::Socket listener =
        standin::openServerSocket(platform::SocketKind::kStream, {kLoopbackIp, 0});
    std::optional<platform::Socket> connection;
    std::thread server([&] {
        platform::Endpoint peer;
        ASSERT_TRUE(eventually([&] { return (connection = listener.accept(peer)).has_value(); }));
        ASSERT_TRUE(readExactly(*connection, 1 + kHandshakeBytes));                  // C0 and C1
        const std::string answer = "\x03" + std::string(2 * kHandshakeBytes, '\0');  // S0 S1 S2
        ASSERT_EQ(connection->send(answer.data(), answer.size()).bytes,
                  static_cast<int>(answer.size()));
        ASSERT_TRUE(readExactly(*connection, kHandshakeBytes));  // C2; then it says nothing
    });
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    makeClip(clip, 1);
    const auto result =
        runCommand(builtProgramPath("vxhost") + " push " + clip + " rtmp://127.0.0.1:" +
                   std::to_string(listener.localEndpoint().port) + "/live/" + kKey);
    server.join();
    EXPECT_EQ(result.m_exitCode, 1) << result.m_output;
    EXPECT_THAT(lastLine(result.m_output), testing::StartsWith("vxhost: the server did not answer"))
        << result.m_output;
    EXPECT_THAT(result.m_output, testing::Not(HasSubstr("refused")));
}

/// librtmp builds its publish command in a buffer with room for a play path of 974 bytes. A longer
/// one is refused before the connection, with a line that says so, and not left to look like the
/// server's refusal.
TEST_F(RtmpServerTest, APlayPathLongerThanThePublishCommandCarriesIsRefusedAtOnce) {
    LoadedModule module{{.m_clockMode = standin::Clock::Mode::kReal}};
    auto& results = module.host().record<RtmpPushResultEvent>();
    module.join();
    const std::pair<std::size_t, RtmpResult> cases[] = {{974, RtmpResult::kConnectSuccess},
                                                        {975, RtmpResult::kInvalidStream}};
    for (const auto& [bytes, result] : cases) {
        SCOPED_TRACE(bytes);
        results.clear();
        StartRtmpPublishRequest start;
        start.m_streamId = kStream + bytes;
        start.m_url = std::string(kServer) + "live";
        start.m_playPath = std::string(bytes, 'k');
        module.call(start);
        ASSERT_TRUE(results.waitForCount(1));
        EXPECT_EQ(results.all().front().m_result, result);
    }
    EXPECT_EQ(module.host().countLogLines("RTMP play path has 975 bytes, more than the 974"), 1u);
    EXPECT_EQ(module.host().countLogLines("RTMP_ConnectStream failed"), 0u);
    EXPECT_EQ(module.host().countLogLines(std::string(900, 'k')), 0u);
}

TEST_F(RtmpServerTest, APushWithoutLibobsSaysSo) {
    makeClip(m_clip, 1);
    // A mount namespace of its own hides the library from the push alone.
    const auto library = runCommand("/sbin/ldconfig -p | awk '/libobs.so.0 / { print $NF; exit }'");
    ASSERT_THAT(library.m_output, HasSubstr("libobs.so.0")) << "libobs.so.0 is not installed";
    const std::string path =
        std::filesystem::canonical(library.m_output.substr(0, library.m_output.find('\n')))
            .string();
    const auto result = runCommand("unshare -rm sh -c 'mount --bind /dev/null " + path +
                                   " && exec " + builtProgramPath("vxhost") + " --verbose push " +
                                   m_clip + " " + kServer + "live/" + kKey + "'");
    EXPECT_EQ(result.m_exitCode, 1);
    EXPECT_THAT(result.m_output, HasSubstr("cannot load libobs.so.0"));
    EXPECT_THAT(result.m_output, HasSubstr("vxhost: the server refused the stream, or libobs.so.0 "
                                           "is missing"));
    EXPECT_THAT(result.m_output, testing::Not(HasSubstr("cannot connect")));
}

TEST(RtmpDependencies, LibobsIsNotLinked) {
    const auto libraries = runCommand("ldd " + builtLibraryPath()).m_output;
    EXPECT_THAT(libraries, HasSubstr("librtmp"));
    EXPECT_THAT(libraries, testing::Not(HasSubstr("libobs")));
}

/// A push of made-up frames that is connected and has its parameters.
class RtmpPushTest : public RtmpServerTest {
protected:
    void SetUp() override {
        RtmpServerTest::SetUp();
        m_module.join();
        StartRtmpPublishRequest start;
        start.m_streamId = kStream;
        start.m_url = m_url;
        start.m_playPath = kKey;
        m_module.call(start);
        ASSERT_TRUE(m_results.waitForCount(1));
        ASSERT_EQ(count(RtmpResult::kConnectSuccess), 1u);
        sendParameters();
    }

    void TearDown() override {
        EXPECT_EQ(m_host.countLogLines(kKey), 0u);
        RtmpServerTest::TearDown();
    }

    std::size_t count(RtmpResult result) const {
        return m_results.count([result](const auto& event) { return event.m_result == result; });
    }

    void send(auto request, const std::vector<u8>& bytes) {
        request.m_streamId = kStream;
        request.m_length = static_cast<u32>(bytes.size());
        request.m_data = static_cast<u8*>(m_host.allocMemory(request.m_length, 0, 0));
        std::copy(bytes.begin(), bytes.end(), request.m_data);
        m_module.call(request);
    }

    void sendParameters() {
        RtmpMediaParamRequest params;
        params.m_streamId = kStream;
        params.m_video = {320, 180, 25, 100'000, 2'000'000, 1'000'000};
        params.m_audio = {2, 44100, 16, 64'000};
        m_module.call(params);
        params.m_isAudio = 1;
        m_module.call(params);
        RtmpVideoDataRequest header;
        header.m_isHeader = true;
        send(header, {0, 0, 0, 1, 0x67, 66, 0, 30, 0xff, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80});
    }

    /// Sends pictures, each with some sound, until `isDone`.
    [[nodiscard]] bool streamUntil(const std::function<bool()>& isDone,
                                   std::size_t frameBytes = 1000) {
        return eventually([&] {
            RtmpVideoDataRequest video;
            video.m_pts = video.m_dts = m_stampMs += 40;
            video.m_isKeyFrame = m_stampMs % 1000 == 40;
            std::vector<u8> frame = {0, 0, 0, 1, static_cast<u8>(video.m_isKeyFrame ? 0x65 : 0x41)};
            frame.resize(frameBytes, 0x55);
            send(video, frame);
            RtmpAudioDataRequest audio;
            audio.m_stamp = m_stampMs + 20;
            send(audio, {1, 2, 3});
            return isDone();
        });
    }

    [[nodiscard]] bool streamUntilLogged(const std::string& text, std::size_t times = 1) {
        return streamUntil([&] { return m_host.countLogLines(text) >= times; });
    }

    /// Stops the server and sends far more than the sockets hold, until a lower bitrate is asked
    /// for.
    void congest() {
        auto& bitrates = m_host.record<RtmpFlowControlEvent>();
        kill(m_server, SIGSTOP);
        int frames = 0;
        ASSERT_TRUE(streamUntil([&] { return ++frames > 200 && bitrates.size() > 0; }, 100'000));
    }

    const std::string m_url = std::string(kServer) + "live";
    LoadedModule m_module{{.m_clockMode = standin::Clock::Mode::kReal}};
    standin::Host& m_host = m_module.host();
    standin::Recording<RtmpPushResultEvent>& m_results = m_host.record<RtmpPushResultEvent>();
    standin::Recording<RtmpReconnectedEvent>& m_reconnects = m_host.record<RtmpReconnectedEvent>();
    u32 m_stampMs = 0;
};

TEST_F(RtmpPushTest, ReconnectsWhenTheConnectionBreaks) {
    killServer();
    startServer();
    ASSERT_TRUE(streamUntil([&] { return m_reconnects.size() > 0; }));
    EXPECT_EQ(m_results.all().at(1).m_result, RtmpResult::kSendError);
    EXPECT_GE(count(RtmpResult::kConnectSuccess), 2u);

    m_module.flush();
    sendParameters();
    EXPECT_TRUE(streamUntil([&] {
        std::error_code missing;
        return std::filesystem::file_size(m_recording, missing) > 10'000 && !missing;
    }));
}

TEST_F(RtmpPushTest, RestsWhileTheServerIsDownUntilItGetsAUrl) {
    killServer();
    ASSERT_TRUE(streamUntil([&] { return count(RtmpResult::kConnectError) > 0; }));
    EXPECT_EQ(m_results.all().at(1).m_result, RtmpResult::kSendError);
    m_module.flush();
    startServer();
    ASSERT_TRUE(streamUntilLogged("sendAudioData when not connect", 30));
    EXPECT_EQ(m_reconnects.size(), 0u);

    ChangeRtmpUrlRequest change;
    change.m_streamId = kStream;
    change.m_url = m_url;
    m_module.call(change);
    EXPECT_TRUE(m_reconnects.waitForCount(1));
}

TEST_F(RtmpPushTest, DropsFramesBehindAServerThatStoppedReading) {
    congest();
    kill(m_server, SIGCONT);
    EXPECT_TRUE(streamUntilLogged("AVDataProcessor dropFrames"));
}

TEST_F(RtmpPushTest, ABurstOfNetworkChangesHoldsUpNoOtherRequest) {
    // The server takes connections but answers none, so each new connection waits in its
    // handshake until the receive time-out of 15 s.
    kill(m_server, SIGSTOP);
    NetworkTypeChangeRequest change;
    change.m_netState = NetState::kWifi;
    std::set<u16> seen;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        m_module.call(change);
        // The next change comes while the push's new connection waits for the server.
        ASSERT_TRUE(eventually([&] {
            return std::ranges::any_of(clientsInHandshake(),
                                       [&](u16 port) { return seen.insert(port).second; });
        })) << "change "
            << i;
    }
    m_module.flush();
    const auto spent = std::chrono::steady_clock::now() - begin;
    RecordProperty("burstMs", static_cast<int>(spent / 1ms));
    EXPECT_LT(spent, 10s) << "each restart would have waited for a handshake to time out";
    EXPECT_EQ(m_host.countLogLines("rtmpimp reconnect"), 4u);

    kill(m_server, SIGCONT);
    ASSERT_TRUE(m_reconnects.waitForCount(1));
    m_module.flush();
    sendParameters();
    EXPECT_TRUE(streamUntil([&] {
        std::error_code missing;
        return std::filesystem::file_size(m_recording, missing) > 10'000 && !missing;
    }));
}

// The host has not named the stream, so the push itself keeps the collector of its figures.
TEST_F(RtmpPushTest, ReportsWhatItSentUnderItsStreamUntilItStops) {
    const auto& status = m_host.record<PublishStatusEvent>();
    ASSERT_TRUE(streamUntil([&] {
        return status.count([](const PublishStatusEvent& event) {
            return event.m_streamId == kStream && event.m_videoUploadFrameRate > 0 &&
                   event.m_audioUploadFrameRate > 0;
        }) > 0;
    }));

    StopRtmpPublishRequest stop;
    stop.m_streamId = kStream;
    m_module.call(stop);
    m_module.flush();
    EXPECT_EQ(m_host.countLogLines("removeReportCallbacker success, streamId = 9,"), 1u);
    EXPECT_EQ(m_host.countLogLines("fali"), 0u);
}

TEST_F(RtmpPushTest, UninitDoesNotWaitForABlockedWrite) {
    congest();
    const auto begin = std::chrono::steady_clock::now();
    m_module.uninit();
    const auto spent = std::chrono::steady_clock::now() - begin;
    RecordProperty("uninitMs", static_cast<int>(spent / 1ms));
    EXPECT_LT(spent, 5s) << "the send time-out is 10 s";
}

/// A pusher whose path carries 59 % of the file's rate keeps up by leaving pictures out, and says
/// so: nginx records exactly the pictures that the push says the path carried, in the clip's order,
/// and all the sound. The server took all it was sent, and the push does not blame it.
TEST_F(RtmpServerTest, ExampleHostSaysWhatItLeftOutForANarrowPath) {
    constexpr std::size_t kClipSeconds = 20;
    constexpr u32 kPathPercent = 59;
    // At a rate so high that the socket's buffer on loopback, of a few MiB, cannot hide the lag.
    makeLiveClip(m_clip, {.m_seconds = kClipSeconds, .m_kbps = 8000});
    const auto fileKbps =
        static_cast<u32>(std::filesystem::file_size(m_clip) * 8 / kClipSeconds / 1000);
    NarrowPath::letRead(m_dir.path());
    const NarrowPath path(NarrowPath::byUser(), fileKbps * kPathPercent / 100);
    const std::string log = m_dir.file("push.log");
    ChildProcess push(NarrowPath::command({builtProgramPath("vxhost"), "push", m_clip,
                                           std::string(kServer) + "live/" + kKey}),
                      log);
    const std::optional<int> exitCode = push.waitFor(kClipSeconds * 3 * 1000ms);
    const std::string output = fileContent(log);
    ASSERT_TRUE(exitCode) << output;
    EXPECT_EQ(*exitCode, 0) << output;
    EXPECT_THAT(output, testing::Not(HasSubstr("the server did not get")));
    std::smatch carried;
    const std::regex line(
        "the path carried ([0-9]+) of ([0-9]+) pictures; the push left out the "
        "rest to keep up");
    ASSERT_TRUE(std::regex_search(output, carried, line)) << output;

    ASSERT_TRUE(
        eventually([&] { return std::filesystem::file_size(m_dir.file("sessions.log")) > 0; }));
    // Decoded, since a key frame goes out with its parameter sets before it.
    const auto clipPictures = decodedFrames(m_clip, ClipTrack::kVideo);
    const auto recordedPictures = decodedFrames(m_recording, ClipTrack::kVideo);
    EXPECT_EQ(std::stoul(carried[2]), clipPictures.size());
    EXPECT_EQ(std::stoul(carried[1]), recordedPictures.size());
    EXPECT_LT(recordedPictures.size(), clipPictures.size()) << "the path was not narrow";
    auto next = clipPictures.begin();
    for (std::size_t index = 0; index < recordedPictures.size(); ++index) {
        const auto found = std::find(next, clipPictures.end(), recordedPictures[index]);
        ASSERT_NE(found, clipPictures.end())
            << "recorded picture #" << index << " is not among the clip's after #"
            << next - clipPictures.begin() << ", in "
            << std::find(clipPictures.begin(), clipPictures.end(), recordedPictures[index]) -
                   clipPictures.begin();
        next = found + 1;
    }
    // The module refuses sound until the first key frame, which is the first picture.
    const auto sound = codedFrames(m_clip, ClipTrack::kAudio);
    const std::size_t refused = soundsBeforeThePictures(m_clip);
    ASSERT_LT(refused, sound.size());
    EXPECT_EQ(codedFrames(m_recording, ClipTrack::kAudio),
              std::vector(sound.begin() + static_cast<std::ptrdiff_t>(refused), sound.end()));
}

}  // namespace
}  // namespace VXMediaTrans
