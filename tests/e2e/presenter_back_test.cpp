// A presenter who comes back under the same name, to a viewer who stays: vxhost and vxproxy as a
// user runs them, each a process of its own.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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

constexpr std::size_t kPicturesPerSecond = 25;
/// AAC at 44.1 kHz, 1024 samples a frame.
constexpr std::size_t kSoundsPerSecond = 43;
constexpr std::size_t kClipSeconds = 10;
/// How long the first presenter of a kill case lives.
constexpr auto kFirstSession = 6s;
/// Between the first presenter's end and the second one's start.
constexpr auto kAbsence = 2s;
/// The proxy ends a stream whose presenter's link has been gone, or silent, for its time-out,
/// 15 s; the viewer then ends at once.
constexpr auto kMostToEndAfterLoss = 25s;
/// The proxy tells a presenter as soon as another's session of its name comes on; this leaves a
/// busy machine room, and is still well short of the 20 s clip that the first one sends.
constexpr auto kMostToBeToldOfATakeOver = 10s;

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

    /// Starts vxproxy, and a viewer of the names with these further arguments. With a loss, every
    /// host reaches the proxy's UDP port through a link that loses that share each way.
    void startProxyAndViewer(const std::string& names, const std::string& out,
                             std::vector<std::string> options, unsigned lossPercent = 0) {
        m_viewer.reset();
        m_proxy.reset();
        std::filesystem::remove(m_dir.file("proxy.log"));
        std::filesystem::remove(m_dir.file("viewer.log"));
        m_port = std::to_string(freePort());
        std::vector<std::string> proxy = {builtProgramPath("vxproxy"), "--port", m_port};
        m_udpPort.clear();
        if (lossPercent != 0) {
            m_udpPort = std::to_string(freePort());
            proxy.insert(proxy.end(), {"--lossy-port", m_udpPort, "--loss",
                                       std::to_string(lossPercent), "--delay", "25"});
        }
        m_proxy = std::make_unique<ChildProcess>(proxy, m_dir.file("proxy.log"));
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
        if (!m_udpPort.empty()) {
            command.insert(command.end(), {"--udp-port", m_udpPort});
        }
        m_viewer = std::make_unique<ChildProcess>(command, m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "watching"));
    }

    std::unique_ptr<ChildProcess> startPresenter(const std::string& clip, const std::string& name,
                                                 const std::string& log) const {
        std::vector<std::string> command = {builtProgramPath("vxhost"), "publish", clip, "--proxy",
                                            "127.0.0.1:" + m_port,      "--name",  name};
        if (!m_udpPort.empty()) {
            command.insert(command.end(), {"--udp-port", m_udpPort});
        }
        return std::make_unique<ChildProcess>(command, m_dir.file(log));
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

    /// A viewer watches for a set time while the first presenter dies without a word after
    /// `kFirstSession`, and the second begins `kAbsence` later.
    void killAndComeBack(const std::string& firstClip, const std::string& secondClip,
                         const std::string& out) {
        ASSERT_NO_FATAL_FAILURE(startProxyAndViewer("x", out, {"--seconds", "30"}));
        const auto first = startPresenter(firstClip, "x", "first.log");
        std::this_thread::sleep_for(kFirstSession);
        first->signal(SIGKILL);
        EXPECT_EQ(first->wait(), -1);
        std::this_thread::sleep_for(kAbsence);
        const auto second = startPresenter(secondClip, "x", "second.log");
        ASSERT_EQ(second->wait(), 0) << fileContent(m_dir.file("second.log"));
        expectViewerEndsWell();
    }

    static std::string lastLineOf(std::string_view text) {
        if (text.ends_with('\n')) {
            text.remove_suffix(1);
        }
        const std::size_t newline = text.rfind('\n');
        return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
    }

    bool says(const char* file, const char* text) const {
        return eventually(
            [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
    }

    /// What was played of a track: the pictures as they decode, the sound as it was coded.
    static std::vector<std::string> framesOf(const std::string& path, ClipTrack track) {
        return track == ClipTrack::kVideo ? decodedFrames(path, track) : codedFrames(path, track);
    }

    /// Where the clip's frames of these seconds lie, unbroken, in what was played; npos when they
    /// are not all there.
    static std::size_t placeOf(const std::vector<std::string>& played, const std::string& clip,
                               ClipTrack track, std::size_t from, std::size_t to) {
        const std::size_t perSecond =
            track == ClipTrack::kVideo ? kPicturesPerSecond : kSoundsPerSecond;
        const auto original = framesOf(clip, track);
        const auto wanted = std::span(original).subspan(from * perSecond, (to - from) * perSecond);
        const auto found = std::ranges::search(played, wanted);
        return found.empty() ? std::string::npos
                             : static_cast<std::size_t>(found.begin() - played.begin());
    }

    /// Seconds 2-8 of the second clip, after the first clip's frames of these seconds.
    bool hasBothSessions(const std::string& out, std::size_t firstFrom, std::size_t firstTo,
                         ClipTrack track = ClipTrack::kVideo) const {
        const bool isVideo = track == ClipTrack::kVideo;
        const auto played = framesOf(out, track);
        const std::size_t first =
            placeOf(played, isVideo ? m_firstClip : m_firstSound, track, firstFrom, firstTo);
        const std::size_t second =
            placeOf(played, isVideo ? m_secondClip : m_secondSound, track, 2, 8);
        std::printf("%zu %s played; the first session's %s, the second's %s\n", played.size(),
                    isVideo ? "pictures" : "frames of sound",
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
        ADD_FAILURE() << "what was played never came out as it should";
    }

    const TempDir m_dir;
    const std::string m_firstClip = m_dir.file("first.flv");
    const std::string m_secondClip = m_dir.file("second.flv");
    /// Sound alone, each of its own pitch.
    const std::string m_firstSound = m_dir.file("first-sound.flv");
    const std::string m_secondSound = m_dir.file("second-sound.flv");
    std::string m_port;
    std::string m_udpPort;  ///< The proxy's lossy port, when the hosts go through it.
    std::unique_ptr<ChildProcess> m_proxy;
    std::unique_ptr<ChildProcess> m_viewer;
};

/// The first presenter dies without a word; the viewer watches for a set time, and the second
/// presenter's pictures follow the first one's in the file.
TEST_F(PresenterBack, AfterAKillThePresenterWhoComesBackIsPlayed) {
    const std::string out = m_dir.file("played.flv");
    expectPlayed([&] { killAndComeBack(m_firstClip, m_secondClip, out); },
                 [&] { return hasBothSessions(out, 1, 4); });
}

/// The same with sound alone, which has no pictures to tell the viewer of the second session: the
/// proxy's word that a new session is on brings its sound.
TEST_F(PresenterBack, AfterAKillASoundOnlyPresenterWhoComesBackIsPlayed) {
    for (const auto& [path, pitch] : {std::pair{m_firstSound, 440}, {m_secondSound, 880}}) {
        const CommandResult result = runCommand(
            "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=" + std::to_string(pitch) +
            ":beep_factor=4 -c:a aac -ac 2 -aac_pns 0 -t " + std::to_string(kClipSeconds) + " '" +
            path + "'");
        ASSERT_EQ(result.m_exitCode, 0) << result.m_output;
    }
    const std::string out = m_dir.file("played.flv");
    expectPlayed([&] { killAndComeBack(m_firstSound, m_secondSound, out); },
                 [&] { return hasBothSessions(out, 1, 4, ClipTrack::kAudio); });
}

/// The presenter dies 10 s into a 40 s clip, or freezes with its link open, and nobody comes back:
/// the proxy tells the viewer that the stream stopped once the presenter's link has been gone, or
/// silent, for its time-out, and a watch for no set time ends by itself, keeps what played and
/// says how it ended.
TEST_F(PresenterBack, AWatchWhosePresenterIsLostEndsWithWhatPlayed) {
    const std::string clip = m_dir.file("long.flv");
    encodeClip("testsrc2", 4 * kClipSeconds, clip);
    const std::string out = m_dir.file("played.flv");
    for (const auto& [signal, what] :
         {std::pair(SIGKILL, "killed"), std::pair(SIGSTOP, "frozen")}) {
        SCOPED_TRACE(what);
        std::unique_ptr<ChildProcess> presenter;
        expectPlayed(
            [&] {
                presenter.reset();
                ASSERT_NO_FATAL_FAILURE(startProxyAndViewer("x", out, {}));
                presenter = startPresenter(clip, "x", "first.log");
                std::this_thread::sleep_for(10s);
                presenter->signal(signal);
                if (signal == SIGKILL) {
                    EXPECT_EQ(presenter->wait(), -1);
                }
                const auto lost = std::chrono::steady_clock::now();
                const std::optional<int> exit = m_viewer->waitFor(kMostToEndAfterLoss);
                ASSERT_TRUE(exit) << "the watch did not end within 25 s of the presenter's end";
                std::printf("the watch ended %lld ms after the presenter was %s\n",
                            static_cast<long long>((std::chrono::steady_clock::now() - lost) / 1ms),
                            what);
                const std::string viewerSays = fileContent(m_dir.file("viewer.log"));
                EXPECT_EQ(*exit, 0) << viewerSays;
                std::istringstream lines(viewerSays);
                for (std::string line; std::getline(lines, line);) {
                    if (line.starts_with("the watch ended") || line.starts_with("played ")) {
                        std::printf("viewer: %s\n", line.c_str());
                    }
                }
                EXPECT_THAT(viewerSays,
                            testing::HasSubstr("the watch ended: the presenter of \"x\" was "
                                               "lost: the proxy ended the stream"));
            },
            [&] {
                const bool hasPictures = placeOf(framesOf(out, ClipTrack::kVideo), clip,
                                                 ClipTrack::kVideo, 1, 9) != std::string::npos;
                const bool hasSound = placeOf(framesOf(out, ClipTrack::kAudio), clip,
                                              ClipTrack::kAudio, 1, 9) != std::string::npos;
                std::printf("seconds 1-9: pictures %s, sound %s\n",
                            hasPictures ? "whole" : "broken", hasSound ? "whole" : "broken");
                return hasPictures && hasSound;
            });
    }
}

/// A second presenter takes the name 3 s into the first one's 20 s clip, while the first still
/// sends: the viewer goes over to the second, and the proxy tells the first, which stops at once
/// and fails, saying that another presenter took its stream.
TEST_F(PresenterBack, APresenterWhoseStreamAnotherTakesIsToldAndFails) {
    const std::string clip = m_dir.file("long.flv");
    encodeClip("testsrc2", 2 * kClipSeconds, clip);
    const std::string out = m_dir.file("played.flv");
    expectPlayed(
        [&] {
            std::filesystem::remove(out);
            ASSERT_NO_FATAL_FAILURE(startProxyAndViewer("x", out, {}));
            const auto begun = std::chrono::steady_clock::now();
            const auto first = startPresenter(clip, "x", "first.log");
            // The first one's session is on once the viewer writes its pictures; the second
            // comes some 3 s into the clip.
            ASSERT_TRUE(eventually([&] {
                std::error_code error;
                const auto size = std::filesystem::file_size(out, error);
                return !error && size > 0;
            })) << "nothing of the first presenter played: "
                << fileContent(m_dir.file("first.log"));
            std::this_thread::sleep_until(begun + 3s);
            const auto second = startPresenter(m_secondClip, "x", "second.log");
            const auto taken = std::chrono::steady_clock::now();
            const std::optional<int> exit = first->waitFor(kMostToBeToldOfATakeOver);
            ASSERT_TRUE(exit) << "the first presenter went on after the second came: "
                              << fileContent(m_dir.file("first.log"));
            std::printf("the first presenter ended %lld ms after the second began\n",
                        static_cast<long long>((std::chrono::steady_clock::now() - taken) / 1ms));
            const std::string firstSays = fileContent(m_dir.file("first.log"));
            EXPECT_EQ(*exit, 1) << firstSays;
            EXPECT_THAT(lastLineOf(firstSays),
                        testing::MatchesRegex("vxhost: another presenter took the stream \"x\" "
                                              "at [0-9.]+ s of the clip; the rest was not sent"))
                << firstSays;
            ASSERT_EQ(second->wait(), 0) << fileContent(m_dir.file("second.log"));
            expectViewerEndsWell();
        },
        [&] { return hasBothSessions(out, 0, 2); });
}

/// Three turns of a clip under one name, each begun 14 s after the one before, so that the next
/// comes some 2 s after the last one stopped, well before the viewer's sound counts the speaker
/// as gone: the viewer plays each turn whole, every picture and every sound frame, from the
/// first on to the last, on a clean path and on one that loses this share each way.
class PresenterTurns : public PresenterBack, public testing::WithParamInterface<unsigned> {};

TEST_P(PresenterTurns, EachTurnIsPlayedWholeFromItsFirstFrame) {
    constexpr std::size_t kTurns = 3;
    constexpr auto kTurnsApart = 14s;
    const std::string out = m_dir.file("played.flv");
    expectPlayed(
        [&] {
            ASSERT_NO_FATAL_FAILURE(startProxyAndViewer("x", out, {"--seconds", "46"}, GetParam()));
            const auto begun = std::chrono::steady_clock::now();
            for (std::size_t turn = 0; turn < kTurns; ++turn) {
                std::this_thread::sleep_until(begun + turn * kTurnsApart);
                const std::string log = "turn" + std::to_string(turn) + ".log";
                const auto presenter = startPresenter(m_firstClip, "x", log);
                ASSERT_EQ(presenter->wait(), 0) << fileContent(m_dir.file(log));
            }
            expectViewerEndsWell();
        },
        [&] {
            bool isWhole = true;
            for (const ClipTrack track : {ClipTrack::kVideo, ClipTrack::kAudio}) {
                const auto clip = framesOf(m_firstClip, track);
                const auto played = framesOf(out, track);
                const auto& wanted = clip;
                std::size_t wholeTurns = 0;
                for (auto from = played.begin();; ++wholeTurns) {
                    const auto found =
                        std::ranges::search(std::ranges::subrange(from, played.end()), wanted);
                    if (found.empty()) {
                        break;
                    }
                    from = found.end();
                }
                // The clip's frames that did not come once a turn, by their place in the clip.
                std::string lacking;
                for (std::size_t frame = 0; frame < clip.size(); ++frame) {
                    if (std::ranges::count(played, clip[frame]) <
                        std::ranges::count(clip, clip[frame]) *
                            std::ranges::range_difference_t<decltype(clip)>{kTurns}) {
                        lacking += " #" + std::to_string(frame);
                    }
                }
                std::printf("%zu %s played, %zu turns whole;%s%s\n", played.size(),
                            track == ClipTrack::kVideo ? "pictures" : "frames of sound", wholeTurns,
                            lacking.empty() ? " none" : " short:", lacking.c_str());
                isWhole = isWhole && wholeTurns == kTurns;
            }
            return isWhole;
        });
}

INSTANTIATE_TEST_SUITE_P(, PresenterTurns, testing::Values(0U, 8U),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return "Loss" + std::to_string(info.param) + "Percent";
                         });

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
