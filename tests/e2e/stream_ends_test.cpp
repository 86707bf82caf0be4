// The first and the last second of a stream, through vxhost and vxproxy as a user runs them: every
// picture that a presenter sends plays, and the sound plays from the first picture on.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standin/lossy_relay.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The most that the sound may begin after the first picture, in frames of the clip.
constexpr std::size_t kMostLateSoundFrames = 2;
/// A watch ends by itself soon after its presenter has stopped.
constexpr auto kWatchEndsWithin = 30s;

/// What of a clip's track a copy played: how many of its frames, in the clip's order, and where in
/// the clip the first of them stands. A frame that is not the clip's, or out of order, ends it.
struct TrackPlayed {
    std::size_t m_clipFrames = 0;
    std::size_t m_played = 0;
    std::optional<std::size_t> m_firstAt;
};

TrackPlayed trackPlayed(const std::string& clip, const std::string& copy, ClipTrack track) {
    const auto original = codedFrames(clip, track);
    TrackPlayed played;
    played.m_clipFrames = original.size();
    auto next = original.begin();
    for (const std::string& frame : codedFrames(copy, track)) {
        next = std::find(next, original.end(), frame);
        if (next == original.end()) {
            break;
        }
        if (!played.m_firstAt) {
            played.m_firstAt = static_cast<std::size_t>(next - original.begin());
        }
        ++played.m_played;
        ++next;
    }
    return played;
}

/// The number in a line of the log that begins with `prefix`, as "sent 124 pictures".
std::optional<std::size_t> countAfter(const std::string& path, const std::string& prefix) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(prefix)) {
            return std::stoul(line.substr(prefix.size()));
        }
    }
    return std::nullopt;
}

class StreamEnds : public testing::Test {
protected:
    /// How a presenter and its viewer run.
    struct Run {
        std::vector<std::string> m_viewerOptions = {"--buffer", "1000"};
        std::vector<std::string> m_presenterOptions;
        /// When set, the presenter is sent SIGINT this long after it started, this many times.
        std::optional<std::chrono::milliseconds> m_interruptAfter;
        int m_interruptions = 1;
    };

    bool says(const char* file, const char* text) const {
        return eventually(
            [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
    }

    /// Publishes the clip to vxproxy and watches it until the watch ends by itself.
    void publishAndWatch(const Run& run) {
        for (const char* log : {"proxy.log", "viewer.log", "presenter.log"}) {
            std::filesystem::remove(m_dir.file(log));
        }
        std::filesystem::remove(m_played);
        const std::string port = std::to_string(freePort());
        const ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port},
                                 m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        std::vector<std::string> viewerCommand = {
            builtProgramPath("vxhost"), "watch",  m_played, "--proxy",
            "127.0.0.1:" + port,        "--name", "s"};
        viewerCommand.insert(viewerCommand.end(), run.m_viewerOptions.begin(),
                             run.m_viewerOptions.end());
        ChildProcess viewer(viewerCommand, m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "waiting for a presenter"));

        std::vector<std::string> presenterCommand = {
            builtProgramPath("vxhost"), "publish", m_clip, "--proxy",
            "127.0.0.1:" + port,        "--name",  "s"};
        presenterCommand.insert(presenterCommand.end(), run.m_presenterOptions.begin(),
                                run.m_presenterOptions.end());
        const Clock::time_point start = Clock::now();
        ChildProcess presenter(presenterCommand, m_dir.file("presenter.log"));
        if (run.m_interruptAfter) {
            // The schedule of the user's keys, not a wait for something to happen.
            std::this_thread::sleep_until(start + *run.m_interruptAfter);
            for (int count = 0; count < run.m_interruptions; ++count) {
                presenter.signal(SIGINT);
                std::this_thread::sleep_for(100ms);
            }
            m_presenterEndedAfterInterrupt = std::nullopt;
            const std::optional<int> exit = presenter.waitFor(60s);
            ASSERT_TRUE(exit.has_value()) << "the presenter did not end";
            m_presenterEndedAfterInterrupt = Clock::now() - start - *run.m_interruptAfter;
            ASSERT_EQ(*exit, 0) << fileContent(m_dir.file("presenter.log"));
        } else {
            ASSERT_EQ(presenter.wait(), 0) << fileContent(m_dir.file("presenter.log"));
        }
        const std::optional<int> viewerExit = viewer.waitFor(kWatchEndsWithin);
        ASSERT_TRUE(viewerExit.has_value()) << "the watch did not end after its presenter";
        ASSERT_EQ(*viewerExit, 0) << fileContent(m_dir.file("viewer.log"));
        std::printf("presenter: %s", fileContent(m_dir.file("presenter.log")).c_str());
    }

    /// Expects `isGood` of what `play` records. This runs in real time, and a player drops frames
    /// when the machine stalls, so a fault counts only when it comes three times.
    static void expectPlayed(const std::function<void()>& play,
                             const std::function<bool()>& isGood) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(play());
            if (isGood()) {
                return;
            }
        }
        ADD_FAILURE() << "the clip never played as it should";
    }

    /// Every picture, at least 95 % of the sound, and the sound from the first picture on.
    bool playedWhole() const {
        const TrackPlayed pictures = trackPlayed(m_clip, m_played, ClipTrack::kVideo);
        const TrackPlayed sound = trackPlayed(m_clip, m_played, ClipTrack::kAudio);
        std::printf("played %zu of %zu pictures and %zu of %zu frames of sound, from frame %zu\n",
                    pictures.m_played, pictures.m_clipFrames, sound.m_played, sound.m_clipFrames,
                    sound.m_firstAt.value_or(sound.m_clipFrames));
        return pictures.m_played == pictures.m_clipFrames && pictures.m_firstAt == 0 &&
               sound.m_played * 100 >= sound.m_clipFrames * 95 &&
               sound.m_firstAt.value_or(sound.m_clipFrames) <= kMostLateSoundFrames;
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
    std::optional<Clock::duration> m_presenterEndedAfterInterrupt;
};

/// A clip shorter than the viewers' buffer plays whole, from its first picture and sound to its
/// last, also where both sides keep a buffer as long as the clip, and with the sound pulled.
TEST_F(StreamEnds, AShortClipPlaysWhole) {
    struct Case {
        std::size_t m_seconds;
        std::vector<std::string> m_viewerOptions;
        std::vector<std::string> m_presenterOptions;
    };
    const Case cases[] = {
        {1, {"--buffer", "1000"}, {}},
        {2, {"--buffer", "1000"}, {}},
        {2, {"--buffer", "2000"}, {"--buffer", "2000"}},
        {2, {"--buffer", "1000", "--pull"}, {}},
    };
    for (const Case& clipCase : cases) {
        std::string options;
        for (const std::string& option : clipCase.m_viewerOptions) {
            options += " " + option;
        }
        SCOPED_TRACE(std::to_string(clipCase.m_seconds) + " s," + options);
        std::filesystem::remove(m_clip);
        ASSERT_NO_FATAL_FAILURE(makeLiveClip(m_clip, {.m_seconds = clipCase.m_seconds}));
        Run run;
        run.m_viewerOptions = clipCase.m_viewerOptions;
        run.m_presenterOptions = clipCase.m_presenterOptions;
        expectPlayed([&] { publishAndWatch(run); }, [&] { return playedWhole(); });
    }
}

/// Ctrl-C to a presenter ends its sending as the file's end does: it waits out the viewers' buffer
/// before its stop, so every picture that it says it sent plays. A second Ctrl-C stops it at once.
TEST_F(StreamEnds, AnInterruptedPresenterLetsItsViewersPlayWhatItSent) {
    ASSERT_NO_FATAL_FAILURE(makeLiveClip(m_clip, {.m_seconds = 20}));
    constexpr std::size_t kMostUnplayed = 3;
    Run run;
    run.m_interruptAfter = 5s;
    expectPlayed(
        [&] { publishAndWatch(run); },
        [&] {
            const auto sent = countAfter(m_dir.file("presenter.log"), "sent ");
            const TrackPlayed pictures = trackPlayed(m_clip, m_played, ClipTrack::kVideo);
            std::printf("sent %zu pictures, played %zu from picture %zu\n", sent.value_or(0),
                        pictures.m_played, pictures.m_firstAt.value_or(pictures.m_clipFrames));
            return sent && pictures.m_firstAt == 0 && pictures.m_played + kMostUnplayed >= *sent;
        });

    // Its wait for the viewers would be 20.5 s.
    run.m_presenterOptions = {"--buffer", "20000"};
    run.m_interruptions = 2;
    publishAndWatch(run);
    ASSERT_TRUE(m_presenterEndedAfterInterrupt.has_value());
    EXPECT_LT(*m_presenterEndedAfterInterrupt, 10s);
}

/// The lines of a log that hold every one of `parts`.
std::size_t linesWith(const std::string& path, std::initializer_list<const char*> parts) {
    std::ifstream file(path);
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        count += std::ranges::all_of(
                     parts, [&](const char* part) { return line.find(part) != std::string::npos; })
                     ? 1
                     : 0;
    }
    return count;
}

/// Under loss each way, with or without jitter and duplicates, every stream's last pictures and
/// last sound frames reach every viewer, also where the presenters wait longer than the viewers'
/// buffer before their stops: a packet lost at the end of a stream, on the presenter's way to the
/// proxy or on the proxy's to a viewer, is asked for and sent again as one in its middle is.
/// Several presenters and two viewers of them all share one lossy path, with a fixed seed each.
TEST_F(StreamEnds, EveryStreamEndsWholeAtEveryViewerUnderLoss) {
    struct Case {
        u32 m_seed;
        standin::Impairment m_path;
        std::vector<std::string> m_presenterOptions;
    };
    const standin::Impairment loss{.lossRate = 0.1, .delayMs = 10};
    standin::Impairment rough = loss;
    rough.jitterMs = 15;
    rough.duplicateRate = 0.02;
    const Case cases[] = {
        {1, loss, {}},
        {2, rough, {}},
        {3, rough, {"--buffer", "3000"}},
        {4, loss, {"--buffer", "3000"}},
    };
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    constexpr int kViewers = 2;
    ASSERT_NO_FATAL_FAILURE(makeLiveClip(m_clip, {.m_seconds = 3}));
    // The frames of the clip's end that a tour under loss found missing.
    constexpr std::size_t kEndFrames = 8;
    const auto endOf = [&](ClipTrack track) {
        const auto frames = codedFrames(m_clip, track);
        return std::vector(frames.end() - std::min(frames.size(), kEndFrames), frames.end());
    };
    const std::vector<std::string> lastPictures = endOf(ClipTrack::kVideo);
    const std::vector<std::string> lastSound = endOf(ClipTrack::kAudio);
    // How many of the clip's last frames of the track a copy lacks.
    const auto lacks = [](const std::string& copy, ClipTrack track,
                          const std::vector<std::string>& last) {
        const auto played = codedFrames(copy, track);
        return std::ranges::count_if(last, [&](const std::string& frame) {
            return std::ranges::find(played, frame) == played.end();
        });
    };
    const std::string vxhost = builtProgramPath("vxhost");
    std::string allNames;
    for (const std::string& name : names) {
        allNames += (allNames.empty() ? "" : ",") + name;
    }

    for (const Case& lossCase : cases) {
        SCOPED_TRACE("seed " + std::to_string(lossCase.m_seed));
        // What the case before left, but the clip.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            if (entry.path() != m_clip) {
                std::filesystem::remove(entry.path());
            }
        }
        const u16 port = freePort();
        const ChildProcess proxy({builtProgramPath("vxproxy"), "--port", std::to_string(port)},
                                 m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        standin::LossyRelay relay({kLoopbackIp, port}, lossCase.m_seed);
        relay.impairBoth(lossCase.m_path);
        const std::vector<std::string> path = {"--proxy", "127.0.0.1:" + std::to_string(port),
                                               "--udp-port", std::to_string(relay.port())};
        const auto played = [&](int viewer, const std::string& name) {
            return m_dir.file("played" + std::to_string(viewer) + "-" + name + ".flv");
        };
        const auto logOf = [&](const std::string& who) { return m_dir.file(who + ".log"); };

        std::vector<std::unique_ptr<ChildProcess>> viewers;
        for (int viewer = 0; viewer < kViewers; ++viewer) {
            const std::string who = "viewer" + std::to_string(viewer);
            std::filesystem::remove(logOf(who));
            std::vector<std::string> command = {
                vxhost,   "watch",  m_dir.file("played" + std::to_string(viewer) + ".flv"),
                "--name", allNames, "--buffer",
                "1000"};
            command.insert(command.end(), path.begin(), path.end());
            viewers.push_back(std::make_unique<ChildProcess>(command, logOf(who)));
            ASSERT_TRUE(says((who + ".log").c_str(), "waiting for a presenter"));
        }
        std::vector<std::unique_ptr<ChildProcess>> presenters;
        for (const std::string& name : names) {
            std::vector<std::string> command = {vxhost, "publish", m_clip, "--name", name};
            command.insert(command.end(), path.begin(), path.end());
            command.insert(command.end(), lossCase.m_presenterOptions.begin(),
                           lossCase.m_presenterOptions.end());
            presenters.push_back(
                std::make_unique<ChildProcess>(command, logOf("presenter-" + name)));
        }
        for (std::size_t index = 0; index < names.size(); ++index) {
            ASSERT_EQ(presenters[index]->wait(), 0)
                << fileContent(logOf("presenter-" + names[index]));
        }
        for (int viewer = 0; viewer < kViewers; ++viewer) {
            const std::optional<int> exit = viewers[viewer]->waitFor(kWatchEndsWithin);
            ASSERT_TRUE(exit.has_value()) << "the watch did not end after its presenters";
            ASSERT_EQ(*exit, 0) << fileContent(logOf("viewer" + std::to_string(viewer)));
        }

        std::size_t whole = 0;
        for (int viewer = 0; viewer < kViewers; ++viewer) {
            for (const std::string& name : names) {
                const auto picturesLacking =
                    lacks(played(viewer, name), ClipTrack::kVideo, lastPictures);
                const auto soundLacking = lacks(played(viewer, name), ClipTrack::kAudio, lastSound);
                EXPECT_EQ(picturesLacking, 0)
                    << "of the last " << lastPictures.size() << " pictures, at viewer " << viewer
                    << " of " << name;
                EXPECT_EQ(soundLacking, 0)
                    << "of the last " << lastSound.size() << " sound frames, at viewer " << viewer
                    << " of " << name;
                whole += picturesLacking == 0 && soundLacking == 0 ? 1 : 0;
            }
        }
        std::printf("seed %u: %zu of %zu streams whole\n", lossCase.m_seed, whole,
                    names.size() * kViewers);
    }
}

/// A viewer that comes after the presenter's first key frame is offered the sound since the latest
/// key frame once: the notices of the sound that the presenter sends again, every few seconds, name
/// no backlog for it to pull again. (A viewer that comes before any key frame has reached the proxy
/// gets its sound live from the first one, and is offered none.)
TEST_F(StreamEnds, ALateViewerIsOfferedTheSoundsBacklogOnce) {
    ASSERT_NO_FATAL_FAILURE(makeLiveClip(m_clip, {.m_seconds = 14}));
    const std::string port = std::to_string(freePort());
    const ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port},
                             m_dir.file("proxy.log"));
    ASSERT_TRUE(says("proxy.log", "listening"));
    ChildProcess presenter({builtProgramPath("vxhost"), "--verbose", "publish", m_clip, "--proxy",
                            "127.0.0.1:" + port, "--name", "s"},
                           m_dir.file("presenter.log"));
    ASSERT_TRUE(says("presenter.log", "send audio notify"));
    // The second key frame is pushed a second after the first, which the proxy then holds whole.
    ASSERT_TRUE(eventually([&] {
        return linesWith(m_dir.file("presenter.log"), {"push I frame"}) >= 2;
    })) << "the presenter pushed no second key frame";
    ChildProcess viewer({builtProgramPath("vxhost"), "--verbose", "watch", m_played, "--proxy",
                         "127.0.0.1:" + port, "--name", "s", "--buffer", "1000"},
                        m_dir.file("viewer.log"));
    ASSERT_EQ(presenter.wait(), 0) << fileContent(m_dir.file("presenter.log"));
    const std::optional<int> viewerExit = viewer.waitFor(kWatchEndsWithin);
    ASSERT_TRUE(viewerExit.has_value()) << "the watch did not end after its presenter";
    ASSERT_EQ(*viewerExit, 0);

    const std::string log = m_dir.file("viewer.log");
    EXPECT_GE(linesWith(log, {"AUDIO Stream , metaDatasMap.size", ",seq:"}), 2U)
        << "the presenter named its sound once only";
    EXPECT_EQ(linesWith(log, {"PNotifyCurrentStream4 metaDatasMap", "[113:1]"}), 1U);
}

/// A pull plays its source to the end, also with a buffer longer than what follows its quick
/// start, and its sound from the first picture on.
TEST_F(StreamEnds, APullPlaysFromTheFirstPictureToTheEnd) {
    constexpr std::size_t kSeconds = 10;
    ASSERT_NO_FATAL_FAILURE(makeLiveClip(m_clip, {.m_seconds = kSeconds}));
    const Nginx nginx("keepalive_timeout 0; limit_rate " +
                      std::to_string(std::filesystem::file_size(m_clip) / kSeconds) + ";");
    std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
    for (const char* buffer : {"1000", "3000", "4000"}) {
        SCOPED_TRACE(buffer);
        expectPlayed(
            [&] {
                const CommandResult pull = runCommand(builtProgramPath("vxhost") +
                                                      " pull http://127.0.0.1:8080/live.flv " +
                                                      m_played + " --buffer " + buffer);
                ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
            },
            [&] {
                const TrackPlayed pictures = trackPlayed(m_clip, m_played, ClipTrack::kVideo);
                const TrackPlayed sound = trackPlayed(m_clip, m_played, ClipTrack::kAudio);
                std::printf(
                    "played %zu of %zu pictures and %zu of %zu frames of sound, from frame %zu\n",
                    pictures.m_played, pictures.m_clipFrames, sound.m_played, sound.m_clipFrames,
                    sound.m_firstAt.value_or(sound.m_clipFrames));
                return pictures.m_played == pictures.m_clipFrames &&
                       sound.m_played * 100 >= sound.m_clipFrames * 95 &&
                       sound.m_firstAt.value_or(sound.m_clipFrames) <= kMostLateSoundFrames;
            });
    }
}

}  // namespace
}  // namespace VXMediaTrans
