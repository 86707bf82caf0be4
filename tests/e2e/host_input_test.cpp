// What the example host makes of bad input: files whose stamps leap or step back, a presenter whose
// stamps step back, a file cut in the middle of a picture, a viewer whose buffer is longer than
// usual, and the signals that end a command. vxhost and vxproxy run as processes, as a user runs
// them; the presenter with stamps that step back is a module in this process.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "standin/proxy/media_proxy.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/clip_presenter.h"
#include "support/eventually.h"
#include "support/flv_tags.h"
#include "support/media_clip.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;

constexpr int kClipSeconds = 10;
constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kClipPictures = kClipSeconds * kPicturesPerSecond;
/// A viewer may miss the pictures before its subscription: play is checked from half a second on.
constexpr std::size_t kFirstCheckedPicture = kPicturesPerSecond / 2;
/// Far longer than any command takes to end on a signal, far shorter than what it may wait for.
constexpr auto kEndPatience = 5s;
/// Longer than a whole broadcast of the clip takes on a busy machine.
constexpr auto kBroadcastPatience = std::chrono::seconds(kClipSeconds + 30);

/// What a run of a command left.
struct Ended {
    std::optional<int> m_exitCode;  ///< Nothing when it did not end in time.
    std::string m_output;
};

/// What ffmpeg says, at the level of errors, as it reads the whole of a file.
std::string errorsInFile(const std::string& path) {
    return runCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null -").m_output;
}

/// A presenter, a vxproxy and a viewer of a clip of `kClipSeconds` with a picture every 40 ms.
class HostInput : public testing::Test {
protected:
    void SetUp() override { makeLiveClip(m_clip, {.m_seconds = kClipSeconds}); }

    /// Starts the proxy and the viewer, and waits until the viewer watches.
    void startViewer(const std::vector<std::string>& watchOptions = {}) {
        std::filesystem::remove(m_played);
        m_proxy.emplace(std::vector<std::string>{builtProgramPath("vxproxy"), "--port", m_port},
                        m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        std::vector<std::string> command = {builtProgramPath("vxhost"), "watch", m_played,
                                            "--proxy", "127.0.0.1:" + m_port};
        command.insert(command.end(), watchOptions.begin(), watchOptions.end());
        m_viewer.emplace(command, m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "watching"));
    }

    void startPresenter(const std::string& clip, const std::vector<std::string>& publishOptions) {
        std::vector<std::string> command = {builtProgramPath("vxhost"), "publish", clip, "--proxy",
                                            "127.0.0.1:" + m_port};
        command.insert(command.end(), publishOptions.begin(), publishOptions.end());
        m_presenter.emplace(command, m_dir.file("presenter.log"));
    }

    /// Waits for the end of a command; one that does not end in time is interrupted.
    Ended waitForEnd(std::optional<ChildProcess>& process, const char* log,
                     std::chrono::milliseconds patience) {
        Ended ended{process->waitFor(patience), {}};
        if (!ended.m_exitCode) {
            process->signal(SIGINT);
            process->waitFor(kEndPatience);
        }
        process.reset();
        ended.m_output = fileContent(m_dir.file(log));
        return ended;
    }

    /// Publishes `clip` to a viewer, and waits until both have ended by themselves.
    void broadcast(const std::string& clip, const std::vector<std::string>& publishOptions = {},
                   const std::vector<std::string>& watchOptions = {}) {
        ASSERT_NO_FATAL_FAILURE(startViewer(watchOptions));
        startPresenter(clip, publishOptions);
        m_presenterEnd = waitForEnd(m_presenter, "presenter.log", kBroadcastPatience);
        m_viewerEnd = waitForEnd(m_viewer, "viewer.log", kBroadcastPatience);
        m_proxy.reset();
    }

    /// Whether the viewer played the clip's pictures `from` to `to`, unbroken. Any complaint of
    /// ffmpeg about what it played fails the test.
    bool hasPlayed(std::size_t from, std::size_t to) const {
        const auto original = decodedFrames(m_clip, ClipTrack::kVideo);
        const auto played = decodedFrames(m_played, ClipTrack::kVideo);
        const auto wanted = std::span(original).subspan(from, to - from);
        const bool isUnbroken = !std::ranges::search(played, wanted).empty();
        if (!isUnbroken) {
            std::printf("played %zu pictures, not all of %zu to %zu\n", played.size(), from, to);
        }
        return isUnbroken;
    }

    /// Repeats `play` until the viewer played the pictures `from` to `to`: this runs in real time,
    /// and a machine that stalls drops frames, so a fault counts only when it comes three times.
    void expectPlayed(std::size_t from, std::size_t to, const std::function<void()>& play) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(play());
            if (hasPlayed(from, to)) {
                return;
            }
        }
        ADD_FAILURE() << "the pictures " << from << " to " << to << " never played\n"
                      << m_presenterEnd.m_output << m_viewerEnd.m_output;
    }

    [[nodiscard]] bool says(const char* log, const char* text) const {
        return eventually(
            [&] { return fileContent(m_dir.file(log)).find(text) != std::string::npos; });
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
    const std::string m_port = std::to_string(freePort());
    std::optional<ChildProcess> m_proxy;
    std::optional<ChildProcess> m_viewer;
    std::optional<ChildProcess> m_presenter;
    Ended m_presenterEnd;
    Ended m_viewerEnd;
};

/// A file whose stamps leap ahead, or step back, from 4 s on.
struct StampFault {
    const char* m_what;
    i64 m_shiftMs;
    const char* m_said;
};

const StampFault kStampFaults[] = {
    {"an hour ahead", 3'600'000, "bad.flv leap from 4.0 s to 3604.0 s"},
    {"3 s back", -3000, "bad.flv step back from 4.0 s to 1.0 s"},
};

/// A presenter does not wait an hour for the next frame, nor send three seconds at once: each
/// track goes on from the frame before the leap, and the viewer plays every picture in order.
TEST_F(HostInput, APublishGoesOnOverALeapInItsStamps) {
    for (const StampFault& fault : kStampFaults) {
        SCOPED_TRACE(fault.m_what);
        const std::string bad = m_dir.file("bad.flv");
        FlvTags tags(m_clip);
        tags.shift(4000, fault.m_shiftMs);
        tags.write(bad);
        expectPlayed(kFirstCheckedPicture, kClipPictures - kFirstCheckedPicture, [&] {
            broadcast(bad);
            EXPECT_EQ(m_presenterEnd.m_exitCode, 0) << m_presenterEnd.m_output;
            EXPECT_NE(m_presenterEnd.m_output.find(fault.m_said), std::string::npos)
                << m_presenterEnd.m_output;
            EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
        });
    }
}

/// The names go whole in the module's UDP login, which names each stream once for its pictures and
/// once for its sound, beside its other fields. Any name within what that carries plays whole, the
/// longest with both ends logged in over UDP; one beyond it, or names of a watch beyond it
/// together, are refused at once, before the login that would carry them, and not blamed on the
/// proxy.
TEST_F(HostInput, APublishAndAWatchTakeEveryNameThatTheWireCarries) {
    constexpr std::size_t kLongestName = 32'669;
    m_proxy.emplace(std::vector<std::string>{builtProgramPath("vxproxy"), "--port", m_port},
                    m_dir.file("proxy.log"));
    ASSERT_TRUE(says("proxy.log", "listening"));
    // A watch takes its names as a list, of which any may be too long, or all together.
    const struct {
        std::string command;
        const char* namesBefore;
        std::size_t bytes;
        const char* refusal;
    } cases[] = {
        {"publish " + m_clip, "", 70'000, "a name can have at most 32669 bytes"},
        {"publish " + m_clip, "", kLongestName + 1, "a name can have at most 32669 bytes"},
        {"watch " + m_played, "", 65'535, "a name can have at most 32669 bytes"},
        {"watch " + m_played, "", kLongestName + 1, "a name can have at most 32669 bytes"},
        {"watch " + m_played, "a,", 70'000, "2 names can have at most 32631 bytes together"},
        {"watch " + m_played, "a,", 32'631, "2 names can have at most 32631 bytes together"},
    };
    for (const auto& [command, namesBefore, bytes, refusal] : cases) {
        SCOPED_TRACE(command + " " + namesBefore + std::to_string(bytes));
        const auto begin = std::chrono::steady_clock::now();
        const CommandResult result =
            runCommand(builtProgramPath("vxhost") + " " + command + " --proxy 127.0.0.1:" + m_port +
                       " --name " + namesBefore + std::string(bytes, 'n'));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
        EXPECT_NE(result.m_exitCode, 0);
        EXPECT_NE(result.m_output.find(refusal), std::string::npos)
            << result.m_output.substr(0, 500);
        EXPECT_EQ(result.m_output.find("cannot log in"), std::string::npos);
        EXPECT_EQ(result.m_output.find("does not answer"), std::string::npos);
    }
    m_proxy.reset();

    const std::pair<const char*, std::string> names[] = {
        {"a space", "two words"},
        {"Chinese with accents", "直播 café"},
        {"5000 bytes", std::string(5000, 'n')},
        {"the longest", std::string(kLongestName, 'n')},
    };
    for (const auto& [what, name] : names) {
        SCOPED_TRACE(what);
        // The file decodes without a complaint only from a key frame on.
        expectPlayed(kFirstCheckedPicture, kClipPictures - kFirstCheckedPicture, [&] {
            broadcast(m_clip, {"--verbose", "--name", name}, {"--verbose", "--name", name});
            EXPECT_EQ(m_presenterEnd.m_exitCode, 0) << m_presenterEnd.m_output.substr(0, 2000);
            EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output.substr(0, 2000);
        });
        for (const Ended* end : {&m_presenterEnd, &m_viewerEnd}) {
            EXPECT_NE(end->m_output.find("recv udp PLoginVideoProxyUniformlyRes"),
                      std::string::npos)
                << "not logged in over UDP";
            EXPECT_EQ(end->m_output.find("lastErrCode 90"), std::string::npos);
        }
    }
}

/// A file whose sound pauses for 3 s while its pictures go on has not leapt: the sound after the
/// pause keeps its place beside the pictures, and the viewer's file holds the pause. The pause is
/// none of the stream's sound: the watch does not count its time as sound that did not play.
TEST_F(HostInput, ASoundThatPausesKeepsItsPlaceBesideThePictures) {
    const std::string paused = m_dir.file("paused.flv");
    FlvTags tags(m_clip);
    tags.dropSound(4000, 7000);
    tags.write(paused);
    expectPlayed(kFirstCheckedPicture, kClipPictures - kFirstCheckedPicture, [&] {
        broadcast(paused);
        EXPECT_EQ(m_presenterEnd.m_exitCode, 0) << m_presenterEnd.m_output;
        EXPECT_EQ(m_presenterEnd.m_output.find("leap"), std::string::npos)
            << m_presenterEnd.m_output;
        EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
        EXPECT_GT(FlvTags(m_played).longestSoundGapMs(), 2500U);
        constexpr std::size_t kSecondOfSound = 43;
        const std::string& says = m_viewerEnd.m_output;
        static const std::regex kNotPlayed("([0-9]+) of [0-9]+ frames of sound did not play");
        for (auto line = std::sregex_iterator(says.begin(), says.end(), kNotPlayed);
             line != std::sregex_iterator(); ++line) {
            EXPECT_LT(std::stoul((*line)[1]), kSecondOfSound) << says;
        }
    });
}

/// Publishes the clip in real time from this process, as a host whose stamps step back 3 s at 4 s.
class SteppingPresenter {
public:
    static constexpr u32 kStepAtMs = 4000;
    static constexpr u32 kStepBackMs = 3000;

    explicit SteppingPresenter(const std::string& clip) : m_presenter(clip) {}

    const standin::MediaProxy& proxy() const { return m_presenter.proxy(); }
    const std::string& name() const { return m_presenter.name(); }

    void publish() {
        m_presenter.startPictures();
        m_presenter.send(0, std::numeric_limits<u32>::max(), [](u32 clipMs) {
            return clipMs - (clipMs >= kStepAtMs ? kStepBackMs : 0);
        });
        // Waits out the viewer's buffer, as vxhost does, before it stops.
        std::this_thread::sleep_for(1500ms);
        m_presenter.stop();
    }

private:
    ClipPresenter m_presenter;
};

/// Another host's stamps may step back. The viewer's file cannot, and goes on from where it was:
/// what was played before the step stays, and the file reads without a complaint.
TEST_F(HostInput, AViewerKeepsWhatItPlayedWhenTheStampsStepBack) {
    expectPlayed(
        kFirstCheckedPicture,
        SteppingPresenter::kStepAtMs * kPicturesPerSecond / 1000 - kFirstCheckedPicture, [&] {
            std::filesystem::remove(m_played);
            SteppingPresenter presenter(m_clip);
            m_viewer.emplace(
                std::vector<std::string>{builtProgramPath("vxhost"), "watch", m_played, "--proxy",
                                         "127.0.0.1:" + std::to_string(presenter.proxy().tcpPort()),
                                         "--udp-port", std::to_string(presenter.proxy().udpPort()),
                                         "--name", presenter.name()},
                m_dir.file("viewer.log"));
            ASSERT_TRUE(says("viewer.log", "watching"));
            presenter.publish();
            m_viewerEnd = waitForEnd(m_viewer, "viewer.log", kBroadcastPatience);
            EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
            EXPECT_NE(m_viewerEnd.m_output.find("stepped back"), std::string::npos)
                << m_viewerEnd.m_output;
            EXPECT_EQ(errorsInFile(m_played), "");
        });
}

/// The decoding stamps of a file's pictures, in seconds.
std::vector<double> pictureStamps(const std::string& path) {
    const CommandResult probe = runCommand(
        "ffprobe -v error -select_streams v -show_entries "
        "packet=dts_time -of csv=p=0 '" +
        path + "'");
    EXPECT_EQ(probe.m_exitCode, 0) << probe.m_output;
    std::vector<double> stamps;
    std::istringstream lines(probe.m_output);
    for (double stamp = 0; lines >> stamp;) {
        stamps.push_back(stamp);
    }
    return stamps;
}

/// A live stream whose stamps step back, as a file that a server sends in a loop: the pull goes on
/// from where it was at the clip's own pace, as a publish of it does, and plays every picture of
/// both turns.
TEST_F(HostInput, APullGoesOnAtItsPaceWhereTheStampsStepBack) {
    constexpr std::size_t kTurnSeconds = 5;
    constexpr double kLeastSpanSeconds = 2 * kTurnSeconds - 0.5;
    const std::string turn = m_dir.file("turn.flv");
    makeLiveClip(turn, {.m_seconds = kTurnSeconds});
    FlvTags tags(turn);
    tags.repeat();
    const std::string looped = m_dir.file("looped.flv");
    tags.write(looped);
    const Nginx nginx("keepalive_timeout 0; limit_rate " +
                      std::to_string(std::filesystem::file_size(looped) / (2 * kTurnSeconds)) +
                      ";");
    std::filesystem::copy_file(looped, nginx.file("live.flv"));
    const auto original = codedFrames(looped, ClipTrack::kVideo);
    ASSERT_EQ(original.size(), 2 * kTurnSeconds * kPicturesPerSecond);
    // A fault counts only when it comes three times, as the pull runs in real time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const CommandResult pull = runCommand(builtProgramPath("vxhost") +
                                              " pull http://127.0.0.1:8080/live.flv " + m_played);
        ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
        const auto played = codedFrames(m_played, ClipTrack::kVideo);
        const std::vector<double> stamps = pictureStamps(m_played);
        const double spanSeconds = stamps.empty() ? 0 : stamps.back() - stamps.front();
        std::printf("played %zu of %zu pictures over %.3f s\n", played.size(), original.size(),
                    spanSeconds);
        if (played == original && spanSeconds >= kLeastSpanSeconds) {
            return;
        }
    }
    ADD_FAILURE() << "the looped stream never played whole at its pace";
}

/// A stop makes the viewers drop what they still hold, so a presenter waits out their buffer
/// before it stops: at the end of the file, and where the file breaks off.
TEST_F(HostInput, ABroadcastPlaysToItsLastPicture) {
    expectPlayed(kFirstCheckedPicture, kClipPictures, [&] {
        broadcast(m_clip, {"--buffer", "3000"}, {"--buffer", "3000"});
        EXPECT_EQ(m_presenterEnd.m_exitCode, 0) << m_presenterEnd.m_output;
        EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
    });

    // Cut in the middle of a picture some 6 s in.
    const FlvTags tags(m_clip);
    const auto cutIn = std::ranges::find_if(tags.tags(), [](const FlvTags::Tag& tag) {
        return tag.m_isPicture && tag.m_stampMs >= 6000;
    });
    ASSERT_NE(cutIn, tags.tags().end());
    const auto wholePictures = static_cast<std::size_t>(std::ranges::count_if(
        tags.tags().begin(), cutIn, [](const FlvTags::Tag& tag) { return tag.m_isPicture; }));
    const std::string cut = m_dir.file("cut.flv");
    tags.write(cut, (cutIn->m_offset + cutIn->m_end) / 2);
    expectPlayed(kFirstCheckedPicture, wholePictures, [&] {
        broadcast(cut);
        EXPECT_EQ(m_presenterEnd.m_exitCode, 1);
        EXPECT_NE(m_presenterEnd.m_output.find("cut.flv ends early, in the middle of a frame"),
                  std::string::npos)
            << m_presenterEnd.m_output;
        EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
    });
}

/// A viewer never throws away what it played: a watch of two streams, one of whose presenters
/// sends nothing, fails, and keeps the file of the other whole. It removes a file that it made and
/// that nothing reached, and leaves a path that was there before it.
TEST_F(HostInput, AWatchThatFailsKeepsWhatItPlayed) {
    const SteppingPresenter silent(m_clip);  // logged in, and never publishes
    const std::vector<std::string> proxy = {"--proxy",
                                            "127.0.0.1:" + std::to_string(silent.proxy().tcpPort()),
                                            "--udp-port", std::to_string(silent.proxy().udpPort())};
    std::vector<std::string> watch = {builtProgramPath("vxhost"), "watch", m_played, "--name",
                                      silent.name() + ",present"};
    watch.insert(watch.end(), proxy.begin(), proxy.end());
    m_viewer.emplace(watch, m_dir.file("viewer.log"));
    ASSERT_TRUE(says("viewer.log", "watching"));
    std::vector<std::string> publish = {builtProgramPath("vxhost"), "publish", m_clip, "--name",
                                        "present"};
    publish.insert(publish.end(), proxy.begin(), proxy.end());
    m_presenter.emplace(publish, m_dir.file("presenter.log"));
    m_presenterEnd = waitForEnd(m_presenter, "presenter.log", kBroadcastPatience);
    EXPECT_EQ(m_presenterEnd.m_exitCode, 0) << m_presenterEnd.m_output;
    m_viewer->signal(SIGINT);
    m_viewerEnd = waitForEnd(m_viewer, "viewer.log", kEndPatience);
    EXPECT_EQ(m_viewerEnd.m_exitCode, 1) << m_viewerEnd.m_output;
    EXPECT_NE(m_viewerEnd.m_output.find("nothing was played"), std::string::npos)
        << m_viewerEnd.m_output;
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("played-" + silent.name() + ".flv")));
    const std::string present = m_dir.file("played-present.flv");
    ASSERT_TRUE(std::filesystem::exists(present)) << m_viewerEnd.m_output;
    EXPECT_GT(decodedFrames(present, ClipTrack::kVideo).size(), kClipPictures / 2);
    EXPECT_EQ(errorsInFile(present), "");

    const std::string existing = m_dir.file("existing.flv");
    std::ofstream(existing) << "kept";
    std::string command = builtProgramPath("vxhost") + " watch " + existing + " --seconds 1";
    for (const std::string& word : proxy) {
        command += " " + word;
    }
    const CommandResult result = runCommand(command + " --name absent");
    EXPECT_EQ(result.m_exitCode, 1) << result.m_output;
    EXPECT_TRUE(std::filesystem::exists(existing)) << result.m_output;
}

/// Ctrl-C, the SIGTERM of a service manager and the SIGHUP of a closed terminal end a command as
/// its own end does: at once, with its files completed and its summary printed.
struct Interruption {
    const char* m_what;
    int m_signal;
    bool m_toViewer;  ///< Else to the presenter.
};

const Interruption kInterruptions[] = {
    {"SIGTERM to the viewer", SIGTERM, true},     {"Ctrl-C to the viewer", SIGINT, true},
    {"SIGTERM to the presenter", SIGTERM, false}, {"Ctrl-C to the presenter", SIGINT, false},
    {"SIGHUP to the viewer", SIGHUP, true},       {"SIGHUP to the presenter", SIGHUP, false},
};

TEST_F(HostInput, ASignalEndsAWatchOrAPublishAsItsOwnEndDoes) {
    for (const Interruption& interruption : kInterruptions) {
        SCOPED_TRACE(interruption.m_what);
        ASSERT_NO_FATAL_FAILURE(startViewer());
        startPresenter(m_clip, {});
        // Some 4 s of the clip at 2 Mbit/s, played a second after they were sent.
        ASSERT_TRUE(eventually([&] {
            return std::filesystem::exists(m_played) &&
                   std::filesystem::file_size(m_played) > 1024 * 1024;
        }));
        auto& signalled = interruption.m_toViewer ? m_viewer : m_presenter;
        signalled->signal(interruption.m_signal);
        const Ended end = waitForEnd(
            signalled, interruption.m_toViewer ? "viewer.log" : "presenter.log", kEndPatience);
        EXPECT_EQ(end.m_exitCode, 0) << end.m_output;
        EXPECT_NE(end.m_output.find(interruption.m_toViewer ? "played " : "sent "),
                  std::string::npos)
            << end.m_output;
        if (!interruption.m_toViewer) {
            // The presenter stopped its stream, and so the watch ends.
            m_viewerEnd = waitForEnd(m_viewer, "viewer.log", kBroadcastPatience);
            EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
        }
        m_presenter.reset();
        m_viewer.reset();
        m_proxy.reset();
        EXPECT_EQ(errorsInFile(m_played), "");
    }
}

/// A command whose output has been closed, as after `| head -1`, goes on to its end.
TEST_F(HostInput, APublishWhoseOutputIsClosedGoesOnToItsEnd) {
    ASSERT_NO_FATAL_FAILURE(startViewer());
    const std::string exitCode = m_dir.file("exit-code");
    // A publish that hung would be ended, and fail with the 124 of `timeout`.
    runCommand("(timeout 60 " + builtProgramPath("vxhost") + " publish '" + m_clip +
               "' --proxy 127.0.0.1:" + m_port + "; echo $? > '" + exitCode + "') | true");
    EXPECT_EQ(fileContent(exitCode), "0\n");
    m_viewerEnd = waitForEnd(m_viewer, "viewer.log", kBroadcastPatience);
    EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
    EXPECT_FALSE(decodedFrames(m_played, ClipTrack::kVideo).empty());
}

/// A watch that records into a pipe whose reader has gone, as `watch /dev/stdout | head -c 1`, ends
/// at once and fails: it does not watch on, for as long as it was given, into nowhere.
TEST_F(HostInput, AWatchIntoAClosedPipeEndsAtOnce) {
    m_proxy.emplace(std::vector<std::string>{builtProgramPath("vxproxy"), "--port", m_port},
                    m_dir.file("proxy.log"));
    ASSERT_TRUE(says("proxy.log", "listening"));
    const std::string exitCode = m_dir.file("exit-code");
    // Longer than the patience below: only the closed pipe ends it in time.
    m_viewer.emplace(
        std::vector<std::string>{"sh", "-c",
                                 "(" + builtProgramPath("vxhost") +
                                     " watch /dev/stdout --proxy 127.0.0.1:" + m_port +
                                     " --seconds 60 2>'" + m_dir.file("errors.log") +
                                     "'; echo $? > '" + exitCode + "') | head -c 1 > /dev/null"},
        m_dir.file("viewer.log"));
    startPresenter(m_clip, {});
    m_viewerEnd = waitForEnd(m_viewer, "errors.log", kBroadcastPatience);
    EXPECT_EQ(m_viewerEnd.m_exitCode, 0) << m_viewerEnd.m_output;
    EXPECT_EQ(fileContent(exitCode), "1\n") << m_viewerEnd.m_output;
    EXPECT_NE(m_viewerEnd.m_output.find("cannot write /dev/stdout"), std::string::npos)
        << m_viewerEnd.m_output;
}

/// The longest wait of a presenter, that for the viewers' buffer after the last frame, ends at once
/// too.
TEST_F(HostInput, ASignalEndsThePresentersWaitForTheViewersBuffer) {
    ASSERT_NO_FATAL_FAILURE(startViewer());
    startPresenter(m_clip, {"--buffer", "60000"});
    ASSERT_TRUE(says("presenter.log", "sent "));
    m_presenter->signal(SIGTERM);
    m_presenterEnd = waitForEnd(m_presenter, "presenter.log", kEndPatience);
    EXPECT_EQ(m_presenterEnd.m_exitCode, 0) << m_presenterEnd.m_output;
}

/// The same for a pull from a web server and a push to an RTMP server.
TEST_F(HostInput, SigtermEndsAPullOrAPushAsItsOwnEndDoes) {
    const Nginx nginx("limit_rate " +
                      std::to_string(std::filesystem::file_size(m_clip) / kClipSeconds) + ";");
    std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
    std::optional<ChildProcess> pull;
    pull.emplace(std::vector<std::string>{builtProgramPath("vxhost"), "pull",
                                          "http://127.0.0.1:8080/live.flv", m_played},
                 m_dir.file("pull.log"));
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(m_played) &&
               std::filesystem::file_size(m_played) > 512 * 1024;
    }));
    pull->signal(SIGTERM);
    const Ended pulled = waitForEnd(pull, "pull.log", kEndPatience);
    EXPECT_EQ(pulled.m_exitCode, 0) << pulled.m_output;
    EXPECT_NE(pulled.m_output.find("played "), std::string::npos) << pulled.m_output;
    EXPECT_EQ(errorsInFile(m_played), "");

    const TempDir serverDir;
    const ChildProcess server(
        std::vector<std::string>{builtProgramPath("rtmp-server"), serverDir.path()},
        m_dir.file("rtmp-server.log"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(serverDir.file("nginx.pid")); }))
        << "nginx with its RTMP module did not start";
    std::optional<ChildProcess> push;
    push.emplace(std::vector<std::string>{builtProgramPath("vxhost"), "push", m_clip,
                                          "rtmp://127.0.0.1:1935/live/clip"},
                 m_dir.file("push.log"));
    ASSERT_TRUE(says("push.log", "pushed 2 s"));
    push->signal(SIGTERM);
    const Ended pushed = waitForEnd(push, "push.log", kEndPatience);
    EXPECT_EQ(pushed.m_exitCode, 0) << pushed.m_output;
    EXPECT_NE(pushed.m_output.find("sent "), std::string::npos) << pushed.m_output;
}

}  // namespace
}  // namespace VXMediaTrans
