// A viewer whose downlink is narrower than the stream, beside a viewer whose path is free: vxproxy
// sends to both from one socket, and the narrow one's full path must not cost the other anything;
// the narrow one plays the sound and whole pictures. vxhost and vxproxy as a user runs them.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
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
using testing::HasSubstr;

/// The path from the proxy to one program's sockets, capped, with a queue of hundreds or thousands
/// of packets: the queue of a router with deep buffers. The path may lose a share of the datagrams
/// before the queue as well, whatever its rate. The rules live in the test's own network
/// namespace.
class DeepQueueTo {
public:
    DeepQueueTo(const ChildProcess& program, unsigned rateKbps, unsigned queuePackets,
                unsigned lossPercent = 0) {
        const std::string rate = std::to_string(rateKbps) + "kbit";
        run("tc qdisc replace dev lo root handle 1: htb");
        run("tc class add dev lo parent 1: classid 1:30 htb rate " + rate + " ceil " + rate +
            " burst 15k cburst 15k");
        run("tc qdisc add dev lo parent 1:30 handle 30: pfifo limit " +
            std::to_string(queuePackets));
        std::string ports;
        for (const std::string& port : localPorts(program)) {
            ports += (ports.empty() ? "" : ", ") + port;
        }
        EXPECT_FALSE(ports.empty()) << "the program has no sockets";
        // An htb class takes a packet whose priority names it, with no filter of tc's.
        run("nft add table inet deep_queue && nft add chain inet deep_queue out '{ type filter "
            "hook output priority 0; }' && nft add rule inet deep_queue out meta l4proto { udp, "
            "tcp } th dport { " +
            ports + " } meta priority set 1:30");
        if (lossPercent != 0) {
            run("nft insert rule inet deep_queue out udp dport { " + ports +
                " } numgen random mod 100 '<' " + std::to_string(lossPercent) + " drop");
        }
    }
    /// The path widens. Deleting the qdisc drops what its queue holds, where a router whose path
    /// widens sends it on: the class is raised to loopback's speed first, and its queue drains
    /// while the packets still go to it, behind what waits, in order.
    ~DeepQueueTo() {
        run("tc class change dev lo parent 1: classid 1:30 htb rate 10gbit ceil 10gbit burst 15k "
            "cburst 15k");
        EXPECT_TRUE(eventually([] {
            const CommandResult queue = runCommand("tc -s qdisc show dev lo parent 1:30");
            return queue.m_exitCode != 0 || queue.m_output.find("pfifo") == std::string::npos ||
                   queue.m_output.find("backlog 0b") != std::string::npos;
        })) << "the path's queue did not drain";
        run("nft delete table inet deep_queue");
        run("tc qdisc del dev lo root");
    }
    DeepQueueTo(const DeepQueueTo&) = delete;
    DeepQueueTo& operator=(const DeepQueueTo&) = delete;

    static u64 droppedPackets() {
        const CommandResult result = runCommand("tc -s qdisc show dev lo parent 1:30");
        std::smatch match;
        return std::regex_search(result.m_output, match, std::regex("dropped ([0-9]+)"))
                   ? std::stoull(match[1])
                   : 0;
    }

private:
    static void run(const std::string& command) {
        const CommandResult result = runCommand(command);
        ASSERT_EQ(result.m_exitCode, 0) << command << ": " << result.m_output;
    }

    static std::set<std::string> localPorts(const ChildProcess& program) {
        const CommandResult sockets = runCommand("ss -Hantup");
        const std::regex line("[^\n]*:([0-9]+) +[^\n]*pid=" + std::to_string(program.pid()) +
                              ",[^\n]*");
        std::set<std::string> ports;
        for (std::sregex_iterator it(sockets.m_output.begin(), sockets.m_output.end(), line), end;
             it != end; ++it) {
            // The local address comes before the peer's.
            std::smatch local;
            const std::string text = it->str();
            if (std::regex_search(text, local, std::regex("[0-9.*]+:([0-9]+) +[0-9.*]+:"))) {
                ports.insert(local[1]);
            }
        }
        return ports;
    }
};

/// Whether the viewer's file holds every picture and every frame of sound of the clip, in order.
void expectWhole(const std::string& clip, const std::string& played, const char* viewer) {
    const auto pictures = decodedFrames(clip, ClipTrack::kVideo);
    const auto playedPictures = decodedFrames(played, ClipTrack::kVideo);
    EXPECT_TRUE(playedPictures == pictures)
        << "the " << viewer << " viewer played " << playedPictures.size() << " of "
        << pictures.size() << " pictures";
    const auto sound = codedFrames(clip, ClipTrack::kAudio);
    const auto playedSound = codedFrames(played, ClipTrack::kAudio);
    EXPECT_TRUE(playedSound == sound) << "the " << viewer << " viewer played " << playedSound.size()
                                      << " of " << sound.size() << " sounds";
}

/// The last line of a program's output.
std::string lastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return {};
    }
    const std::size_t newline = text.rfind('\n', end);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(begin, end + 1 - begin);
}

/// What a watch's line says of a stream that did not play whole: how many pictures and frames
/// of sound did not play of how many, and whether the presenter stopped while some were on their
/// way.
struct SaidShare {
    std::size_t m_picturesNotPlayed = 0;
    std::size_t m_pictures = 0;
    std::size_t m_soundsNotPlayed = 0;
    std::size_t m_sounds = 0;
    bool m_wasCut = false;
};

std::optional<SaidShare> saidShare(const std::string& line) {
    static const std::regex kNotPlayed(
        "the path carried [0-9]+ % of the pictures and [0-9]+ % of the sound: ([0-9]+) of "
        "([0-9]+) pictures and ([0-9]+) of ([0-9]+) frames of sound did not play: they never came "
        "whole in time, or were dropped to keep up(; when the presenter stopped, the play was "
        "[0-9.]+ s behind the stream, and what was still on its way never came)?");
    std::smatch match;
    if (!std::regex_match(line, match, kNotPlayed)) {
        return std::nullopt;
    }
    return SaidShare{.m_picturesNotPlayed = std::stoul(match[1]),
                     .m_pictures = std::stoul(match[2]),
                     .m_soundsNotPlayed = std::stoul(match[3]),
                     .m_sounds = std::stoul(match[4]),
                     .m_wasCut = match[5].matched};
}

/// A watch's last line says what share of the stream its path carried, against the stream that
/// its stamps and ids show to have run. Of a viewer that played the whole stream, that all played;
/// otherwise how many pictures and frames of sound did not play, close to those missing from its
/// file against the clip: what never reached the viewer at all at either end of the stream is
/// nothing that it can know of, and the module tells its counts every 2 s. Where the presenter
/// stopped while the viewer was far behind, what was still on its way is not in the counts, and
/// the line says so.
void expectSaysWhatPlayed(const std::string& says, const std::string& clip,
                          const std::string& played, const char* viewer) {
    SCOPED_TRACE(viewer);
    const std::size_t missingPictures = decodedFrames(clip, ClipTrack::kVideo).size() -
                                        decodedFrames(played, ClipTrack::kVideo).size();
    const std::size_t missingSounds =
        codedFrames(clip, ClipTrack::kAudio).size() - codedFrames(played, ClipTrack::kAudio).size();
    const std::string last = lastLine(says);
    const std::regex whole(
        "the path carried the whole stream: all [0-9]+ pictures and [0-9]+ frames of sound played");
    if (missingPictures == 0 && missingSounds == 0) {
        EXPECT_TRUE(std::regex_match(last, whole)) << says;
        return;
    }
    // The last line says it, or the one before when the watch fails for what played too little.
    std::string line = last;
    if (line.starts_with("vxhost: too little of the stream played")) {
        line = lastLine(says.substr(0, says.rfind(line)));
    }
    constexpr std::size_t kMostPictureMiscount = 2 * 25;  // two seconds of each
    constexpr std::size_t kMostSoundMiscount = 2 * 43;
    const std::optional<SaidShare> share = saidShare(line);
    ASSERT_TRUE(share) << says;
    EXPECT_LE(share->m_picturesNotPlayed, missingPictures + 2) << says;
    EXPECT_LE(share->m_soundsNotPlayed, missingSounds + 3) << says;
    if (!share->m_wasCut) {
        EXPECT_GE(share->m_picturesNotPlayed + kMostPictureMiscount, missingPictures) << says;
        EXPECT_GE(share->m_soundsNotPlayed + kMostSoundMiscount, missingSounds) << says;
    }
}

/// Whether one of a watch's progress lines says that its path carried less than all the pictures.
bool saysPicturesShort(const std::string& says) {
    static const std::regex kProgress(
        "after [0-9]+ s: the path carried ([0-9]+) % of the pictures");
    return std::any_of(std::sregex_iterator(says.begin(), says.end(), kProgress),
                       std::sregex_iterator(),
                       [](const std::smatch& match) { return std::stoul(match[1]) < 100; });
}

u64 countSaid(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stoull(match[1]) : 0;
}

/// One viewer free, the other behind a deep queue of a capped path. Where the path is narrower
/// than the stream, what the proxy sends the narrow viewer waits in the queue or is dropped there,
/// and the free viewer plays every picture and every frame of sound. Where the path is about the
/// stream's rate and the queue deep enough to drop nothing, the narrow viewer's delay grows by
/// seconds: it asks again for no packet that is only late, and plays the whole clip too, given a
/// presenter that waits out that delay at its end. Each viewer's last line says what share of
/// the stream its path carried.
TEST(SlowViewer, ANarrowViewerBehindADeepQueueCostsTheOthersNothing) {
    constexpr std::size_t kClipSeconds = 12;
    const struct {
        const char* m_name;
        unsigned m_pathPercent;  ///< Of the file's rate; the wire adds a tenth.
        unsigned m_queuePackets;
        bool m_dropsNothing;
    } cases[] = {
        {"narrower than the stream", 88, 300, false},
        {"a queue that drops nothing", 102, 3000, true},
    };
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    makeLiveClip(clip, {.m_seconds = kClipSeconds, .m_kbps = 3400});
    const auto clipKbps =
        static_cast<unsigned>(std::filesystem::file_size(clip) * 8 / kClipSeconds / 1000);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_name);
        const std::string port = std::to_string(freePort());
        const std::string proxyAddress = "127.0.0.1:" + port;
        ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port}, dir.file("proxy.log"));
        const auto says = [&](const std::string& log, const std::string& text) {
            return eventually(
                [&] { return fileContent(dir.file(log)).find(text) != std::string::npos; });
        };
        ASSERT_TRUE(says("proxy.log", "listening"));
        const auto startViewer = [&](const std::string& name) {
            std::filesystem::remove(dir.file(name + ".flv"));
            auto viewer = std::make_unique<ChildProcess>(
                std::vector<std::string>{builtProgramPath("vxhost"), "watch",
                                         dir.file(name + ".flv"), "--proxy", proxyAddress, "--name",
                                         "s"},
                dir.file(name + ".log"));
            EXPECT_TRUE(says(name + ".log", "waiting for a presenter"));
            return viewer;
        };
        const std::unique_ptr<ChildProcess> free = startViewer("free");
        const std::unique_ptr<ChildProcess> narrow = startViewer("narrow");
        const DeepQueueTo path(*narrow, clipKbps * test.m_pathPercent / 100, test.m_queuePackets);

        // A presenter's stop makes the viewers drop what they still hold: it waits out the lag.
        ChildProcess presenter({builtProgramPath("vxhost"), "publish", clip, "--proxy",
                                proxyAddress, "--name", "s", "--buffer", "8000"},
                               dir.file("presenter.log"));
        ASSERT_EQ(presenter.waitFor(kClipSeconds * 3 * 1000ms), std::optional(0))
            << fileContent(dir.file("presenter.log"));
        ASSERT_EQ(free->waitFor(20s), std::optional(0)) << fileContent(dir.file("free.log"));
        ASSERT_EQ(narrow->waitFor(20s), std::optional(0)) << fileContent(dir.file("narrow.log"));
        proxy.signal(SIGTERM);
        proxy.waitFor(5s);

        const std::string proxySays = fileContent(dir.file("proxy.log"));
        EXPECT_THAT(proxySays, testing::Not(HasSubstr("the socket refused")));
        expectWhole(clip, dir.file("free.flv"), "free");
        expectSaysWhatPlayed(fileContent(dir.file("free.log")), clip, dir.file("free.flv"), "free");
        expectSaysWhatPlayed(fileContent(dir.file("narrow.log")), clip, dir.file("narrow.flv"),
                             "narrow");
        if (test.m_dropsNothing) {
            ASSERT_EQ(DeepQueueTo::droppedPackets(), 0U) << "the queue was not deep enough";
            const u64 relayed = countSaid(proxySays, "relayed ([0-9]+) packets");
            const u64 resent = countSaid(proxySays, "viewers had ([0-9]+) resent");
            EXPECT_LT(resent * 20, relayed / 2) << proxySays;  // relayed counts both viewers
            expectWhole(clip, dir.file("narrow.flv"), "narrow");
        } else {
            EXPECT_GT(DeepQueueTo::droppedPackets(), 0U) << "the path was not narrow";
        }
    }
}

/// The share of `wanted` in `played`.
double shareIn(std::span<const std::string> wanted, const std::set<std::string>& played) {
    const auto count = std::ranges::count_if(
        wanted, [&](const std::string& frame) { return played.contains(frame); });
    return wanted.empty() ? 1 : static_cast<double>(count) / static_cast<double>(wanted.size());
}

/// A viewer's path capped to a share of the stream's rate for a window, what the viewer must play
/// of the window, and whether it pulls.
struct ShortPathCase {
    unsigned m_pathPercent = 0;  ///< Of the file's rate; the wire adds a tenth.
    bool m_pulls = false;
    double m_leastPictures = 0;
    double m_leastSounds = 0;
    unsigned m_lossPercent = 0;  ///< What the path also loses, whatever its rate.
};

/// What the narrow viewer of one run played, against the clip.
struct ShortPathOutcome {
    double m_windowPictures = 0;
    double m_windowSounds = 0;
    std::size_t m_missingAfterWidening = 0;
    double m_firstMissingS = 0;
    std::size_t m_strangePictures = 0;
    u64 m_droppedOnPath = 0;
    std::string m_narrowSays;
};

class ShortPathCases : public testing::TestWithParam<ShortPathCase> {
protected:
    static constexpr std::size_t kClipSeconds = 31;
    static constexpr std::size_t kPicturesPerSecond = 25;
    static constexpr std::size_t kSoundsPerSecond = 43;
    static constexpr std::size_t kFromS = 6;
    static constexpr std::size_t kUntilS = 24;
    /// Once the path is wide again, the pace rises to the stream within seconds, and the group of
    /// pictures that goes then goes whole. A loss of the narrow path just before the widening,
    /// told just after it, takes the pace down and holds it for 1.5-2 s, and its rises near the
    /// pace that lost and past it take 2-2.5 s more: in some runs the group that began 3 s after
    /// the widening lost its end at the next key frame, while the pace was still under the stream.
    static constexpr std::size_t kWideAgainS = 4;
    static constexpr unsigned kRouterQueuePackets = 50;

    void SetUp() override {
        makeLiveClip(m_clip, {.m_seconds = kClipSeconds, .m_kbps = 3400});
        m_clipKbps =
            static_cast<unsigned>(std::filesystem::file_size(m_clip) * 8 / kClipSeconds / 1000);
        m_clipPictures = decodedFrames(m_clip, ClipTrack::kVideo);
        m_clipSounds = codedFrames(m_clip, ClipTrack::kAudio);
    }

    /// One viewer free, the other behind the capped path for the window; the free viewer plays
    /// everything.
    ShortPathOutcome watchThrough(const ShortPathCase& test) {
        const std::string port = std::to_string(freePort());
        const std::string proxyAddress = "127.0.0.1:" + port;
        ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port}, m_dir.file("proxy.log"));
        EXPECT_TRUE(eventually([&] {
            return fileContent(m_dir.file("proxy.log")).find("listening") != std::string::npos;
        }));
        const auto startViewer = [&](const std::string& viewer) {
            std::filesystem::remove(m_dir.file(viewer + ".flv"));
            std::vector<std::string> command = {builtProgramPath("vxhost"),
                                                "watch",
                                                m_dir.file(viewer + ".flv"),
                                                "--proxy",
                                                proxyAddress,
                                                "--name",
                                                "s"};
            if (test.m_pulls) {
                command.emplace_back("--pull");
            }
            auto started = std::make_unique<ChildProcess>(command, m_dir.file(viewer + ".log"));
            EXPECT_TRUE(eventually([&] {
                return fileContent(m_dir.file(viewer + ".log")).find("waiting for a presenter") !=
                       std::string::npos;
            }));
            return started;
        };
        const std::unique_ptr<ChildProcess> free = startViewer("free");
        const std::unique_ptr<ChildProcess> narrow = startViewer("narrow");

        ShortPathOutcome outcome;
        const auto start = std::chrono::steady_clock::now();
        ChildProcess presenter({builtProgramPath("vxhost"), "publish", m_clip, "--proxy",
                                proxyAddress, "--name", "s", "--buffer", "8000"},
                               m_dir.file("presenter.log"));
        std::optional<DeepQueueTo> path;
        std::this_thread::sleep_until(start + kFromS * 1s);
        path.emplace(*narrow, m_clipKbps * test.m_pathPercent / 100, kRouterQueuePackets,
                     test.m_lossPercent);
        const std::size_t saidBeforeShort = fileContent(m_dir.file("narrow.log")).size();
        std::this_thread::sleep_until(start + kUntilS * 1s);
        outcome.m_droppedOnPath = DeepQueueTo::droppedPackets();
        const std::string saidWhileShort =
            fileContent(m_dir.file("narrow.log")).substr(saidBeforeShort);
        path.reset();
        EXPECT_EQ(presenter.waitFor(kClipSeconds * 3 * 1000ms), std::optional(0))
            << fileContent(m_dir.file("presenter.log"));
        EXPECT_EQ(free->waitFor(20s), std::optional(0)) << fileContent(m_dir.file("free.log"));
        // However little of the window played, the watch plays on to the end and tells so.
        EXPECT_EQ(narrow->waitFor(20s), std::optional(0)) << fileContent(m_dir.file("narrow.log"));
        proxy.signal(SIGTERM);
        proxy.waitFor(5s);

        expectWhole(m_clip, m_dir.file("free.flv"), "free");
        const auto playedPictures = decodedFrames(m_dir.file("narrow.flv"), ClipTrack::kVideo);
        const auto playedSounds = codedFrames(m_dir.file("narrow.flv"), ClipTrack::kAudio);
        const std::set<std::string> pictureSet(playedPictures.begin(), playedPictures.end());
        const std::set<std::string> soundSet(playedSounds.begin(), playedSounds.end());
        outcome.m_windowPictures =
            shareIn(part(m_clipPictures, kPicturesPerSecond, kFromS, kUntilS), pictureSet);
        outcome.m_windowSounds =
            shareIn(part(m_clipSounds, kSoundsPerSecond, kFromS, kUntilS), soundSet);
        // The last second may be cut by the stop.
        const auto afterWidening =
            part(m_clipPictures, kPicturesPerSecond, kUntilS + kWideAgainS, kClipSeconds - 1);
        const auto isMissing = [&](const std::string& picture) {
            return !pictureSet.contains(picture);
        };
        outcome.m_missingAfterWidening =
            static_cast<std::size_t>(std::ranges::count_if(afterWidening, isMissing));
        outcome.m_firstMissingS =
            static_cast<double>(kUntilS + kWideAgainS) +
            static_cast<double>(std::distance(afterWidening.begin(),
                                              std::ranges::find_if(afterWidening, isMissing))) /
                kPicturesPerSecond;
        const std::set<std::string> clipPictureSet(m_clipPictures.begin(), m_clipPictures.end());
        outcome.m_strangePictures = static_cast<std::size_t>(std::ranges::count_if(
            playedPictures,
            [&](const std::string& picture) { return !clipPictureSet.contains(picture); }));
        outcome.m_narrowSays = fileContent(m_dir.file("narrow.log"));
        expectSaysWhatPlayed(outcome.m_narrowSays, m_clip, m_dir.file("narrow.flv"), "narrow");
        // The progress of the watch, every 10 s, says so too while the path is short.
        EXPECT_TRUE(saysPicturesShort(saidWhileShort))
            << "while the path was short, the narrow viewer said:\n"
            << saidWhileShort;
        std::printf(
            "the narrow viewer played %.1f %% of the window's pictures and %.1f %% of its sound, "
            "%zu pictures missing from %zu s after the widening (the first at %.1f s); the path "
            "dropped %llu packets\n",
            outcome.m_windowPictures * 100, outcome.m_windowSounds * 100,
            outcome.m_missingAfterWidening, kWideAgainS, outcome.m_firstMissingS,
            static_cast<unsigned long long>(outcome.m_droppedOnPath));
        return outcome;
    }

    static std::span<const std::string> part(const std::vector<std::string>& frames,
                                             std::size_t perSecond, std::size_t fromS,
                                             std::size_t untilS) {
        const std::size_t until = std::min(untilS * perSecond, frames.size());
        const std::size_t from = std::min(fromS * perSecond, until);
        return std::span(frames).subspan(from, until - from);
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    unsigned m_clipKbps = 0;
    std::vector<std::string> m_clipPictures;
    std::vector<std::string> m_clipSounds;
};

/// One viewer free, the other's path capped to a share of the stream's rate for a window, behind
/// a router's queue of 50 packets: the proxy, pacing short viewers as it does by default, sends the
/// narrow viewer its sound and as many whole pictures as the path carries in time, leaving out the
/// rest of a group of pictures once one does not fit, so that what plays is right against the clip,
/// and every picture plays again from a few seconds after the path widens. (A sender that keeps the
/// longest start of each group that fits plays 68.8 % of the pictures at 88 % and 29.2 % at 59 %.)
/// The free viewer plays everything. What the narrow viewer keeps depends on a real-time run on a
/// shared machine, so its shares are asked for in up to three runs; every run must play none but
/// the clip's pictures, and the free viewer whole.
TEST_P(ShortPathCases, TheViewerPlaysTheSoundAndWholePictures) {
    const ShortPathCase& test = GetParam();
    const auto holds = [&](const ShortPathOutcome& outcome) {
        return outcome.m_windowPictures >= test.m_leastPictures &&
               outcome.m_windowSounds >= test.m_leastSounds && outcome.m_missingAfterWidening == 0;
    };
    std::optional<ShortPathOutcome> outcome;
    for (int run = 0; run < 3 && (!outcome || !holds(*outcome)); ++run) {
        outcome = watchThrough(test);
        EXPECT_EQ(outcome->m_strangePictures, 0U) << "pictures that are none of the clip's";
    }
    EXPECT_EQ(outcome->m_missingAfterWidening, 0U) << outcome->m_narrowSays;
    EXPECT_GE(outcome->m_windowPictures, test.m_leastPictures) << outcome->m_narrowSays;
    EXPECT_GE(outcome->m_windowSounds, test.m_leastSounds) << outcome->m_narrowSays;
}

// A path that also loses a tenth of what comes to it, whatever its rate, is short as well, not
// only lossy: it keeps all the sound, and what it keeps of the pictures depends on how its own
// loss was first told from the cap (15 to 40 %).
INSTANTIATE_TEST_SUITE_P(
    SlowViewer, ShortPathCases,
    testing::Values(
        ShortPathCase{.m_pathPercent = 88, .m_leastPictures = 0.50, .m_leastSounds = 0.95},
        ShortPathCase{.m_pathPercent = 59, .m_leastPictures = 0.15, .m_leastSounds = 0.95},
        ShortPathCase{
            .m_pathPercent = 88, .m_pulls = true, .m_leastPictures = 0.50, .m_leastSounds = 0.95},
        ShortPathCase{
            .m_pathPercent = 59, .m_pulls = true, .m_leastPictures = 0.15, .m_leastSounds = 0.95},
        ShortPathCase{.m_pathPercent = 88,
                      .m_leastPictures = 0.10,
                      .m_leastSounds = 0.95,
                      .m_lossPercent = 10}),
    [](const testing::TestParamInfo<ShortPathCase>& info) {
        return "At" + std::to_string(info.param.m_pathPercent) + "Percent" +
               (info.param.m_pulls ? "WithPull" : "") +
               (info.param.m_lossPercent != 0
                    ? "With" + std::to_string(info.param.m_lossPercent) + "PercentLoss"
                    : "");
    });

}  // namespace
}  // namespace VXMediaTrans
