// A presenter who comes back under the same name, to a viewer who stays: vxhost and vxproxy as a
// user runs them, each a process of its own.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kClipSeconds = 10;
/// Between the first presenter's end and the second one's start.
constexpr auto kAbsence = 2s;

class PresenterBack : public testing::Test {
protected:
    /// Two clips whose pictures differ, encoded alike, as one presenter's camera gives them.
    void SetUp() override {
        encodeClip("testsrc2", kClipSeconds, m_firstClip);
        encodeClip("testsrc", kClipSeconds, m_secondClip);
        ASSERT_NE(decodedFrames(m_firstClip, ClipTrack::kVideo),
                  decodedFrames(m_secondClip, ClipTrack::kVideo));
    }

    static void encodeClip(const std::string& source, std::size_t seconds,
                           const std::string& path) {
        makeLiveClip(path, {.m_seconds = seconds, .m_pictures = source});
    }

    /// Starts vxproxy, and a viewer of the names with these further arguments.
    void startProxyAndViewer(const std::string& names, const std::string& out,
                             std::vector<std::string> options) {
        m_viewer.reset();
        m_proxy.reset();
        std::filesystem::remove(m_dir.file("proxy.log"));
        std::filesystem::remove(m_dir.file("viewer.log"));
        m_port = std::to_string(freePort());
        m_proxy = std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgramPath("vxproxy"), "--port", m_port},
            m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        std::vector<std::string> command = {builtProgramPath("vxhost"),
                                            "watch",
                                            out,
                                            "--proxy",
                                            "127.0.0.1:" + m_port,
                                            "--buffer",
                                            "1000",
                                            "--name",
                                            names};
        command.insert(command.end(), options.begin(), options.end());
        m_viewer = std::make_unique<ChildProcess>(command, m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "watching"));
    }

    std::unique_ptr<ChildProcess> startPresenter(const std::string& clip, const std::string& name,
                                                 const std::string& log) const {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgramPath("vxhost"), "publish", clip, "--proxy",
                                     "127.0.0.1:" + m_port, "--name", name},
            m_dir.file(log));
    }

    void expectViewerEndsWell() {
        ASSERT_EQ(m_viewer->wait(), 0) << fileContent(m_dir.file("viewer.log"));
        std::istringstream lines(fileContent(m_dir.file("viewer.log")));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("played ")) {
                std::printf("viewer: %s\n", line.c_str());
            }
        }
    }

    bool says(const char* file, const char* text) const {
        return eventually(
            [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
    }

    /// Where the clip's pictures of these seconds lie, unbroken, in what was played; npos when
    /// they are not all there.
    static std::size_t placeOf(const std::vector<std::string>& played, const std::string& clip,
                               std::size_t from, std::size_t to) {
        const auto original = decodedFrames(clip, ClipTrack::kVideo);
        const auto wanted = std::span(original).subspan(from * kPicturesPerSecond,
                                                        (to - from) * kPicturesPerSecond);
        const auto found = std::ranges::search(played, wanted);
        return found.empty() ? std::string::npos
                             : static_cast<std::size_t>(found.begin() - played.begin());
    }

    /// Seconds 2-8 of the second clip, after the first clip's pictures of these seconds.
    bool hasBothSessions(const std::string& out, std::size_t firstFrom, std::size_t firstTo) const {
        const auto played = decodedFrames(out, ClipTrack::kVideo);
        const std::size_t first = placeOf(played, m_firstClip, firstFrom, firstTo);
        const std::size_t second = placeOf(played, m_secondClip, 2, 8);
        std::printf("%zu pictures played; the first session's %s, the second's %s\n", played.size(),
                    first == std::string::npos ? "have a gap" : "are whole",
                    second == std::string::npos ? "have a gap" : "are whole");
        return first != std::string::npos && second != std::string::npos && first < second;
    }

    /// This runs in real time, and a player drops frames when the machine stalls, so a fault
    /// counts only when it comes three times.
    static void expectPlayed(const std::function<void()>& play,
                             const std::function<bool()>& isGood) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(play());
            if (isGood()) {
                return;
            }
        }
        ADD_FAILURE() << "the second session never played as it should";
    }

    const TempDir m_dir;
    const std::string m_firstClip = m_dir.file("first.flv");
    const std::string m_secondClip = m_dir.file("second.flv");
    std::string m_port;
    std::unique_ptr<ChildProcess> m_proxy;
    std::unique_ptr<ChildProcess> m_viewer;
};

/// The first presenter dies without a word; the viewer watches for a set time, and the second
/// presenter's pictures follow the first one's in the file.
TEST_F(PresenterBack, AfterAKillThePresenterWhoComesBackIsPlayed) {
    const std::string out = m_dir.file("played.flv");
    expectPlayed(
        [&] {
            ASSERT_NO_FATAL_FAILURE(startProxyAndViewer("x", out, {"--seconds", "30"}));
            const auto first = startPresenter(m_firstClip, "x", "first.log");
            std::this_thread::sleep_for(6s);
            first->signal(SIGKILL);
            EXPECT_EQ(first->wait(), -1);
            std::this_thread::sleep_for(kAbsence);
            const auto second = startPresenter(m_secondClip, "x", "second.log");
            ASSERT_EQ(second->wait(), 0) << fileContent(m_dir.file("second.log"));
            expectViewerEndsWell();
        },
        [&] { return hasBothSessions(out, 1, 4); });
}

/// The first presenter stops, and another starts under the name while a second name plays on.
TEST_F(PresenterBack, AfterAStopThePresenterWhoComesBackIsPlayedBesideAnother) {
    const std::string other = m_dir.file("other.flv");
    encodeClip("testsrc2", 3 * kClipSeconds, other);
    const std::string out = m_dir.file("played.flv");
    expectPlayed(
        [&] {
            ASSERT_NO_FATAL_FAILURE(startProxyAndViewer("x,y", out, {}));
            const auto beside = startPresenter(other, "y", "beside.log");
            const auto first = startPresenter(m_firstClip, "x", "first.log");
            ASSERT_EQ(first->wait(), 0) << fileContent(m_dir.file("first.log"));
            std::this_thread::sleep_for(kAbsence);
            const auto second = startPresenter(m_secondClip, "x", "second.log");
            ASSERT_EQ(second->wait(), 0) << fileContent(m_dir.file("second.log"));
            ASSERT_EQ(beside->wait(), 0) << fileContent(m_dir.file("beside.log"));
            m_viewer->signal(SIGINT);
            expectViewerEndsWell();
        },
        [&] { return hasBothSessions(m_dir.file("played-x.flv"), 1, 9); });
}

}  // namespace
}  // namespace VXMediaTrans
