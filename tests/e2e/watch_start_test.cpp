// Where a watch begins: a viewer that waits for its presenters, of one name or several, plays each
// stream from its presenter's first key frame, whenever the presenter comes and however late the
// viewer's subscription reaches the proxy. vxhost and vxproxy as a user runs them.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kClipSeconds = 6;
/// A stop reaches the viewer once the presenter has waited out its buffer; the viewer then ends.
constexpr auto kMostToEnd = 12s;

/// The last line of a log.
std::string lastLineOf(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        last = line;
    }
    return last;
}

class WatchStart : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& [clip, pictures] :
             {std::pair{&m_firstClip, "testsrc2"}, {&m_secondClip, "testsrc"}}) {
            makeLiveClip(*clip, {.m_seconds = kClipSeconds, .m_pictures = pictures});
        }
    }

    void startProxy() {
        m_port = std::to_string(freePort());
        m_proxy = std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgramPath("vxproxy"), "--port", m_port},
            m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
    }

    /// A viewer of the names, which waits for their presenters.
    std::unique_ptr<ChildProcess> startViewer(const std::string& names) const {
        auto viewer = std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgramPath("vxhost"), "watch", m_played, "--proxy",
                                     "127.0.0.1:" + m_port, "--name", names},
            m_dir.file("viewer.log"));
        EXPECT_TRUE(says("viewer.log", "waiting for a presenter"));
        return viewer;
    }

    std::unique_ptr<ChildProcess> startPresenter(const std::string& clip, const std::string& name,
                                                 bool isVerbose = false) const {
        std::vector<std::string> command = {builtProgramPath("vxhost")};
        if (isVerbose) {
            command.emplace_back("--verbose");
        }
        command.insert(command.end(),
                       {"publish", clip, "--proxy", "127.0.0.1:" + m_port, "--name", name});
        return std::make_unique<ChildProcess>(command, m_dir.file("presenter-" + name + ".log"));
    }

    bool says(const std::string& file, const std::string& text) const {
        return eventually(
            [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
    }

    /// How many times the log says the text.
    std::size_t timesSaid(const std::string& file, const std::string& text) const {
        const std::string content = fileContent(m_dir.file(file));
        std::size_t count = 0;
        for (auto at = content.find(text); at != std::string::npos;
             at = content.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    /// How many of the clip's pictures the file plays from its first, unbroken; zero when it
    /// begins elsewhere.
    static std::size_t picturesFromTheStart(const std::string& clip, const std::string& played) {
        const auto original = decodedFrames(clip, ClipTrack::kVideo);
        const auto frames = std::filesystem::exists(played)
                                ? decodedFrames(played, ClipTrack::kVideo)
                                : std::vector<std::string>();
        const auto [inClip, inPlayed] = std::ranges::mismatch(original, frames);
        const auto count = static_cast<std::size_t>(inClip - original.begin());
        const auto first = std::ranges::find(original, frames.empty() ? "" : frames.front());
        std::printf(
            "%s: %zu of %zu pictures played, from picture %lld, %zu unbroken from 0\n",
            std::filesystem::path(played).filename().c_str(), frames.size(), original.size(),
            first == original.end() ? -1LL : static_cast<long long>(first - original.begin()),
            count);
        return count;
    }

    const TempDir m_dir;
    const std::string m_firstClip = m_dir.file("first.flv");
    const std::string m_secondClip = m_dir.file("second.flv");
    const std::string m_played = m_dir.file("played.flv");
    std::string m_port;
    std::unique_ptr<ChildProcess> m_proxy;
};

/// A watch of two names, whose presenters come seconds apart or one after the other has stopped:
/// each file holds its presenter's stream from its first key frame, and the watch ends once both
/// presenters have stopped.
TEST_F(WatchStart, EachNamePlaysFromItsPresentersFirstKeyFrame) {
    struct Case {
        const char* m_what;
        bool m_afterTheFirstStopped;
        std::chrono::milliseconds m_gap;  ///< After the first presenter's start, or its end.
    };
    for (const Case& test :
         {Case{"overlapping", false, 3s}, Case{"one after the other", true, 1s}}) {
        SCOPED_TRACE(test.m_what);
        ASSERT_NO_FATAL_FAILURE(startProxy());
        const std::unique_ptr<ChildProcess> viewer = startViewer("a,b");
        const auto first = startPresenter(m_firstClip, "a");
        std::optional<int> firstExit;
        if (test.m_afterTheFirstStopped) {
            firstExit = first->wait();
        }
        std::this_thread::sleep_for(test.m_gap);
        const auto second = startPresenter(m_secondClip, "b");
        EXPECT_EQ(firstExit ? *firstExit : first->wait(), 0)
            << fileContent(m_dir.file("presenter-a.log"));
        EXPECT_EQ(second->wait(), 0) << fileContent(m_dir.file("presenter-b.log"));

        const std::optional<int> exit = viewer->waitFor(kMostToEnd);
        const std::string viewerSays = fileContent(m_dir.file("viewer.log"));
        std::printf("%s", viewerSays.c_str());
        ASSERT_EQ(exit, std::optional(0)) << "the watch did not end with its presenters";
        EXPECT_THAT(viewerSays, HasSubstr("the watch ended: the presenter of \"a\" stopped; the "
                                          "presenter of \"b\" stopped"));
        // The clips' last second may go with the stop, which drops what the viewer still holds.
        const std::size_t whole = (kClipSeconds - 1) * kPicturesPerSecond;
        EXPECT_GE(picturesFromTheStart(m_firstClip, m_dir.file("played-a.flv")), whole);
        EXPECT_GE(picturesFromTheStart(m_secondClip, m_dir.file("played-b.flv")), whole);
    }
}

/// A watch of two names of which only one is presented plays that one and waits for the other;
/// Ctrl-C ends it, and its last line names the stream that had no presenter.
TEST_F(WatchStart, TheLastLineNamesTheStreamThatNobodyPresented) {
    ASSERT_NO_FATAL_FAILURE(startProxy());
    const std::unique_ptr<ChildProcess> viewer = startViewer("s,t");
    ASSERT_EQ(startPresenter(m_firstClip, "s")->wait(), 0)
        << fileContent(m_dir.file("presenter-s.log"));
    // Still waiting for "t", the watch goes on after "s" stopped.
    EXPECT_FALSE(viewer->waitFor(5s)) << fileContent(m_dir.file("viewer.log"));
    viewer->signal(SIGINT);
    EXPECT_EQ(viewer->wait(), 1);
    const std::string viewerSays = fileContent(m_dir.file("viewer.log"));
    std::printf("%s", viewerSays.c_str());
    EXPECT_THAT(viewerSays,
                HasSubstr("the watch ended: interrupted; the presenter of \"s\" stopped; nobody "
                          "presented \"t\""));
    EXPECT_EQ(lastLineOf(viewerSays), "vxhost: nobody presented \"t\"");
    EXPECT_GE(picturesFromTheStart(m_firstClip, m_dir.file("played-s.flv")),
              (kClipSeconds - 1) * kPicturesPerSecond);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("played-t.flv")));
}

/// A viewer that is waiting when the presenter comes, but whose subscription reaches the proxy
/// only after the presenter's later key frames: held here by stopping the viewer from before the
/// presenter's start until the presenter has sent its key frame at 2 s. It plays from picture 0 on,
/// without a hole where the quick start meets the live stream, and its sound from the first frame,
/// every time.
TEST_F(WatchStart, AViewerThatWasWaitingPlaysFromPictureZero) {
    constexpr int kRuns = 3;
    constexpr std::size_t kKeyFramesBeforeTheViewer = 3;
    constexpr long long kMostSoundFramesLate = 2;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        std::filesystem::remove(m_played);
        std::filesystem::remove(m_dir.file("presenter-s.log"));
        ASSERT_NO_FATAL_FAILURE(startProxy());
        const std::unique_ptr<ChildProcess> viewer = startViewer("s");
        viewer->signal(SIGSTOP);
        const auto presenter = startPresenter(m_firstClip, "s", true);
        // The key frames at 1 s and 2 s have gone to the proxy before the viewer can go on.
        const bool hasSentThem = eventually([&] {
            return timesSaid("presenter-s.log", "push I frame") >= kKeyFramesBeforeTheViewer;
        });
        viewer->signal(SIGCONT);
        ASSERT_TRUE(hasSentThem) << fileContent(m_dir.file("presenter-s.log"));
        EXPECT_EQ(presenter->wait(), 0) << lastLineOf(fileContent(m_dir.file("presenter-s.log")));
        const std::optional<int> exit = viewer->waitFor(kMostToEnd);
        ASSERT_EQ(exit, std::optional(0)) << fileContent(m_dir.file("viewer.log"));
        // Every picture from the first key frame on, but for what the stop may take at the end.
        EXPECT_GE(picturesFromTheStart(m_firstClip, m_played),
                  (kClipSeconds - 1) * kPicturesPerSecond);
        // Its sound plays from the same start.
        const auto sound = codedFrames(m_firstClip, ClipTrack::kAudio);
        const auto heard = codedFrames(m_played, ClipTrack::kAudio);
        ASSERT_FALSE(heard.empty());
        const auto firstHeard = std::ranges::find(sound, heard.front()) - sound.begin();
        std::printf("sound from frame %lld of %zu\n", static_cast<long long>(firstHeard),
                    sound.size());
        EXPECT_LE(firstHeard, kMostSoundFramesLate);
    }
}

/// Viewers that come while a stream is under way, on its key frames and between them, watching
/// plainly or pulling the sound coded: each holds every picture from its first one on, and every
/// sound frame from the one under its first picture on, to the end of the stream. It runs in real
/// time, where a stalled machine may drop a frame, so one of two runs must be whole.
TEST_F(WatchStart, AViewerThatComesLateHoldsEveryFrameFromItsFirstPicture) {
    constexpr std::size_t kSeconds = 14;
    /// AAC at 44.1 kHz, 1024 samples a frame.
    constexpr double kSoundsPerSecond = 44100.0 / 1024;
    constexpr int kRuns = 2;
    struct Late {
        std::chrono::milliseconds m_comesAt;
        bool m_pullsSound;
    };
    constexpr Late kViewers[] = {{3000ms, false}, {3500ms, true}, {4500ms, false}, {5000ms, true},
                                 {6000ms, false}, {6500ms, true}, {7500ms, false}, {8000ms, true}};
    const std::string clip = m_dir.file("long.flv");
    makeLiveClip(clip, {.m_seconds = kSeconds});
    const auto pictures = decodedFrames(clip, ClipTrack::kVideo);
    const auto sound = codedFrames(clip, ClipTrack::kAudio);

    // Whether the file holds the clip's frames from its first one to the clip's end.
    const auto playsTheRestFrom = [](const std::vector<std::string>& original,
                                     const std::vector<std::string>& played) {
        const auto first =
            played.empty() ? original.end() : std::ranges::find(original, played.front());
        const bool isRest =
            first != original.end() &&
            std::ranges::equal(std::ranges::subrange(first, original.end()), played);
        return std::pair{static_cast<std::size_t>(first - original.begin()), isRest};
    };
    const auto isWhole = [&](std::size_t viewer) {
        const std::string played = m_dir.file("late" + std::to_string(viewer) + ".flv");
        const auto [firstPicture, picturesWhole] =
            playsTheRestFrom(pictures, decodedFrames(played, ClipTrack::kVideo));
        const auto [firstSound, soundWhole] =
            playsTheRestFrom(sound, codedFrames(played, ClipTrack::kAudio));
        const auto soundOfFirstPicture = static_cast<std::size_t>(
            static_cast<double>(firstPicture) / kPicturesPerSecond * kSoundsPerSecond);
        std::printf("viewer at %lld ms%s: pictures from %zu %s, sound from %zu %s\n",
                    static_cast<long long>(kViewers[viewer].m_comesAt.count()),
                    kViewers[viewer].m_pullsSound ? " (--pull)" : "", firstPicture,
                    picturesWhole ? "whole" : "broken", firstSound,
                    soundWhole ? "whole" : "broken");
        return picturesWhole && soundWhole && firstSound <= soundOfFirstPicture;
    };

    bool isAllWhole = false;
    for (int run = 0; run < kRuns && !isAllWhole; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ASSERT_NO_FATAL_FAILURE(startProxy());
        const auto presenter = startPresenter(clip, "s");
        const auto begun = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<ChildProcess>> viewers;
        for (std::size_t viewer = 0; viewer < std::size(kViewers); ++viewer) {
            std::this_thread::sleep_until(begun + kViewers[viewer].m_comesAt);
            const std::string name = "late" + std::to_string(viewer);
            std::filesystem::remove(m_dir.file(name + ".flv"));
            std::vector<std::string> command = {builtProgramPath("vxhost"),
                                                "watch",
                                                m_dir.file(name + ".flv"),
                                                "--proxy",
                                                "127.0.0.1:" + m_port,
                                                "--name",
                                                "s"};
            if (kViewers[viewer].m_pullsSound) {
                command.emplace_back("--pull");
            }
            viewers.push_back(std::make_unique<ChildProcess>(command, m_dir.file(name + ".log")));
        }
        EXPECT_EQ(presenter->wait(), 0) << lastLineOf(fileContent(m_dir.file("presenter-s.log")));
        for (std::size_t viewer = 0; viewer < viewers.size(); ++viewer) {
            const std::string log = m_dir.file("late" + std::to_string(viewer) + ".log");
            ASSERT_EQ(viewers[viewer]->waitFor(kMostToEnd), std::optional(0)) << fileContent(log);
        }
        isAllWhole = true;
        for (std::size_t viewer = 0; viewer < viewers.size(); ++viewer) {
            isAllWhole = isWhole(viewer) && isAllWhole;
        }
    }
    EXPECT_TRUE(isAllWhole) << "no run gave every late viewer all that came after it";
}

}  // namespace
}  // namespace VXMediaTrans
