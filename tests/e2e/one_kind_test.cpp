// Presentations of sound alone and of pictures alone, from one vxhost through vxproxy to another.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;

constexpr int kClipSeconds = 20;
/// The part of the clip that must arrive whole.
constexpr std::size_t kFromSecond = 4;
constexpr std::size_t kToSecond = 18;
/// How long after the presenter a viewer that was given no end may go on, when the module plays
/// its sound and when it pulls it.
constexpr auto kMostEndDelay = 12s;
constexpr auto kMostPullEndDelay = 17s;

/// Whether the frames of seconds kFromSecond to kToSecond of the clip's track are all in what was
/// played, in the clip's order and none between them.
bool hasWholeMiddle(const std::vector<std::string>& clip, const std::vector<std::string>& played,
                    std::size_t framesPerSecond) {
    const auto wanted = std::span(clip).subspan(kFromSecond * framesPerSecond,
                                                (kToSecond - kFromSecond) * framesPerSecond);
    const bool isWhole = !std::ranges::search(played, wanted).empty();
    std::printf("%zu of %zu frames played, seconds %zu-%zu %s\n", played.size(), clip.size(),
                kFromSecond, kToSecond, isWhole ? "whole" : "broken");
    return isWhole;
}

class OneKind : public testing::Test {
protected:
    /// What the proxy's lossy port does to each direction of both legs, which then both take it.
    struct Link {
        const char* m_lossPercent = "0";
        const char* m_delayMs = "0";
    };

    /// Publishes the clip through vxproxy to a viewer that was given no end, and says whether the
    /// viewer ended by itself soon after the presenter.
    bool endsByItself(const Link& link) const {
        const auto says = [this](const char* file, const char* text) {
            return eventually(
                [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
        };
        std::filesystem::remove(m_dir.file("proxy.log"));
        std::filesystem::remove(m_played);
        const std::string port = std::to_string(freePort());
        const std::string lossyPort =
            link.m_lossPercent == std::string("0") ? port : std::to_string(freePort());
        std::vector<std::string> proxyCommand = {builtProgramPath("vxproxy"), "--port", port};
        if (lossyPort != port) {
            proxyCommand.insert(proxyCommand.end(),
                                {"--lossy-port", lossyPort, "--loss", link.m_lossPercent, "--delay",
                                 link.m_delayMs});
        }
        const ChildProcess proxy(proxyCommand, m_dir.file("proxy.log"));
        EXPECT_TRUE(says("proxy.log", "listening"));

        const std::string vxhost = builtProgramPath("vxhost");
        const auto commandOf = [&](const char* command, const std::string& file) {
            return std::vector<std::string>{
                vxhost,       command,   file,     "--proxy", "127.0.0.1:" + port,
                "--udp-port", lossyPort, "--name", "solo"};
        };
        std::vector<std::string> viewerCommand = commandOf("watch", m_played);
        if (m_pulls) {
            viewerCommand.emplace_back("--pull");
        }
        ChildProcess viewer(viewerCommand, m_dir.file("viewer.log"));
        EXPECT_TRUE(says("viewer.log", "watching"));
        ChildProcess presenter(commandOf("publish", m_clip), m_dir.file("presenter.log"));
        EXPECT_EQ(presenter.wait(), 0) << fileContent(m_dir.file("presenter.log"));

        const auto presenterEnd = std::chrono::steady_clock::now();
        const auto mostEndDelay = m_pulls ? kMostPullEndDelay : kMostEndDelay;
        std::optional<int> viewerExit = viewer.waitFor(mostEndDelay);
        const auto endDelay = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - presenterEnd);
        if (!viewerExit) {
            viewer.signal(SIGINT);
            viewerExit = viewer.wait();
        }
        EXPECT_EQ(viewerExit, 0) << fileContent(m_dir.file("viewer.log"));
        std::printf("the viewer ended %lld ms after the presenter\n%s",
                    static_cast<long long>(endDelay.count()),
                    fileContent(m_dir.file("viewer.log")).c_str());
        return endDelay < mostEndDelay;
    }

    /// Runs the presentation until it ends by itself and `isWhole` holds of what was played. This
    /// runs in real time, and a player drops frames when the machine stalls, so a fault counts
    /// only when it comes three times.
    void expectPlayed(const Link& link, const std::function<bool()>& isWhole) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const bool hasEnded = endsByItself(link);
            if (testing::Test::HasFailure()) {
                return;
            }
            if (hasEnded && isWhole()) {
                return;
            }
        }
        ADD_FAILURE() << "the clip never played as it should, or the watch did not end by itself";
    }

    void expectSoundPlayed(const Link& link) const {
        makeClip(m_clip, kClipSeconds, ClipTracks::kAudioOnly);
        const auto clip = codedFrames(m_clip, ClipTrack::kAudio);
        expectPlayed(link, [&] {
            return hasWholeMiddle(clip, codedFrames(m_played, ClipTrack::kAudio), kSoundsPerSecond);
        });
    }

    void expectPicturesPlayed(const Link& link) const {
        makeClip(m_clip, kClipSeconds, ClipTracks::kVideoOnly);
        const auto clip = decodedFrames(m_clip, ClipTrack::kVideo);
        expectPlayed(link, [&] {
            return hasWholeMiddle(clip, decodedFrames(m_played, ClipTrack::kVideo),
                                  kPicturesPerSecond);
        });
    }

    /// Whether the viewer pulls its sound frames instead of having them played.
    bool m_pulls = false;

    static constexpr std::size_t kSoundsPerSecond = 43;
    static constexpr std::size_t kPicturesPerSecond = 25;
    /// Each way, so that a round trip takes 50 ms.
    static constexpr Link kTenPercentLoss{"10", "25"};

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
};

TEST_F(OneKind, SoundAlone) {
    expectSoundPlayed({});
}

// A viewer that waits for the presenter plays the sound from its first frame to its last, whether
// the module plays it or the host pulls it.
TEST_F(OneKind, SoundAlonePlaysFromItsFirstFrameToItsLast) {
    makeClip(m_clip, kClipSeconds, ClipTracks::kAudioOnly);
    const auto clip = codedFrames(m_clip, ClipTrack::kAudio);
    for (const bool pulls : {false, true}) {
        SCOPED_TRACE(pulls ? "pulled" : "played by the module");
        m_pulls = pulls;
        expectPlayed({}, [&] {
            const auto played = codedFrames(m_played, ClipTrack::kAudio);
            const bool isFromFirst = !played.empty() && played.front() == clip.front();
            std::printf("%zu of %zu frames played, %s\n", played.size(), clip.size(),
                        isFromFirst ? "from the first" : "the first missing");
            return isFromFirst && played == clip;
        });
    }
}

TEST_F(OneKind, SoundAloneWithTenPercentLossOnBothLegs) {
    expectSoundPlayed(kTenPercentLoss);
}

TEST_F(OneKind, PicturesAlone) {
    expectPicturesPlayed({});
}

TEST_F(OneKind, PicturesAloneWithTenPercentLossOnBothLegs) {
    expectPicturesPlayed(kTenPercentLoss);
}

// A watch of two streams of which one has a presenter says that it waits for the other, and
// Ctrl-C ends that wait with the name of the stream that nobody presented.
TEST_F(OneKind, WatchSaysWhichStreamItWaitsFor) {
    makeClip(m_clip, kClipSeconds, ClipTracks::kAudioOnly);
    const std::string port = std::to_string(freePort());
    const ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port},
                             m_dir.file("proxy.log"));
    const auto says = [this](const char* file, const std::string& text) {
        return eventually(
            [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
    };
    ASSERT_TRUE(says("proxy.log", "listening"));
    const std::string vxhost = builtProgramPath("vxhost");
    ChildProcess viewer(
        {vxhost, "watch", m_played, "--proxy", "127.0.0.1:" + port, "--name", "first,second"},
        m_dir.file("viewer.log"));
    ASSERT_TRUE(says("viewer.log", "waiting for a presenter of \"first\""));
    const ChildProcess presenter(
        {vxhost, "publish", m_clip, "--proxy", "127.0.0.1:" + port, "--name", "first"},
        m_dir.file("presenter.log"));
    EXPECT_TRUE(says("viewer.log", "waiting for a presenter of \"second\""))
        << fileContent(m_dir.file("viewer.log"));
    viewer.signal(SIGINT);
    EXPECT_EQ(viewer.wait(), 1);
    EXPECT_TRUE(says("viewer.log", "nobody presented \"second\""));
}

}  // namespace
}  // namespace VXMediaTrans
