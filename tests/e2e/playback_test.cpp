// Real media through the shared library, from one vxhost to another and from a web server.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <span>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/nginx.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kSoundsPerSecond = 43;

std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

class Playback : public testing::Test {
protected:
    void encodeClip(std::size_t seconds) const {
        const CommandResult result = runCommand(
            "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x180:rate=25 "
            "-f lavfi -i sine=beep_factor=4 -threads 1 -c:v libx264 -preset superfast -g 25 "
            "-b:v 2M -maxrate 2M -bufsize 200k -x264-params nal-hrd=cbr "
            "-c:a aac -ac 2 -aac_pns 0 -t " +
            std::to_string(seconds) + " " + m_clip);
        ASSERT_EQ(result.m_exitCode, 0) << result.m_output;
    }

    /// Expects the clip's pictures and sound between these seconds to come, unbroken, in what
    /// `play` records. This runs in real time, and a player drops frames when the machine stalls,
    /// so a gap counts only when it comes three times.
    void expectPlayed(std::size_t from, std::size_t to, const std::function<void()>& play) const {
        const auto isUnbroken = [&](ClipTrack track, std::size_t rate) {
            const auto original = decodedFrames(m_clip, track);
            const auto wanted = std::span(original).subspan(from * rate, (to - from) * rate);
            const auto played = decodedFrames(m_played, track);
            return !std::ranges::search(played, wanted).empty();
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(play());
            const bool hasPictures = isUnbroken(ClipTrack::kVideo, kPicturesPerSecond);
            const bool hasSound = isUnbroken(ClipTrack::kAudio, kSoundsPerSecond);
            if (hasPictures && hasSound) {
                return;
            }
            std::printf("a gap in the %s\n", hasPictures ? "sound" : "pictures");
        }
        ADD_FAILURE() << "the clip never played unbroken";
    }

    void expectPlayedThroughProxy(const char* lossPercent, const char* delayMs,
                                  bool isUplinkBad) const {
        encodeClip(8);
        const std::string vxhost = builtProgramPath("vxhost");
        const auto says = [this](const char* file, const char* text) {
            return eventually(
                [&] { return contentOf(m_dir.file(file)).find(text) != std::string::npos; });
        };
        expectPlayed(4, 7, [&] {
            std::filesystem::remove(m_dir.file("proxy.log"));
            std::filesystem::remove(m_dir.file("viewer.log"));
            const ChildProcess proxy({builtProgramPath("vxproxy"), "--port", "4000", "--lossy-port",
                                      "4001", "--loss", lossPercent, "--delay", delayMs},
                                     m_dir.file("proxy.log"));
            ASSERT_TRUE(says("proxy.log", "listening"));
            ChildProcess viewer({vxhost, "watch", m_played, "--proxy", "127.0.0.1:4000",
                                 "--udp-port", "4001", "--buffer", "1000"},
                                m_dir.file("viewer.log"));
            ASSERT_TRUE(says("viewer.log", "watching"));
            const CommandResult presenter =
                runCommand(vxhost + " publish " + m_clip + " --proxy 127.0.0.1:4000 --udp-port " +
                           (isUplinkBad ? "4001" : "4000"));
            ASSERT_EQ(presenter.m_exitCode, 0) << presenter.m_output;
            viewer.signal(SIGINT);
            ASSERT_EQ(viewer.wait(), 0) << contentOf(m_dir.file("viewer.log"));
        });
    }

    void expectPlayedFrom(const std::string& url) const {
        constexpr std::size_t kSeconds = 16;
        encodeClip(kSeconds);
        const Nginx nginx("keepalive_timeout 0; limit_rate " +
                          std::to_string(std::filesystem::file_size(m_clip) / kSeconds) +
                          "; location = /moved { return 302 https://localhost:8443/live.flv; }");
        nginx.trustCertificate();
        std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
        // The quick start hands over at the first key frame after six seconds.
        expectPlayed(10, 12, [&] {
            const CommandResult pull =
                runCommand(builtProgramPath("vxhost") + " pull " + url + " " + m_played);
            ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
        });
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
};

TEST_F(Playback, ThroughAProxy) {
    expectPlayedThroughProxy("0", "0", false);
}

TEST_F(Playback, ThroughAProxyWithTenPercentLossOnBothLegs) {
    expectPlayedThroughProxy("10", "50", true);
}

TEST_F(Playback, ThroughAProxyWithTwentyPercentLossToTheViewer) {
    expectPlayedThroughProxy("20", "25", false);
}

TEST_F(Playback, OverHttpByAddress) {
    expectPlayedFrom("http://127.0.0.1:8080/live.flv");
}

TEST_F(Playback, OverHttpsByNameThroughARedirect) {
    expectPlayedFrom("http://localhost:8080/moved");
}

}  // namespace
}  // namespace VXMediaTrans
