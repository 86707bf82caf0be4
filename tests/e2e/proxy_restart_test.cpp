// A proxy that dies under a live stream, through vxhost and vxproxy: the module asks its host for
// proxies again, the host answers as its signal service would, and the stream plays on once a
// proxy listens again. A presenter that no proxy takes back says so, and fails; one that loses
// only its UDP path keeps its proxy over TCP, and a stream whose path was narrow and lossy before
// the restart plays on as soon as one that was free.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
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

#include "standin/lossy_relay.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/narrow_path.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kSoundsPerSecond = 43;
/// A viewer ends when the presenter's stop reaches it, once its buffer has played out.
constexpr auto kMostToEnd = 12s;
/// A watch whose proxy is gone for good ends by itself within this time of the loss.
constexpr auto kMostToEndAfterLoss = 45s;

std::size_t linesWith(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

/// The lines that are not the module's log.
std::string summaryOf(const std::string& path) {
    std::ifstream file(path);
    std::string summary;
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with('[')) {
            summary += line + "\n";
        }
    }
    return summary;
}

class ProxyRestart : public testing::Test {
protected:
    /// When, from the presenter's start, the proxy is killed and started again; none: never.
    struct Outage {
        Clock::duration m_killAt{};
        std::optional<Clock::duration> m_restartAt = std::nullopt;
    };

    /// What came of a run.
    struct Outcome {
        int m_presenterExit = -1;
        std::string m_presenterSays;
        std::optional<int> m_viewerExit;  ///< None: it did not end by itself in time.
        std::string m_viewerSays;
        Clock::duration m_viewerEndAfterKill{};
        /// The proxy lists that the hosts passed in, first and again.
        std::size_t m_presenterLists = 0;
        std::size_t m_viewerLists = 0;
    };

    void encodeClip(std::size_t seconds) const { makeLiveClip(m_clip, {.m_seconds = seconds}); }

    std::unique_ptr<ChildProcess> startProxy(const std::string& port, int run) const {
        const std::string log = m_dir.file("proxy-" + std::to_string(run) + ".log");
        auto proxy = std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgramPath("vxproxy"), "--port", port}, log);
        EXPECT_TRUE(eventually([&] {
            return fileContent(log).find("listening") != std::string::npos;
        })) << fileContent(log);
        return proxy;
    }

    /// Publishes the clip and watches it through a proxy that the outage takes away.
    Outcome publishThrough(const Outage& outage) const {
        const std::string vxhost = builtProgramPath("vxhost");
        const std::string port = std::to_string(freePort());
        const std::string proxyAddress = "127.0.0.1:" + port;
        const std::string viewerLog = m_dir.file("viewer.log");
        const std::string presenterLog = m_dir.file("presenter.log");
        std::unique_ptr<ChildProcess> proxy = startProxy(port, 1);

        // The logs tell how often the hosts answered.
        ChildProcess viewer({vxhost, "--verbose", "watch", m_played, "--proxy", proxyAddress},
                            viewerLog);
        EXPECT_TRUE(eventually([&] {
            return fileContent(viewerLog).find("watching") != std::string::npos;
        })) << fileContent(viewerLog);
        const Clock::time_point start = Clock::now();
        ChildProcess presenter({vxhost, "--verbose", "publish", m_clip, "--proxy", proxyAddress},
                               presenterLog);

        std::this_thread::sleep_until(start + outage.m_killAt);
        proxy.reset();  // SIGKILL, as a crash would end it
        const Clock::time_point kill = Clock::now();
        if (outage.m_restartAt) {
            std::this_thread::sleep_until(start + *outage.m_restartAt);
            proxy = startProxy(port, 2);
        }

        Outcome outcome;
        outcome.m_presenterExit = presenter.wait();
        const Clock::time_point presenterEnd = Clock::now();
        // With no proxy back, the watch ends by the loss.
        outcome.m_viewerExit = viewer.waitFor(
            outage.m_restartAt
                ? kMostToEnd
                : std::chrono::ceil<std::chrono::milliseconds>(std::max(
                      kill + kMostToEndAfterLoss - Clock::now(), Clock::duration::zero())));
        outcome.m_viewerEndAfterKill = Clock::now() - kill;
        std::printf("the watch ended %lld ms after the presenter, %lld ms after the kill\n",
                    static_cast<long long>((Clock::now() - presenterEnd) / 1ms),
                    static_cast<long long>(outcome.m_viewerEndAfterKill / 1ms));
        if (!outcome.m_viewerExit) {
            viewer.signal(SIGINT);
            viewer.wait();
        }
        outcome.m_presenterSays = summaryOf(presenterLog);
        outcome.m_viewerSays = summaryOf(viewerLog);
        outcome.m_presenterLists =
            linesWith(fileContent(presenterLog), "recv PPresenterGetProxyListRsp appId");
        outcome.m_viewerLists =
            linesWith(fileContent(viewerLog), "recv PAudienceGetProxyListRsp appId");
        std::printf("presenter, after %zu proxy lists:\n%sviewer, after %zu:\n%s",
                    outcome.m_presenterLists, outcome.m_presenterSays.c_str(),
                    outcome.m_viewerLists, summaryOf(viewerLog).c_str());
        return outcome;
    }

    /// Whether the clip's pictures and sound between these seconds came, unbroken, in what was
    /// played of it.
    bool isUnbroken(std::size_t from, std::size_t to) const {
        bool isWhole = true;
        for (const auto& [track, rate] : {std::pair(ClipTrack::kVideo, kPicturesPerSecond),
                                          std::pair(ClipTrack::kAudio, kSoundsPerSecond)}) {
            const auto original = decodedFrames(m_clip, track);
            const auto wanted = std::span(original).subspan(from * rate, (to - from) * rate);
            const auto played = decodedFrames(m_played, track);
            if (std::ranges::search(played, wanted).empty()) {
                std::printf("a gap in the %s\n", track == ClipTrack::kVideo ? "pictures" : "sound");
                isWhole = false;
            }
        }
        return isWhole;
    }

    /// The clip's pictures that are not in what was played.
    std::size_t picturesNotPlayed() const {
        const auto played = decodedFrames(m_played, ClipTrack::kVideo);
        const std::set<std::string> playedSet(played.begin(), played.end());
        return std::ranges::count_if(decodedFrames(m_clip, ClipTrack::kVideo),
                                     [&](const auto& frame) { return !playedSet.contains(frame); });
    }

    /// For each second of the clip, whether its pictures and sound came, each unbroken.
    std::vector<bool> wholeSeconds(std::size_t clipSeconds) const {
        std::vector<bool> isWhole(clipSeconds, true);
        for (const auto& [track, rate] : {std::pair(ClipTrack::kVideo, kPicturesPerSecond),
                                          std::pair(ClipTrack::kAudio, kSoundsPerSecond)}) {
            const auto original = decodedFrames(m_clip, track);
            const auto played = decodedFrames(m_played, track);
            for (std::size_t second = 0; second < clipSeconds; ++second) {
                const std::size_t from = std::min(second * rate, original.size());
                const auto wanted =
                    std::span(original).subspan(from, std::min(rate, original.size() - from));
                isWhole[second] = isWhole[second] && !wanted.empty() &&
                                  !std::ranges::search(played, wanted).empty();
            }
        }
        return isWhole;
    }

    /// The whole seconds as ranges, such as "1-10, 16-39" (second 39 begins at 39 s).
    static std::string rangesOf(const std::vector<bool>& isWhole) {
        std::string ranges;
        for (std::size_t second = 0; second < isWhole.size(); ++second) {
            if (!isWhole[second] || (second > 0 && isWhole[second - 1])) {
                continue;
            }
            std::size_t last = second;
            while (last + 1 < isWhole.size() && isWhole[last + 1]) {
                ++last;
            }
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(second) +
                      (last > second ? "-" + std::to_string(last) : "");
        }
        return ranges;
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
};

/// Each presenter and viewer runs out of addresses at once and asks its host for proxies; vxhost
/// answers with those it was given, at the service's pace, until the new proxy takes the logins.
/// The clip then plays to its end.
TEST_F(ProxyRestart, AStreamPlaysOnOnceItsProxyIsBack) {
    encodeClip(40);
    // This runs in real time, and a player drops frames when the machine stalls, so a gap counts
    // only when it comes three times.
    for (int attempt = 0;; ++attempt) {
        const Outcome outcome = publishThrough({.m_killAt = 12s, .m_restartAt = 14s});
        ASSERT_EQ(outcome.m_presenterExit, 0) << outcome.m_presenterSays;
        EXPECT_THAT(outcome.m_presenterSays, HasSubstr("of the clip, with a proxy: "));
        EXPECT_THAT(outcome.m_presenterSays, HasSubstr(", with no proxy: "));
        EXPECT_THAT(outcome.m_presenterSays, HasSubstr(", with a proxy again: "));
        ASSERT_EQ(outcome.m_viewerExit, std::optional(0)) << "the watch did not end by itself";
        // The module asks again whenever its links run out of addresses, which a proxy that
        // refuses connections makes happen within milliseconds; a host that answered at once
        // would pass in thousands of lists. It answers no more than once in the 2 s that the
        // service asks it to wait: about three times for the 2 s without a proxy.
        for (const std::size_t lists : {outcome.m_presenterLists, outcome.m_viewerLists}) {
            EXPECT_GE(lists, 2U);
            EXPECT_LE(lists, 8U);
        }
        // What the presenter sent while no proxy listened, from 12 s to 14 s, reached nobody.
        // Seconds 1-10 play, and once the links are back and the next key frame has come, the
        // clip plays to its end: after the gap the viewer keeps a longer delay, which the
        // presenter waits out before its stop drops what the viewer holds. The links are back
        // within 2 s of the restart, 5 s on a slow build, so every second from 20 s plays.
        const std::vector<bool> isWhole = wholeSeconds(40);
        std::printf("whole seconds: %s\n", rangesOf(isWhole).c_str());
        // What the presenter says reached nobody while the proxy was gone is no more than what
        // the viewer never played: what went out then and came through later is not counted.
        std::smatch noProxy;
        ASSERT_TRUE(std::regex_search(outcome.m_presenterSays, noProxy,
                                      std::regex(", with no proxy: ([0-9]+) pictures")))
            << outcome.m_presenterSays;
        EXPECT_LE(std::stoul(noProxy[1]), picturesNotPlayed()) << outcome.m_presenterSays;
        EXPECT_FALSE(isWhole[12] || isWhole[13]) << rangesOf(isWhole);
        EXPECT_THAT(outcome.m_presenterSays,
                    HasSubstr("waiting 5.5 s before the stop, as the viewers keep a longer delay "
                              "after a gap"));
        if (isUnbroken(1, 11) && isUnbroken(20, 40)) {
            break;
        }
        ASSERT_LT(attempt, 2) << "the clip never played whole before the kill and from 20 s to "
                                 "its end: "
                              << rangesOf(isWhole);
    }
}

/// The proxy dies 4 s into the clip and never comes back: the presenter fails at its end, and the
/// watch ends by itself, fails, names the proxy and keeps what played.
TEST_F(ProxyRestart, APublishAndAWatchThatNoProxyTakesBackFail) {
    encodeClip(10);
    const Outcome outcome = publishThrough({.m_killAt = 4s});
    EXPECT_EQ(outcome.m_presenterExit, 1);
    EXPECT_THAT(outcome.m_presenterSays, HasSubstr(", with no proxy: "));
    EXPECT_THAT(outcome.m_presenterSays,
                testing::ContainsRegex("vxhost: no proxy had the stream from [3-5][.][0-9] s of "
                                       "the clip to its end: [0-9]+ pictures and [0-9]+ frames of "
                                       "sound reached nobody"));

    ASSERT_TRUE(outcome.m_viewerExit) << "the watch did not end within 45 s of the loss";
    EXPECT_EQ(*outcome.m_viewerExit, 1);
    EXPECT_LT(outcome.m_viewerEndAfterKill, kMostToEndAfterLoss);
    const std::string lastLine = outcome.m_viewerSays.substr(
        outcome.m_viewerSays.rfind('\n', outcome.m_viewerSays.size() - 2) + 1);
    EXPECT_THAT(lastLine, testing::StartsWith("vxhost: the proxy at 127.0.0.1:"));
    EXPECT_THAT(lastLine, HasSubstr(" was lost"));
    EXPECT_THAT(outcome.m_viewerSays, HasSubstr("the watch ended: the proxy at 127.0.0.1:"));
    // What played before the loss is in the file.
    EXPECT_TRUE(isUnbroken(1, 3)) << rangesOf(wholeSeconds(10));
}

/// A presenter whose UDP path dies while its TCP stays up: the UDP channel falls silent and the
/// link reports an error, but the proxy still has the stream over TCP, and the publish succeeds.
/// What went into the silence, some 15 s of the clip, did not get through and is told so; the clip
/// is long enough that this stays well under half of it.
TEST_F(ProxyRestart, APublishWhoseUdpPathDiesKeepsItsProxy) {
    encodeClip(40);
    const std::string port = std::to_string(freePort());
    const std::unique_ptr<ChildProcess> proxy = startProxy(port, 1);
    std::optional<standin::LossyRelay> relay;
    relay.emplace(platform::Endpoint{kLoopbackIp, static_cast<u16>(std::stoi(port))});
    const std::string presenterLog = m_dir.file("presenter.log");
    const Clock::time_point start = Clock::now();
    ChildProcess presenter({builtProgramPath("vxhost"), "--verbose", "publish", m_clip, "--proxy",
                            "127.0.0.1:" + port, "--udp-port", std::to_string(relay->port())},
                           presenterLog);
    std::this_thread::sleep_until(start + 4s);
    relay.reset();

    EXPECT_EQ(presenter.wait(), 0) << summaryOf(presenterLog);
    // The link gave up its UDP channel, 15 s into the silence, while the clip still ran.
    EXPECT_THAT(fileContent(presenterLog), HasSubstr("check udp link receive timeout"));
    EXPECT_THAT(summaryOf(presenterLog), testing::Not(HasSubstr("no proxy")));
    EXPECT_THAT(summaryOf(presenterLog), HasSubstr("did not get through: dropped to fit"));
}

/// A presenter whose path was narrow for a while and then lost a tenth of its datagrams each way,
/// long before its proxy dies and comes back 10 s later. None of what the faults leave behind (a
/// send limit that followed the narrow path, the viewers' delay raised by pictures they lost,
/// resends and repairs of the loss) may hold the stream back once the proxy is back: each of a
/// dozen viewers plays every picture from 3 s after the restart to the clip's end. The clip's key
/// frames carry a quarter of its bytes, as a camera's do, so that a narrow path costs the viewers
/// whole groups of pictures.
TEST_F(ProxyRestart, AStreamPlaysOnOnceItsProxyIsBackAfterANarrowSpellAndLoss) {
    constexpr std::size_t kClipSeconds = 120;
    constexpr std::size_t kViewers = 12;
    constexpr unsigned kPicturesKbps = 3300;
    /// The stream's rate on the wire: the pictures, the sound and the packets' headers.
    constexpr unsigned kStreamKbps = 3800;
    constexpr double kNarrowShare = 0.59;
    constexpr double kLossRate = 0.1;
    /// From the presenter's start.
    constexpr auto kNarrowFrom = 15s;
    constexpr auto kNarrowUntil = 30s;
    constexpr auto kLossFrom = 45s;
    constexpr auto kLossUntil = 60s;
    constexpr auto kKillAt = 75s;
    constexpr auto kRestartAt = 85s;
    /// Where in the clip each picture must play from.
    constexpr std::size_t kWholeFromS = 88;
    makeLiveClip(m_clip, {.m_seconds = kClipSeconds,
                          .m_kbps = kPicturesKbps,
                          .m_channels = 1,
                          .m_size = "640x360",
                          .m_stillGrain = 14,
                          .m_isLevel = false});
    NarrowPath::letRead(m_dir.path());

    const std::string vxhost = builtProgramPath("vxhost");
    const std::string port = std::to_string(freePort());
    const std::string proxyAddress = "127.0.0.1:" + port;
    std::unique_ptr<ChildProcess> proxy = startProxy(port, 1);
    // The presenter's datagrams go through the relay, and all it sends through the narrow path.
    standin::LossyRelay relay({kLoopbackIp, static_cast<u16>(std::stoi(port))});
    NarrowPath path(NarrowPath::byUser());
    const auto playedOf = [&](std::size_t viewer) {
        return m_dir.file("played-" + std::to_string(viewer) + ".flv");
    };
    const auto viewerLogOf = [&](std::size_t viewer) {
        return m_dir.file("viewer-" + std::to_string(viewer) + ".log");
    };
    std::vector<std::unique_ptr<ChildProcess>> viewers;
    for (std::size_t viewer = 0; viewer < kViewers; ++viewer) {
        viewers.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{vxhost, "--verbose", "watch", playedOf(viewer), "--proxy",
                                     proxyAddress},
            viewerLogOf(viewer)));
    }
    for (std::size_t viewer = 0; viewer < kViewers; ++viewer) {
        ASSERT_TRUE(eventually([&] {
            return fileContent(viewerLogOf(viewer)).find("watching") != std::string::npos;
        })) << fileContent(viewerLogOf(viewer));
    }

    const std::string presenterLog = m_dir.file("presenter.log");
    const Clock::time_point start = Clock::now();
    ChildProcess presenter(
        NarrowPath::command({vxhost, "--verbose", "publish", m_clip, "--proxy", proxyAddress,
                             "--udp-port", std::to_string(relay.port())}),
        presenterLog);
    std::this_thread::sleep_until(start + kNarrowFrom);
    path.setRateKbps(static_cast<u32>(kStreamKbps * kNarrowShare));
    std::this_thread::sleep_until(start + kNarrowUntil);
    path.widen();
    std::this_thread::sleep_until(start + kLossFrom);
    relay.impairBoth({.lossRate = kLossRate});
    std::this_thread::sleep_until(start + kLossUntil);
    relay.impairBoth({});
    std::this_thread::sleep_until(start + kKillAt);
    proxy.reset();  // SIGKILL, as a crash would end it
    std::this_thread::sleep_until(start + kRestartAt);
    proxy = startProxy(port, 2);

    EXPECT_EQ(presenter.wait(), 0) << summaryOf(presenterLog);
    std::printf("presenter:\n%s", summaryOf(presenterLog).c_str());
    for (std::size_t viewer = 0; viewer < kViewers; ++viewer) {
        EXPECT_EQ(viewers[viewer]->waitFor(kMostToEnd), std::optional(0))
            << "viewer " << viewer << ": " << summaryOf(viewerLogOf(viewer));
    }
    // A few decoders at a time, on a machine that others share.
    constexpr std::size_t kDecoders = 4;
    std::vector<std::vector<std::string>> playedPictures(kViewers);
    {
        std::vector<std::jthread> decoders;
        for (std::size_t first = 0; first < kDecoders; ++first) {
            decoders.emplace_back([&, first] {
                for (std::size_t viewer = first; viewer < kViewers; viewer += kDecoders) {
                    playedPictures[viewer] = decodedFrames(playedOf(viewer), ClipTrack::kVideo);
                }
            });
        }
    }
    const auto clipPictures = decodedFrames(m_clip, ClipTrack::kVideo);
    // The last second may be cut by the stop.
    const std::size_t firstKilled = (kKillAt / 1s) * kPicturesPerSecond;
    const std::size_t firstWanted = kWholeFromS * kPicturesPerSecond;
    const std::size_t lastWanted = (kClipSeconds - 1) * kPicturesPerSecond;
    /// The most that a picture may take from its capture to a viewer's decoder.
    constexpr int kMostDelayMs = 4000;
    static const std::regex kMostDelay(
        "picture delay from capture to decoder: .*, max (-?[0-9]+) ms");
    std::size_t viewersThatMissed = 0;
    for (std::size_t viewer = 0; viewer < kViewers; ++viewer) {
        const std::set<std::string> playedSet(playedPictures[viewer].begin(),
                                              playedPictures[viewer].end());
        // Where the gap that the outage left ends, and what is missing after.
        std::optional<std::size_t> lastMissing;
        std::size_t missingAfter = 0;
        for (std::size_t index = firstKilled; index < lastWanted; ++index) {
            if (!playedSet.contains(clipPictures[index])) {
                lastMissing = index;
                missingAfter += index >= firstWanted ? 1 : 0;
            }
        }
        const std::string says = summaryOf(viewerLogOf(viewer));
        const std::size_t delayAt = says.find("picture delay");
        std::printf(
            "viewer %zu: the gap ends at %.2f s of the clip, %zu pictures missing from %zu "
            "s; %s",
            viewer,
            static_cast<double>(lastMissing.value_or(0)) / static_cast<double>(kPicturesPerSecond),
            missingAfter, kWholeFromS,
            delayAt == std::string::npos
                ? "no delay line\n"
                : says.substr(delayAt, says.find('\n', delayAt) + 1 - delayAt).c_str());
        EXPECT_EQ(missingAfter, 0U) << "viewer " << viewer;
        viewersThatMissed += missingAfter > 0 ? 1 : 0;
        // What waited for the proxy meanwhile must not play seconds late once it is back. The
        // faults before the restart raise a picture's delay to some 1.5 s, or 3 s in a slow build;
        // the backlog, when it went ahead of the live pictures, played more than 5 s late.
        std::smatch most;
        ASSERT_TRUE(std::regex_search(says, most, kMostDelay))
            << "viewer " << viewer << ": " << says;
        EXPECT_LE(std::stoi(most[1]), kMostDelayMs) << "viewer " << viewer << ": " << says;
    }
    std::printf("%zu of %zu viewers missed pictures from %zu s\n", viewersThatMissed, kViewers,
                kWholeFromS);
}

/// A presenter whose path is narrow from early on, and stays so across a 2 s restart of its proxy.
/// The link that is back must follow the path as it did before: the viewer plays as large a share
/// of the pictures after the restart as a presenter that limits itself to the path keeps (some
/// 40 %), and all but a little of the sound; a presenter that no longer limits itself overruns
/// the path's queue, which then drops pictures and sound alike, and nearly nothing plays.
TEST_F(ProxyRestart, ANarrowPathIsStillFollowedOnceItsProxyIsBack) {
    constexpr std::size_t kClipSeconds = 60;
    /// The stream's rate on the wire: the pictures, the sound and the packets' headers.
    constexpr unsigned kStreamKbps = 3800;
    constexpr double kNarrowShare = 0.59;
    /// From the presenter's start.
    constexpr auto kNarrowFrom = 8s;
    constexpr auto kKillAt = 25s;
    constexpr auto kRestartAt = 27s;
    /// The windows of the clip, in seconds, before the kill and from some 6 s after the restart
    /// to the end, but for the last seconds, which the stop may cut.
    constexpr std::size_t kBeforeFromS = 12;
    constexpr std::size_t kBeforeUntilS = 25;
    constexpr std::size_t kAfterFromS = 33;
    constexpr std::size_t kAfterUntilS = kClipSeconds - 2;
    constexpr double kLeastPictures = 0.20;
    constexpr double kLeastSounds = 0.95;
    makeLiveClip(m_clip, {.m_seconds = kClipSeconds,
                          .m_kbps = 3300,
                          .m_channels = 1,
                          .m_size = "640x360",
                          .m_stillGrain = 14,
                          .m_isLevel = false});
    NarrowPath::letRead(m_dir.path());
    const auto clipPictures = decodedFrames(m_clip, ClipTrack::kVideo);
    const auto clipSounds = codedFrames(m_clip, ClipTrack::kAudio);
    const auto shareIn = [](const std::vector<std::string>& clip, std::size_t perSecond,
                            std::size_t fromS, std::size_t untilS,
                            const std::set<std::string>& played) {
        const std::size_t until = std::min(untilS * perSecond, clip.size());
        std::size_t found = 0;
        for (std::size_t index = fromS * perSecond; index < until; ++index) {
            found += played.contains(clip[index]) ? 1 : 0;
        }
        return static_cast<double>(found) / static_cast<double>(until - fromS * perSecond);
    };
    static const std::regex kMostDelay(
        "picture delay from capture to decoder: .*, max (-?[0-9]+) ms");

    struct Shares {
        int m_presenterExit = -1;  ///< 1: less than half the pictures got through, as it says.
        std::optional<int> m_viewerExit;
        double m_picturesBefore = 0;
        double m_soundsBefore = 0;
        double m_picturesAfter = 0;
        double m_soundsAfter = 0;
    };
    const auto publishThroughNarrowPath = [&](int run) {
        const std::string vxhost = builtProgramPath("vxhost");
        const std::string port = std::to_string(freePort());
        const std::string proxyAddress = "127.0.0.1:" + port;
        const std::string name = std::to_string(run);
        std::unique_ptr<ChildProcess> proxy = startProxy(port, 2 * run);
        NarrowPath path(NarrowPath::byUser());
        const std::string played = m_dir.file("played-" + name + ".flv");
        const std::string viewerLog = m_dir.file("viewer-" + name + ".log");
        ChildProcess viewer({vxhost, "--verbose", "watch", played, "--proxy", proxyAddress},
                            viewerLog);
        EXPECT_TRUE(eventually([&] {
            return fileContent(viewerLog).find("watching") != std::string::npos;
        })) << fileContent(viewerLog);
        const std::string presenterLog = m_dir.file("presenter-" + name + ".log");
        const Clock::time_point start = Clock::now();
        ChildProcess presenter(
            NarrowPath::command({vxhost, "--verbose", "publish", m_clip, "--proxy", proxyAddress}),
            presenterLog);
        std::this_thread::sleep_until(start + kNarrowFrom);
        path.setRateKbps(static_cast<u32>(kStreamKbps * kNarrowShare));
        std::this_thread::sleep_until(start + kKillAt);
        proxy.reset();  // SIGKILL, as a crash would end it
        std::this_thread::sleep_until(start + kRestartAt);
        proxy = startProxy(port, 2 * run + 1);

        Shares shares;
        shares.m_presenterExit = presenter.wait();
        shares.m_viewerExit = viewer.waitFor(kMostToEnd);
        const auto playedPictures = decodedFrames(played, ClipTrack::kVideo);
        const auto playedSounds = codedFrames(played, ClipTrack::kAudio);
        const std::set<std::string> pictures(playedPictures.begin(), playedPictures.end());
        const std::set<std::string> sounds(playedSounds.begin(), playedSounds.end());
        shares.m_picturesBefore =
            shareIn(clipPictures, kPicturesPerSecond, kBeforeFromS, kBeforeUntilS, pictures);
        shares.m_soundsBefore =
            shareIn(clipSounds, kSoundsPerSecond, kBeforeFromS, kBeforeUntilS, sounds);
        shares.m_picturesAfter =
            shareIn(clipPictures, kPicturesPerSecond, kAfterFromS, kAfterUntilS, pictures);
        shares.m_soundsAfter =
            shareIn(clipSounds, kSoundsPerSecond, kAfterFromS, kAfterUntilS, sounds);
        const std::string says = summaryOf(viewerLog);
        std::smatch most;
        std::printf(
            "run %d: from %zu to %zu s %.1f %% of the pictures and %.1f %% of the sound played, "
            "from %zu to %zu s %.1f %% and %.1f %%; pictures %s ms late at most; presenter exit "
            "%d\n%s",
            run, kBeforeFromS, kBeforeUntilS, shares.m_picturesBefore * 100,
            shares.m_soundsBefore * 100, kAfterFromS, kAfterUntilS, shares.m_picturesAfter * 100,
            shares.m_soundsAfter * 100,
            std::regex_search(says, most, kMostDelay) ? most[1].str().c_str() : "?",
            shares.m_presenterExit, summaryOf(presenterLog).c_str());
        return shares;
    };

    // The presenter, its viewer and the path run in real time, and a machine that stalls drops
    // frames as late, so a fault counts only when it comes in three runs.
    const auto holds = [&](const Shares& shares) {
        return shares.m_viewerExit == std::optional(0) &&
               shares.m_picturesAfter >= kLeastPictures && shares.m_soundsAfter >= kLeastSounds;
    };
    Shares shares;
    for (int run = 1; run <= 3 && (run == 1 || !holds(shares)); ++run) {
        shares = publishThroughNarrowPath(run);
    }
    EXPECT_EQ(shares.m_viewerExit, std::optional(0));
    EXPECT_GE(shares.m_picturesAfter, kLeastPictures);
    EXPECT_GE(shares.m_soundsAfter, kLeastSounds);
}

}  // namespace
}  // namespace VXMediaTrans
