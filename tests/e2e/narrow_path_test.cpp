// A presenter whose uplink is narrower than its stream for a while, through vxhost and vxproxy:
// the uplink is an htb class with a 50-packet queue that takes only the presenter's traffic. The
// presenter sends what the path carries, drops whole pictures before the path drops packets,
// keeps the sound, and says what did not get through.

#include "support/narrow_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ranges>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kSoundsPerSecond = 43;
constexpr unsigned kPicturesKbps = 3200;
/// The stream's rate on the wire: the pictures, the sound and the packets' headers.
constexpr unsigned kStreamKbps = 3600;

/// A run of the clip through the path, narrowed to a share of the stream's rate for a window.
struct Window {
    double m_share = 1;
    std::size_t m_fromS = 0;
    std::size_t m_untilS = 0;
};

/// What a run came to, counted against the clip.
struct Outcome {
    int m_presenterExit = -1;
    std::string m_presenterSays;
    int m_viewerExit = -1;
    u64 m_udpPackets = 0;
    u64 m_droppedOnPath = 0;
    double m_windowPictures = 0;  ///< Shares of the window's pictures and sound that played.
    double m_windowSounds = 0;
    std::size_t m_strangePictures = 0;     ///< Pictures played that are none of the clip's.
    std::size_t m_afterWindowMissing = 0;  ///< Pictures from 3 s after the widening not played.
    std::size_t m_missingPictures = 0;     ///< Of the whole clip.
    /// The viewer's 99th percentile and most of a picture's delay from capture to its decoder;
    /// none when it played no picture.
    std::optional<int> m_lateDelayMs;
    std::optional<int> m_mostDelayMs;
};

/// The highest 99th percentile and most of the delays in the viewer's summing-up lines, one for
/// each stream it watched.
std::pair<std::optional<int>, std::optional<int>> pictureDelaysIn(const std::string& says) {
    static const std::regex kLine(
        "picture delay from capture to decoder: .*99th percentile (-?[0-9]+), max (-?[0-9]+) ms");
    std::optional<int> late;
    std::optional<int> most;
    for (auto match = std::sregex_iterator(says.begin(), says.end(), kLine);
         match != std::sregex_iterator(); ++match) {
        late = std::max(late.value_or(std::stoi((*match)[1])), std::stoi((*match)[1]));
        most = std::max(most.value_or(std::stoi((*match)[2])), std::stoi((*match)[2]));
    }
    return {late, most};
}

/// The share of `wanted` in `played`.
double shareIn(std::span<const std::string> wanted, const std::set<std::string>& played) {
    const auto count = std::ranges::count_if(
        wanted, [&](const std::string& frame) { return played.contains(frame); });
    return wanted.empty() ? 1 : static_cast<double>(count) / static_cast<double>(wanted.size());
}

class NarrowPathTest : public testing::Test {
protected:
    void encodeClip(std::size_t seconds) {
        makeLiveClip(m_clip, {.m_seconds = seconds, .m_kbps = kPicturesKbps, .m_channels = 1});
        NarrowPath::letRead(m_dir.path());
    }

    Outcome publishThrough(const Window& window, std::size_t clipSeconds,
                           const char* lossPercent = nullptr) {
        return publishThrough(window, clipSeconds, 1, lossPercent).front();
    }

    /// Runs `presenters` of the clip under names of their own through one narrow path, whose cap
    /// is the window's share of their sum, with one viewer that watches them all; the packets
    /// offered and dropped are those of them all. With `lossPercent`, the presenters' UDP also
    /// goes through the proxy's lossy port, which loses that share of it each way.
    std::vector<Outcome> publishThrough(const Window& window, std::size_t clipSeconds,
                                        std::size_t presenters, const char* lossPercent = nullptr) {
        const std::string vxhost = builtProgramPath("vxhost");
        const std::string port = std::to_string(freePort());
        const std::string proxyAddress = "127.0.0.1:" + port;
        const std::string proxyLog = m_dir.file("proxy.log");
        const std::string viewerLog = m_dir.file("viewer.log");
        const std::string lossyPort = std::to_string(freePort());
        std::vector<std::string> proxyCommand = {builtProgramPath("vxproxy"), "--port", port};
        if (lossPercent != nullptr) {
            proxyCommand.insert(proxyCommand.end(),
                                {"--lossy-port", lossyPort, "--loss", lossPercent});
        }
        ChildProcess proxy(proxyCommand, proxyLog);
        EXPECT_TRUE(eventually([&] {
            return fileContent(proxyLog).find("listening") != std::string::npos;
        })) << fileContent(proxyLog);
        NarrowPath path(NarrowPath::byUser());
        // One presenter keeps the stream's own name.
        std::vector<std::string> names;
        std::string nameList;
        for (std::size_t index = 1; presenters > 1 && index <= presenters; ++index) {
            names.push_back("presenter" + std::to_string(index));
            nameList += (nameList.empty() ? "" : ",") + names.back();
        }
        std::vector<std::string> watch = {vxhost, "watch", m_played, "--proxy", proxyAddress};
        if (!names.empty()) {
            watch.insert(watch.end(), {"--name", nameList});
        }
        ChildProcess viewer(watch, viewerLog);
        EXPECT_TRUE(eventually([&] {
            return fileContent(viewerLog).find("watching") != std::string::npos;
        })) << fileContent(viewerLog);
        const Clock::time_point start = Clock::now();
        std::vector<std::unique_ptr<ChildProcess>> running;
        for (std::size_t index = 0; index < presenters; ++index) {
            std::vector<std::string> publish = {vxhost, "publish", m_clip, "--proxy", proxyAddress};
            if (!names.empty()) {
                publish.insert(publish.end(), {"--name", names[index]});
            }
            if (lossPercent != nullptr) {
                publish.insert(publish.end(), {"--udp-port", lossyPort});
            }
            running.push_back(std::make_unique<ChildProcess>(
                NarrowPath::command(publish),
                m_dir.file("presenter" + std::to_string(index + 1) + ".log")));
        }
        if (window.m_share < 1) {
            std::this_thread::sleep_until(start + window.m_fromS * 1s);
            path.setRateKbps(
                static_cast<u32>(kStreamKbps * window.m_share * static_cast<double>(presenters)));
            std::this_thread::sleep_until(start + window.m_untilS * 1s);
            path.widen();
        }

        std::vector<Outcome> outcomes(presenters);
        for (std::size_t index = 0; index < presenters; ++index) {
            outcomes[index].m_presenterExit = running[index]->wait();
            outcomes[index].m_presenterSays =
                fileContent(m_dir.file("presenter" + std::to_string(index + 1) + ".log"));
        }
        const int viewerExit = viewer.waitFor(30s).value_or(-1);
        const std::string viewerSays = fileContent(viewerLog);
        const auto clipPictures = decodedFrames(m_clip, ClipTrack::kVideo);
        const auto clipSounds = codedFrames(m_clip, ClipTrack::kAudio);
        const std::set<std::string> clipPictureSet(clipPictures.begin(), clipPictures.end());
        for (std::size_t index = 0; index < presenters; ++index) {
            Outcome& outcome = outcomes[index];
            outcome.m_viewerExit = viewerExit;
            outcome.m_udpPackets = path.sentUdpPackets();
            outcome.m_droppedOnPath = path.droppedPackets();
            std::tie(outcome.m_lateDelayMs, outcome.m_mostDelayMs) = pictureDelaysIn(viewerSays);
            const std::string played = names.empty() ? m_played : playedFileOf(names[index]);
            countPlayed(outcome, window, clipSeconds, clipPictures, clipSounds, clipPictureSet,
                        played);
        }
        return outcomes;
    }

    /// The viewer's file of the stream `name` among several.
    std::string playedFileOf(const std::string& name) const {
        return m_dir.file("played-" + name + ".flv");
    }

    static void countPlayed(Outcome& outcome, const Window& window, std::size_t clipSeconds,
                            const std::vector<std::string>& clipPictures,
                            const std::vector<std::string>& clipSounds,
                            const std::set<std::string>& clipPictureSet,
                            const std::string& playedFile) {
        const auto playedPictures = decodedFrames(playedFile, ClipTrack::kVideo);
        const auto playedSoundList = codedFrames(playedFile, ClipTrack::kAudio);
        const std::set<std::string> pictures(playedPictures.begin(), playedPictures.end());
        const std::set<std::string> sounds(playedSoundList.begin(), playedSoundList.end());
        const auto part = [](const auto& frames, std::size_t rate, std::size_t fromS,
                             std::size_t untilS) {
            const std::size_t until = std::min(untilS * rate, frames.size());
            const std::size_t from = std::min(fromS * rate, until);
            return std::span(frames).subspan(from, until - from);
        };
        const std::size_t untilS = window.m_share < 1 ? window.m_untilS : clipSeconds;
        outcome.m_windowPictures =
            shareIn(part(clipPictures, kPicturesPerSecond, window.m_fromS, untilS), pictures);
        outcome.m_windowSounds =
            shareIn(part(clipSounds, kSoundsPerSecond, window.m_fromS, untilS), sounds);
        outcome.m_strangePictures = std::ranges::count_if(
            playedPictures, [&](const auto& frame) { return !clipPictureSet.contains(frame); });
        // The last second may be cut by the stop.
        const auto after = part(clipPictures, kPicturesPerSecond, untilS + 3, clipSeconds - 1);
        outcome.m_missingPictures = std::ranges::count_if(
            clipPictures, [&](const auto& frame) { return !pictures.contains(frame); });
        outcome.m_afterWindowMissing = std::ranges::count_if(
            after, [&](const auto& frame) { return !pictures.contains(frame); });
        std::printf(
            "%.0f %% of the rate from %zu s to %zu s: %.1f %% of the pictures and %.1f %% "
            "of the sound played, %zu pictures missing after, %llu UDP packets offered, "
            "%llu dropped on the path, pictures %d ms late at the 99th percentile and %d ms at "
            "most\n",
            window.m_share * 100, window.m_fromS, untilS, outcome.m_windowPictures * 100,
            outcome.m_windowSounds * 100, outcome.m_afterWindowMissing,
            static_cast<unsigned long long>(outcome.m_udpPackets),
            static_cast<unsigned long long>(outcome.m_droppedOnPath),
            outcome.m_lateDelayMs.value_or(-1), outcome.m_mostDelayMs.value_or(-1));
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
};

/// The number before " of " in the line that says what did not get through; none without it.
std::optional<std::size_t> picturesNotThrough(const std::string& says) {
    std::smatch match;
    static const std::regex kLine(
        "([0-9]+) of [0-9]+ pictures and [0-9]+ of [0-9]+ frames of sound did not get through");
    if (!std::regex_search(says, match, kLine)) {
        return std::nullopt;
    }
    return std::stoul(match[1]);
}

/// A cap for a while, what each viewer must play of what the clip held meanwhile, and whether
/// the packets offered are compared with those of the free path.
struct NarrowCase {
    Window m_window;
    double m_leastPictures = 0;
    double m_leastSounds = 0;
    bool m_comparesPackets = false;
    /// What the presenter's leg also loses at random each way, when set.
    const char* m_lossPercent = nullptr;
};

class NarrowPathCases : public NarrowPathTest, public testing::WithParamInterface<NarrowCase> {};

constexpr std::size_t kClipSeconds = 30;
/// Most packets offered behind the narrow window, against the free path's.
constexpr double kMostPacketShare = 1.1;
/// The least share of the window's pictures that each of presenters who share a path keeps, and
/// how far the shares of two of them may lie apart. Each presenter cuts its limit to what its
/// acknowledgements of a tenth of a second delivered, a sample that swings with the others'
/// pictures in the queue that they share, so that their shares lie up to 40 points apart from run
/// to run; the least share is what holds each presenter to its own.
constexpr double kLeastSharedPictures = 0.55;
constexpr double kMostSharedSpread = 0.40;
/// The longest that a picture may take from its capture to the viewer's decoder.
constexpr int kMostDelayMs = 3000;

/// The presenter thins its stream to what the path takes: the sound gets through, the pictures
/// that play are whole and no later than a live viewer can bear, the stream plays whole from 3 s
/// after the path widens, and it offers no more than a free path takes.
TEST_P(NarrowPathCases, ThePresenterSendsWhatThePathCarries) {
    const NarrowCase& narrow = GetParam();
    encodeClip(kClipSeconds);
    u64 freePackets = 0;
    if (narrow.m_comparesPackets) {
        const Outcome free = publishThrough({}, kClipSeconds);
        ASSERT_EQ(free.m_presenterExit, 0) << free.m_presenterSays;
        ASSERT_DOUBLE_EQ(free.m_windowPictures, 1);
        EXPECT_FALSE(picturesNotThrough(free.m_presenterSays)) << free.m_presenterSays;
        freePackets = free.m_udpPackets;
    }
    const Outcome outcome = publishThrough(narrow.m_window, kClipSeconds, narrow.m_lossPercent);
    EXPECT_EQ(outcome.m_viewerExit, 0);
    EXPECT_GE(outcome.m_windowPictures, narrow.m_leastPictures);
    EXPECT_GE(outcome.m_windowSounds, narrow.m_leastSounds);
    EXPECT_EQ(outcome.m_strangePictures, 0U);
    // No delay line: the viewer played no picture.
    EXPECT_LT(outcome.m_mostDelayMs.value_or(kMostDelayMs), kMostDelayMs);
    if (narrow.m_window.m_untilS + 3 < kClipSeconds) {
        EXPECT_EQ(outcome.m_afterWindowMissing, 0U);
    }
    if (narrow.m_comparesPackets) {
        EXPECT_LE(static_cast<double>(outcome.m_udpPackets),
                  static_cast<double>(freePackets) * kMostPacketShare)
            << "the free path took " << freePackets;
    }
}

INSTANTIATE_TEST_SUITE_P(
    NarrowPath, NarrowPathCases,
    testing::Values(NarrowCase{.m_window = {.m_share = 0.88, .m_fromS = 8, .m_untilS = 20},
                               .m_leastPictures = 0.60,
                               .m_leastSounds = 0.98,
                               .m_comparesPackets = true},
                    NarrowCase{
                        .m_window = {.m_share = 0.73, .m_fromS = 0, .m_untilS = kClipSeconds},
                        .m_leastPictures = 0.38,
                        .m_leastSounds = 0.95},
                    NarrowCase{.m_window = {.m_share = 0.59, .m_fromS = 8, .m_untilS = 20},
                               .m_leastPictures = 0.20,
                               .m_leastSounds = 0.95},
                    // Loss at random beside the queue: the presenter still thins to what the
                    // path carries, and repairs what the loss takes.
                    NarrowCase{.m_window = {.m_share = 0.88, .m_fromS = 8, .m_untilS = 20},
                               .m_leastPictures = 0.45,
                               .m_leastSounds = 0.95,
                               .m_lossPercent = "10"}),
    [](const testing::TestParamInfo<NarrowCase>& info) {
        const Window& window = info.param.m_window;
        return "At" + std::to_string(static_cast<int>(window.m_share * 100 + 0.5)) + "PercentFrom" +
               std::to_string(window.m_fromS) + "To" + std::to_string(window.m_untilS) + "S" +
               (info.param.m_lossPercent != nullptr
                    ? std::string("With") + info.param.m_lossPercent + "PercentLoss"
                    : "");
    });

/// Three presenters behind one uplink at 88 % of their sum: each thins its own stream, so each
/// keeps a fair share of its pictures and its sound, and together they offer no more than on a
/// free path.
TEST_F(NarrowPathTest, PresentersThatShareAPathEachKeepTheirShare) {
    constexpr std::size_t kPresenters = 3;
    encodeClip(kClipSeconds);
    // Three presenters and their viewer run in real time, and a machine that stalls drops frames
    // as late, so a fault counts only when it comes in three runs, on the free path too.
    const auto playsWhole = [](const Outcome& outcome) { return outcome.m_windowPictures == 1; };
    std::vector<Outcome> free;
    for (int run = 0; run < 3 && (free.empty() || !std::ranges::all_of(free, playsWhole)); ++run) {
        free = publishThrough({}, kClipSeconds, kPresenters);
    }
    const auto keepsItsShare = [](const Outcome& outcome) {
        return outcome.m_presenterExit == 0 && outcome.m_windowPictures >= kLeastSharedPictures &&
               outcome.m_windowSounds >= 0.95 && outcome.m_strangePictures == 0 &&
               outcome.m_afterWindowMissing == 0;
    };
    const auto spreadOf = [](const std::vector<Outcome>& outcomes) {
        const auto [least, most] =
            std::ranges::minmax(outcomes | std::views::transform([](const Outcome& one) {
                                    return one.m_windowPictures;
                                }));
        return most - least;
    };
    std::vector<Outcome> narrow;
    for (int run = 0; run < 3 && (narrow.empty() || !std::ranges::all_of(narrow, keepsItsShare) ||
                                  spreadOf(narrow) > kMostSharedSpread);
         ++run) {
        narrow = publishThrough({.m_share = 0.88, .m_fromS = 8, .m_untilS = 20}, kClipSeconds,
                                kPresenters);
    }
    for (std::size_t index = 0; index < kPresenters; ++index) {
        SCOPED_TRACE("presenter " + std::to_string(index + 1));
        EXPECT_DOUBLE_EQ(free[index].m_windowPictures, 1);
        EXPECT_EQ(narrow[index].m_presenterExit, 0) << narrow[index].m_presenterSays;
        EXPECT_GE(narrow[index].m_windowPictures, kLeastSharedPictures);
        EXPECT_GE(narrow[index].m_windowSounds, 0.95);
        EXPECT_EQ(narrow[index].m_strangePictures, 0U);
        EXPECT_EQ(narrow[index].m_afterWindowMissing, 0U);
    }
    // No presenter takes the others' share.
    EXPECT_LE(spreadOf(narrow), kMostSharedSpread);
    EXPECT_LE(static_cast<double>(narrow.front().m_udpPackets),
              static_cast<double>(free.front().m_udpPackets) * kMostPacketShare);
}

/// Behind a narrow window the presenter says, from the module's acknowledgements, how many of its
/// pictures did not get through, close to those that the viewer never played; behind a path that
/// takes a fifth of the stream for most of the clip, it fails, and says that most did not get
/// through.
TEST_F(NarrowPathTest, ThePresenterSaysWhatDidNotGetThrough) {
    encodeClip(kClipSeconds);
    const Outcome narrow =
        publishThrough({.m_share = 0.88, .m_fromS = 8, .m_untilS = 20}, kClipSeconds);
    EXPECT_EQ(narrow.m_presenterExit, 0) << narrow.m_presenterSays;
    const std::optional<std::size_t> reported = picturesNotThrough(narrow.m_presenterSays);
    ASSERT_TRUE(reported) << narrow.m_presenterSays;
    // The acknowledgements count a picture whose last packet came; the viewer's file may still
    // lack one at its end, or keep one that came after its last acknowledgement was counted.
    constexpr std::size_t kMostMiscount = kPicturesPerSecond;
    EXPECT_GT(*reported, 0U);
    EXPECT_LE(*reported, narrow.m_missingPictures + kMostMiscount);
    EXPECT_GE(*reported + kMostMiscount, narrow.m_missingPictures);

    // The pictures that such a path loses raise the viewer's delay by seconds, and the stop cuts
    // what the viewer still holds then, as it does after any fault: so the path widens 5 s before
    // the end, and the sound is counted up to then. The sound is a small part of what such a path
    // carries, and a real-time run on a busy machine may lose a little more of it, so only its
    // share is asked for again, in up to three runs; every run must fail, say so, and play none
    // but the clip's pictures.
    constexpr std::size_t kStarvedUntilS = kClipSeconds - 5;
    double starvedSounds = 0;
    for (int run = 0; run < 3 && starvedSounds < 0.95; ++run) {
        const Outcome starved = publishThrough(
            {.m_share = 0.2, .m_fromS = 0, .m_untilS = kStarvedUntilS}, kClipSeconds);
        EXPECT_EQ(starved.m_presenterExit, 1);
        EXPECT_THAT(starved.m_presenterSays,
                    testing::ContainsRegex("vxhost: most of the stream did not get through: only "
                                           "[0-9]+ of 750 pictures and [0-9]+ of [0-9]+ frames "
                                           "of sound reached the proxy"));
        EXPECT_EQ(starved.m_strangePictures, 0U);
        starvedSounds = starved.m_windowSounds;
    }
    // What did get through is the sound, and whole pictures.
    EXPECT_GE(starvedSounds, 0.95);
}

}  // namespace
}  // namespace VXMediaTrans
