// Real media through the shared library, from one vxhost to another and from a web server.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_link.h"
#include "protocol/wire/packet_reader.h"
#include "standin/lossy_relay.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/nginx.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kPicturesPerSecond = 25;
constexpr std::size_t kSoundsPerSecond = 43;
/// Far longer than a watch takes to log in, and to end once its time has passed.
constexpr auto kEndPatience = std::chrono::seconds(30);

/// The lines in which vxhost sums up a run: what the presenter sent and how far its pacing fell
/// behind the clip, what the viewer played and how late its pictures reached the decoder. They
/// tell a machine that stalled from frames that never came.
std::string summaryOf(const std::string& path) {
    std::ifstream file(path);
    std::string summary;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("sent ") || line.starts_with("played ") ||
            line.starts_with("picture delay ")) {
            summary += line + "\n";
        }
    }
    return summary;
}

std::size_t linesWith(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

u32 uriOf(std::string_view datagram) {
    PacketReader reader(datagram);
    reader.readHeader();
    return reader.uri();
}

/// Where `part` lies in `whole`, in order, each item after the one before; empty when it does not.
std::vector<std::size_t> placesInOrder(const std::vector<std::string>& part,
                                       const std::vector<std::string>& whole) {
    std::vector<std::size_t> places;
    auto next = whole.begin();
    for (const std::string& item : part) {
        next = std::find(next, whole.end(), item);
        if (next == whole.end()) {
            return {};
        }
        places.push_back(static_cast<std::size_t>(next++ - whole.begin()));
    }
    return places;
}

/// How a file describes its sound: its channels, and the first two bytes of its
/// AudioSpecificConfig, which say the object type, the rate and the channels.
std::string soundDescription(const std::string& path) {
    const CommandResult probe = runCommand(
        "ffprobe -v error -select_streams a -show_entries stream=channels,extradata "
        "-show_data -of default=nw=1 '" +
        path + "'");
    EXPECT_EQ(probe.m_exitCode, 0) << probe.m_output;
    const std::size_t channels = probe.m_output.find("channels=");
    const std::size_t config = probe.m_output.find("00000000: ");
    if (channels == std::string::npos || config == std::string::npos) {
        return "no sound: " + probe.m_output;
    }
    return probe.m_output.substr(channels, probe.m_output.find('\n', channels) - channels) +
           ", AudioSpecificConfig " + probe.m_output.substr(config + 10, 4);
}

/// Drops every stream packet of at least `leastBytes` to the viewer from a second after the first.
std::function<bool(std::string_view)> dropsStreamDataAfterItsFirstSecond(std::size_t leastBytes) {
    using Clock = std::chrono::steady_clock;
    return [leastBytes,
            first = std::optional<Clock::time_point>()](std::string_view datagram) mutable {
        if (uriOf(datagram) != PStreamData3::kUri) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        first = first.value_or(now);
        return now - *first >= std::chrono::seconds(1) && datagram.size() >= leastBytes;
    };
}

class Playback : public testing::Test {
protected:
    /// One publisher of a clip, and where the viewer writes what it played of it.
    struct Speaker {
        std::string m_name;
        std::string m_clip;
        std::string m_played;
    };

    /// How the viewer plays, and what the proxy does to the packets on its lossy port.
    struct ProxyRun {
        const char* m_lossPercent = "0";
        const char* m_delayMs = "0";
        bool m_isUplinkBad = false;
        bool m_pullsSound = false;
        const char* m_videoConfig = nullptr;  ///< What the proxy pushes at each login.
        /// When set, the viewer's UDP goes through a relay of the test's to the proxy's own port,
        /// and this chooses the datagrams to the viewer that the relay drops. The viewer logs
        /// what the module does.
        std::function<bool(std::string_view datagram)> m_dropsToViewer = nullptr;
        /// The viewer is to fail for what played too little, rather than exit 0.
        bool m_playsTooLittle = false;
        /// When set, the watch lasts this many seconds, and the presenters go on after its end.
        std::optional<std::size_t> m_watchSeconds = std::nullopt;
    };

    void encodeClip(std::size_t seconds, const std::string& path = {},
                    const char* sound = "sine=beep_factor=4") const {
        makeLiveClip(path.empty() ? m_clip : path, {.m_seconds = seconds, .m_sound = sound});
    }

    /// Whether the clip's pictures, and its sound unless told otherwise, between these seconds
    /// came, unbroken, in what was played of it.
    static bool isUnbroken(const Speaker& speaker, std::size_t from, std::size_t to,
                           bool withSound = true) {
        const auto isTrackUnbroken = [&](ClipTrack track, std::size_t rate) {
            const auto original = decodedFrames(speaker.m_clip, track);
            const auto wanted = std::span(original).subspan(from * rate, (to - from) * rate);
            const auto played = decodedFrames(speaker.m_played, track);
            return !std::ranges::search(played, wanted).empty();
        };
        const bool hasPictures = isTrackUnbroken(ClipTrack::kVideo, kPicturesPerSecond);
        const bool hasSound = !withSound || isTrackUnbroken(ClipTrack::kAudio, kSoundsPerSecond);
        if (!hasPictures || !hasSound) {
            std::printf("a gap in the %s of %s\n", hasPictures ? "sound" : "pictures",
                        speaker.m_name.c_str());
        }
        return hasPictures && hasSound;
    }

    /// Expects `isGood` of what `play` records. This runs in real time, and a player drops frames
    /// when the machine stalls, so a fault counts only when it comes three times.
    void expectPlayed(const std::function<void()>& play,
                      const std::function<bool()>& isGood) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(play());
            if (isGood()) {
                return;
            }
        }
        ADD_FAILURE() << "the clip never played as it should";
    }

    void expectPlayed(std::size_t from, std::size_t to, const std::function<void()>& play) const {
        expectPlayed(play, [&] { return isUnbroken(m_speaker, from, to); });
    }

    /// Runs vxproxy, a viewer of all the speakers, and their presenters at once, until the
    /// presenters are done.
    void watchThroughProxy(const ProxyRun& run, const std::vector<Speaker>& speakers) const {
        const std::string vxhost = builtProgramPath("vxhost");
        const auto says = [this](const char* file, const char* text) {
            return eventually(
                [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
        };
        std::filesystem::remove(m_dir.file("proxy.log"));
        std::filesystem::remove(m_dir.file("viewer.log"));
        const std::string port = std::to_string(freePort());
        const std::string lossyPort = std::to_string(freePort());
        std::vector<std::string> proxyCommand = {builtProgramPath("vxproxy"),
                                                 "--port",
                                                 port,
                                                 "--lossy-port",
                                                 lossyPort,
                                                 "--loss",
                                                 run.m_lossPercent,
                                                 "--delay",
                                                 run.m_delayMs};
        if (run.m_videoConfig != nullptr) {
            proxyCommand.insert(proxyCommand.end(), {"--video-config", run.m_videoConfig});
        }
        const ChildProcess proxy(proxyCommand, m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        std::string viewersUdpPort = lossyPort;
        std::optional<standin::LossyRelay> relay;
        if (run.m_dropsToViewer) {
            relay.emplace(platform::Endpoint{kLoopbackIp, static_cast<u16>(std::stoi(port))});
            relay->impair(standin::LossyRelay::Direction::kDownlink,
                          {.drops = run.m_dropsToViewer});
            viewersUdpPort = std::to_string(relay->port());
        }

        std::string names;
        for (const Speaker& speaker : speakers) {
            names += (names.empty() ? "" : ",") + speaker.m_name;
        }
        std::vector<std::string> viewerCommand = {
            vxhost,
            "watch",
            speakers.size() == 1 ? speakers[0].m_played : m_played,
            "--proxy",
            "127.0.0.1:" + port,
            "--udp-port",
            viewersUdpPort,
            "--buffer",
            "1000",
            "--name",
            names};
        if (run.m_pullsSound || run.m_dropsToViewer) {
            // The log tells how the module hands out the sound, and what its link does.
            viewerCommand.insert(viewerCommand.begin() + 1, "--verbose");
        }
        if (run.m_pullsSound) {
            viewerCommand.emplace_back("--pull");
        }
        if (run.m_watchSeconds) {
            viewerCommand.insert(viewerCommand.end(),
                                 {"--seconds", std::to_string(*run.m_watchSeconds)});
        }
        ChildProcess viewer(viewerCommand, m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "watching"));

        std::vector<std::unique_ptr<ChildProcess>> presenters;
        for (const Speaker& speaker : speakers) {
            presenters.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{
                    vxhost, "publish", speaker.m_clip, "--proxy", "127.0.0.1:" + port, "--udp-port",
                    run.m_isUplinkBad ? lossyPort : port, "--name", speaker.m_name},
                m_dir.file("presenter-" + speaker.m_name + ".log")));
        }
        if (run.m_watchSeconds) {
            const auto patience = std::chrono::seconds(*run.m_watchSeconds) + kEndPatience;
            ASSERT_EQ(viewer.waitFor(patience), std::optional(run.m_playsTooLittle ? 1 : 0))
                << fileContent(m_dir.file("viewer.log"));
            return;
        }
        for (std::size_t index = 0; index < presenters.size(); ++index) {
            ASSERT_EQ(presenters[index]->wait(), 0)
                << fileContent(m_dir.file("presenter-" + speakers[index].m_name + ".log"));
        }
        viewer.signal(SIGINT);
        ASSERT_EQ(viewer.wait(), run.m_playsTooLittle ? 1 : 0)
            << fileContent(m_dir.file("viewer.log"));
        for (const Speaker& speaker : speakers) {
            std::printf("presenter %s: %s", speaker.m_name.c_str(),
                        summaryOf(m_dir.file("presenter-" + speaker.m_name + ".log")).c_str());
        }
        std::printf("viewer: %s", summaryOf(m_dir.file("viewer.log")).c_str());
        if (run.m_pullsSound) {
            ASSERT_TRUE(says("viewer.log", "bPullAudioFrame 1"));
        }
    }

    void expectPlayedThroughProxy(const char* lossPercent, const char* delayMs,
                                  bool isUplinkBad) const {
        encodeClip(8);
        expectPlayed(4, 7, [&] {
            watchThroughProxy({lossPercent, delayMs, isUplinkBad}, {m_speaker});
        });
    }

    /// A live stream often opens with sound before its first picture: here 0.1 s of it.
    void encodeClipWithSoundFirst(std::size_t seconds) const {
        const std::string source = m_dir.file("clip.mp4");
        encodeClip(seconds, source);
        const CommandResult remux =
            runCommand("ffmpeg -nostdin -v error -y -i " + source + " -itsoffset 0.1 -i " + source +
                       " -map 1:v -map 0:a -c copy -f flv " + m_clip);
        ASSERT_EQ(remux.m_exitCode, 0) << remux.m_output;
    }

    void expectPlayedFrom(const std::string& url) const {
        constexpr std::size_t kSeconds = 16;
        encodeClipWithSoundFirst(kSeconds);
        const Nginx nginx("keepalive_timeout 0; limit_rate " +
                          std::to_string(std::filesystem::file_size(m_clip) / kSeconds) +
                          "; location = /moved { return 302 https://localhost:8443/live.flv; }");
        nginx.trustCertificate();
        std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
        // The quick start hands over at the first key frame after six seconds.
        expectPlayed(10, 12, [&] {
            const CommandResult pull =
                runCommand(builtProgramPath("vxhost") + " --verbose pull " + url + " " + m_played);
            ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
            // The CDN's stamps are not on the viewer's clock.
            EXPECT_EQ(pull.m_output.find("from capture"), std::string::npos) << pull.m_output;
            // The sound before the first picture is normal, the sound after it fast, so fast play
            // finds a normal id below its own in every cycle until it hands over.
            EXPECT_LE(linesWith(pull.m_output, "BUG m_minNormalSeq"), 5U);
        });
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    /// The figures of a watch's "too little of the stream played" failure, as its log gives them.
    struct PlayedTooLittle {
        std::size_t m_playedPictures = 0;
        std::size_t m_pictures = 0;
        std::size_t m_playedSounds = 0;
        std::size_t m_sounds = 0;
    };

    /// The failure's figures, whose played counts must be those of the file that the watch wrote;
    /// none where the log has no such failure.
    std::optional<PlayedTooLittle> playedTooLittle(const std::string& says) const {
        std::smatch failure;
        if (!std::regex_search(
                says, failure,
                std::regex("vxhost: too little of the stream played: only ([0-9]+) of ([0-9]+) "
                           "pictures and ([0-9]+) of ([0-9]+) frames of sound"))) {
            return std::nullopt;
        }
        const PlayedTooLittle figures{.m_playedPictures = std::stoul(failure[1]),
                                      .m_pictures = std::stoul(failure[2]),
                                      .m_playedSounds = std::stoul(failure[3]),
                                      .m_sounds = std::stoul(failure[4])};
        EXPECT_EQ(figures.m_playedPictures, decodedFrames(m_played, ClipTrack::kVideo).size())
            << says;
        EXPECT_EQ(figures.m_playedSounds, codedFrames(m_played, ClipTrack::kAudio).size()) << says;
        return figures;
    }

    const std::string m_played = m_dir.file("played.flv");
    const Speaker m_speaker{"stream", m_clip, m_played};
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

/// With the caps of the resend budget that a server pushes. A lost packet takes about two requests,
/// as one in two is lost itself or its answer is, and those of this 2 Mbit/s clip stay within the
/// budget. Every picture of the window plays.
TEST_F(Playback, ThroughAProxyWithThirtyPercentLossToTheViewer) {
    encodeClip(8);
    expectPlayed(
        [&] {
            watchThroughProxy(
                {.m_lossPercent = "30", .m_delayMs = "25", .m_videoConfig = "85=20000,86=2000"},
                {m_speaker});
        },
        [&] { return isUnbroken(m_speaker, 2, 7, /*withSound=*/false); });
}

/// A viewer that never hears the answers to its UDP logins gives UDP up and tells the proxy so,
/// and the proxy sends the stream over TCP instead.
TEST_F(Playback, ThroughAProxyOverTcpWhenNoUdpLoginIsAnswered) {
    encodeClip(8);
    std::atomic<u32> lostAnswers = 0;
    const auto dropsLoginAnswers = [&lostAnswers](std::string_view datagram) {
        const bool isLoginAnswer = uriOf(datagram) == PLoginVideoProxyUniformlyRes::kUri;
        lostAnswers += isLoginAnswer ? 1 : 0;
        return isLoginAnswer;
    };
    expectPlayed(4, 7,
                 [&] { watchThroughProxy({.m_dropsToViewer = dropsLoginAnswers}, {m_speaker}); });
    EXPECT_GT(lostAnswers, 0U);
    const std::string log = fileContent(m_dir.file("viewer.log"));
    EXPECT_NE(log.find("send udp leave"), std::string::npos);
    EXPECT_EQ(log.find("udp channel login successful"), std::string::npos);
}

/// A path that carries the sound and, after the first second, none of the pictures: the watch
/// plays next to none of them and fails with "too little of the stream played". Its figures are
/// those of its file, against about the whole clip as the stream's stamps show it to have run,
/// though the module never heard of most of the pictures; its last share line says as much.
TEST_F(Playback, AWatchThroughAPathThatCarriesAlmostNothingFails) {
    constexpr std::size_t kSeconds = 20;
    encodeClip(kSeconds);
    // A packet of a picture fills the datagram; one of sound is under 600 bytes.
    constexpr std::size_t kLeastPictureDatagram = 700;
    watchThroughProxy({.m_dropsToViewer = dropsStreamDataAfterItsFirstSecond(kLeastPictureDatagram),
                       .m_playsTooLittle = true},
                      {m_speaker});

    const std::string says = fileContent(m_dir.file("viewer.log"));
    const std::optional<PlayedTooLittle> figures = playedTooLittle(says);
    ASSERT_TRUE(figures) << says;
    const auto [playedPictures, pictures, playedSounds, sounds] = *figures;
    EXPECT_TRUE(playedPictures * 10 < pictures || playedSounds * 10 < sounds) << says;
    // All but what never reached the viewer at the stream's ends: two seconds of each, at most.
    const std::size_t clipPictures = decodedFrames(m_clip, ClipTrack::kVideo).size();
    const std::size_t clipSounds = codedFrames(m_clip, ClipTrack::kAudio).size();
    EXPECT_LE(sounds, clipSounds + 3) << says;
    EXPECT_GE(sounds + 2 * kSoundsPerSecond, clipSounds) << says;
    EXPECT_LE(pictures, clipPictures + 2) << says;
    EXPECT_GE(pictures + 2 * kPicturesPerSecond, clipPictures) << says;
    // The last share line, before the failure, holds the same figures.
    std::string share;
    static const std::regex kShare("the path carried [0-9]+ % of the pictures[^\n]*");
    for (auto line = std::sregex_iterator(says.begin(), says.end(), kShare);
         line != std::sregex_iterator(); ++line) {
        share = line->str();
    }
    EXPECT_TRUE(share.starts_with(
        "the path carried " +
        std::to_string(pictures == 0 ? 100 : playedPictures * 100 / pictures) +
        " % of the pictures and " + std::to_string(playedSounds * 100 / sounds) +
        " % of the sound: " + std::to_string(pictures - playedPictures) + " of " +
        std::to_string(pictures) + " pictures and " + std::to_string(sounds - playedSounds) +
        " of " + std::to_string(sounds) + " frames of sound did not play"))
        << says;
}

/// A path that carries the stream's first second to the viewer and then nothing, while the
/// presenter goes on past the end of the watch's --seconds: the time since the last frame came is
/// the stream's too, at the pictures' interval and the sound's frame, so the watch fails with "too
/// little of the stream played", and its last share line says how far behind the stream the play
/// is. The stream ran for the watch's time, less the start.
TEST_F(Playback, AWatchWhosePathCarriesNothingAfterItsFirstSecondFails) {
    constexpr std::size_t kWatchSeconds = 20;
    constexpr std::size_t kMostStartSeconds = 5;  // the login, the first key frame and the buffer
    encodeClip(kWatchSeconds + 10);
    watchThroughProxy({.m_dropsToViewer = dropsStreamDataAfterItsFirstSecond(0),
                       .m_playsTooLittle = true,
                       .m_watchSeconds = kWatchSeconds},
                      {m_speaker});

    const std::string says = fileContent(m_dir.file("viewer.log"));
    const std::optional<PlayedTooLittle> figures = playedTooLittle(says);
    ASSERT_TRUE(figures) << says;
    const auto [playedPictures, pictures, playedSounds, sounds] = *figures;
    EXPECT_LE(pictures, kWatchSeconds * kPicturesPerSecond) << says;
    EXPECT_GE(pictures, (kWatchSeconds - kMostStartSeconds) * kPicturesPerSecond) << says;
    EXPECT_LE(sounds, kWatchSeconds * kSoundsPerSecond) << says;
    EXPECT_GE(sounds, (kWatchSeconds - kMostStartSeconds) * kSoundsPerSecond) << says;
    // The last share line, before the failure, holds the same figures, and the time that did not
    // play as the play's lag.
    std::smatch share;
    ASSERT_TRUE(std::regex_search(
        says, share,
        std::regex("\\nthe path carried ([0-9]+) % of the pictures and ([0-9]+) % of the sound: "
                   "([0-9]+) of ([0-9]+) pictures and ([0-9]+) of ([0-9]+) frames of sound did "
                   "not play: they never came whole in time, or were dropped to keep up; the play "
                   "is ([0-9.]+) s behind the stream\\nvxhost: too little")))
        << says;
    EXPECT_EQ(std::stoul(share[1]), playedPictures * 100 / pictures) << says;
    EXPECT_EQ(std::stoul(share[2]), playedSounds * 100 / sounds) << says;
    EXPECT_EQ(std::stoul(share[3]), pictures - playedPictures) << says;
    EXPECT_EQ(std::stoul(share[4]), pictures) << says;
    EXPECT_EQ(std::stoul(share[5]), sounds - playedSounds) << says;
    EXPECT_EQ(std::stoul(share[6]), sounds) << says;
    const double behindSeconds = std::stod(share[7]);
    EXPECT_GE(behindSeconds + 1, static_cast<double>(pictures - playedPictures) /
                                     static_cast<double>(kPicturesPerSecond))
        << says;
    EXPECT_LE(behindSeconds, static_cast<double>(kWatchSeconds)) << says;
}

/// The viewer, which waited for the stream, loses the first copies of the sound's first packets.
/// Nothing before the first packet tells the viewer of it, so it never asks for it: the proxy sends
/// it again, and the sound plays from its first frame. What lies between it and the first packet
/// that came is asked for once the first one comes.
TEST_F(Playback, ThroughAProxyASoundWhoseFirstPacketsAreLostPlaysFromItsFirstFrame) {
    encodeClip(8);
    const auto dropsFirstSounds = [](std::size_t count) {
        return [count, dropped = std::size_t{0}](std::string_view datagram) mutable {
            if (dropped == count || uriOf(datagram) != PStreamData3::kUri) {
                return false;
            }
            PacketReader reader(datagram);
            reader.readHeader();
            PStreamData3 packet;
            packet.unmarshal(reader.body());
            const bool isDropped = packet.m_streamGroupId.isAudio();
            dropped += isDropped ? 1 : 0;
            return isDropped;
        };
    };
    for (const std::size_t count : {1U, 2U, 3U}) {
        SCOPED_TRACE(std::to_string(count) + " first packets lost");
        expectPlayed(
            [&] { watchThroughProxy({.m_dropsToViewer = dropsFirstSounds(count)}, {m_speaker}); },
            [&] {
                const auto clip = codedFrames(m_clip, ClipTrack::kAudio);
                const auto played = codedFrames(m_played, ClipTrack::kAudio);
                const auto firstSeconds = std::span(clip).first(2 * kSoundsPerSecond);
                const auto found = std::ranges::search(played, firstSeconds);
                std::printf("the sound's first 2 s after %zu lost %s\n", count,
                            found.empty() ? "have a gap" : "are whole");
                return !found.empty();
            });
    }
}

/// Nothing reaches the viewer for longer than the sound waits before it reports a speaker stopped.
/// The presenter has not stopped, so the watch goes on and plays what comes after.
TEST_F(Playback, AWatchThroughAProxyOutlastsASilence) {
    using Clock = std::chrono::steady_clock;
    // From the first media packet on, so that a presenter slow to start shifts it all.
    static constexpr auto kSilenceFrom = std::chrono::seconds(2);
    static constexpr auto kSilenceUntil = std::chrono::seconds(14);
    const auto silence = [] {
        return [first = std::optional<Clock::time_point>()](std::string_view datagram) mutable {
            const Clock::time_point now = Clock::now();
            if (!first && uriOf(datagram) == PStreamData3::kUri) {
                first = now;
            }
            return first && now - *first >= kSilenceFrom && now - *first < kSilenceUntil;
        };
    };
    encodeClip(22);
    expectPlayed([&] { watchThroughProxy({.m_dropsToViewer = silence()}, {m_speaker}); },
                 [&] {
                     const std::string log = fileContent(m_dir.file("viewer.log"));
                     if (log.find("no-receive-timeout") == std::string::npos) {
                         std::printf("the sound never timed out\n");
                         return false;
                     }
                     return isUnbroken(m_speaker, 18, 21);
                 });
}

TEST_F(Playback, PulledSoundThroughAProxyHasEveryFrame) {
    encodeClip(8);
    expectPlayed(4, 7, [&] { watchThroughProxy({.m_pullsSound = true}, {m_speaker}); });
}

/// The host gives the duration of a sound frame in whole milliseconds, 23 for the 23.22 ms of 1024
/// samples at 44.1 kHz and 21 for 21.33 ms at 48 kHz, and yet every frame that a plain watch plays
/// keeps the stamp it was sent with, so the sound stays with the pictures. Half a minute holds
/// the cycles in which stamps rebuilt from that duration drifted off.
TEST_F(Playback, SoundKeepsTheStampsItWasSentWithBesideThePictures) {
    constexpr long long kMostOffMs = 2;
    const std::pair<const char*, const char*> rates[] = {
        {"44100.flv", "sine=beep_factor=4"},
        {"48000.flv", "sine=beep_factor=4:sample_rate=48000"},
    };
    for (const auto& [file, sound] : rates) {
        SCOPED_TRACE(sound);
        const Speaker speaker{"stream", m_dir.file(file), m_played};
        encodeClip(30, speaker.m_clip, sound);
        // The offset of each played frame's stamp from its stamp in the clip, and how many played.
        const auto offsetsOf = [&](ClipTrack track, std::vector<long long>& offsets) {
            const auto clip = codedFrameStamps(speaker.m_clip, track);
            const auto played = codedFrameStamps(m_played, track);
            const auto checksumsOf = [](const std::vector<StampedFrame>& frames) {
                std::vector<std::string> checksums;
                for (const StampedFrame& frame : frames) {
                    checksums.push_back(frame.m_checksum);
                }
                return checksums;
            };
            const auto places = placesInOrder(checksumsOf(played), checksumsOf(clip));
            for (std::size_t index = 0; index < places.size(); ++index) {
                offsets.push_back(played[index].m_dtsMs - clip[places[index]].m_dtsMs);
            }
            return places.size() * 10 >= clip.size() * 9;
        };
        expectPlayed([&] { watchThroughProxy({}, {speaker}); },
                     [&] {
                         std::vector<long long> pictures;
                         std::vector<long long> sounds;
                         if (!offsetsOf(ClipTrack::kVideo, pictures) ||
                             !offsetsOf(ClipTrack::kAudio, sounds)) {
                             std::printf("too few frames played in order\n");
                             return false;
                         }
                         const long long base = pictures.front();
                         const auto farthest = [base](const std::vector<long long>& offsets) {
                             long long most = 0;
                             for (const long long offset : offsets) {
                                 most = std::max(most, std::abs(offset - base));
                             }
                             return most;
                         };
                         std::printf("the pictures' stamps %lld ms, the sound's %lld ms off\n",
                                     farthest(pictures), farthest(sounds));
                         return farthest(pictures) <= kMostOffMs && farthest(sounds) <= kMostOffMs;
                     });
    }
}

/// A frame that comes after its time is dropped, and what is played keeps the clip's order.
TEST_F(Playback, PulledSoundThroughALossyProxyKeepsItsOrder) {
    encodeClip(8);
    const auto original = codedFrames(m_clip, ClipTrack::kAudio);
    expectPlayed(
        [&] {
            watchThroughProxy({.m_lossPercent = "10",
                               .m_delayMs = "50",
                               .m_isUplinkBad = true,
                               .m_pullsSound = true},
                              {m_speaker});
        },
        [&] {
            const auto played = codedFrames(m_played, ClipTrack::kAudio);
            const auto places = placesInOrder(played, original);
            std::printf("%zu of %zu frames of sound played\n", places.size(), original.size());
            EXPECT_FALSE(places.empty()) << "a frame was played out of order, or twice";
            return places.size() * 2 >= original.size();
        });
}

/// The module does not mix: each speaker is pulled by its own stream id, into a file of its own.
TEST_F(Playback, TwoSpeakersThroughAProxyArePulledApart) {
    const std::vector<Speaker> speakers = {
        {"a", m_dir.file("a.flv"), m_dir.file("played-a.flv")},
        {"b", m_dir.file("b.flv"), m_dir.file("played-b.flv")},
    };
    encodeClip(8, speakers[0].m_clip, "sine=frequency=440:beep_factor=4");
    encodeClip(8, speakers[1].m_clip, "sine=frequency=880:beep_factor=2");
    ASSERT_NE(codedFrames(speakers[0].m_clip, ClipTrack::kAudio),
              codedFrames(speakers[1].m_clip, ClipTrack::kAudio));
    expectPlayed([&] { watchThroughProxy({.m_pullsSound = true}, speakers); },
                 [&] { return isUnbroken(speakers[0], 4, 7) && isUnbroken(speakers[1], 4, 7); });
}

/// When the server has sent the whole stream, what the module still holds is played out, also
/// where a long buffer has played nothing for seconds when the server closes.
TEST_F(Playback, APullPlaysItsSourceToTheEnd) {
    constexpr std::size_t kSeconds = 10;
    struct Case {
        const char* m_options;
        bool m_isSoundFirst;
        std::vector<ClipTrack> m_tracks;
    };
    // Sound that comes before the first picture plays one buffer late from the start, and that
    // of the quick start then waits for it. The pictures and the sound that follow the quick
    // start, the 3 s after its end at 7 s, last less than a 4 s buffer: they begin to play once
    // the first of them has waited it.
    const Case cases[] = {{"", false, {ClipTrack::kVideo, ClipTrack::kAudio}},
                          {" --buffer 4000", true, {ClipTrack::kVideo, ClipTrack::kAudio}}};
    for (const Case& pullCase : cases) {
        SCOPED_TRACE(pullCase.m_options);
        if (pullCase.m_isSoundFirst) {
            ASSERT_NO_FATAL_FAILURE(encodeClipWithSoundFirst(kSeconds));
        } else {
            ASSERT_NO_FATAL_FAILURE(encodeClip(kSeconds));
        }
        const Nginx nginx("keepalive_timeout 0; limit_rate " +
                          std::to_string(std::filesystem::file_size(m_clip) / kSeconds) + ";");
        std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
        expectPlayed(
            [&] {
                const CommandResult pull =
                    runCommand(builtProgramPath("vxhost") + " pull" + pullCase.m_options +
                               " http://127.0.0.1:8080/live.flv " + m_played);
                ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
            },
            [&] {
                bool endsWithTheClip = true;
                for (const ClipTrack track : pullCase.m_tracks) {
                    const auto original = codedFrames(m_clip, track);
                    const auto played = codedFrames(m_played, track);
                    const auto places = placesInOrder(played, original);
                    std::printf(
                        "played %zu of %zu %s, the last %s\n", played.size(), original.size(),
                        track == ClipTrack::kVideo ? "pictures" : "sound frames",
                        !places.empty() && places.back() + 1 == original.size() ? "with them"
                                                                                : "missing");
                    endsWithTheClip =
                        endsWithTheClip && !places.empty() && places.back() + 1 == original.size();
                }
                return endsWithTheClip;
            });
    }
}

/// A pull's quick start hands over to normal play at the first key frame six seconds in. The sound
/// plays on there without a hole, as it does everywhere else.
TEST_F(Playback, APulledSoundHasNoHoleWhereTheQuickStartEnds) {
    constexpr std::size_t kSeconds = 10;
    constexpr std::size_t kHandOverSecond = 7;
    encodeClip(kSeconds);
    const Nginx nginx("keepalive_timeout 0; limit_rate " +
                      std::to_string(std::filesystem::file_size(m_clip) / kSeconds) + ";");
    std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
    const auto original = codedFrames(m_clip, ClipTrack::kAudio);
    expectPlayed(
        [&] {
            const CommandResult pull = runCommand(
                builtProgramPath("vxhost") + " pull http://127.0.0.1:8080/live.flv " + m_played);
            ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
        },
        [&] {
            const auto places = placesInOrder(codedFrames(m_played, ClipTrack::kAudio), original);
            EXPECT_FALSE(places.empty()) << "a frame was played out of order, or twice";
            const auto hole = std::ranges::adjacent_find(
                places, [](std::size_t before, std::size_t after) { return after != before + 1; });
            if (hole != places.end()) {
                std::printf("the sound leaps from frame %zu to frame %zu of the clip\n", *hole,
                            *std::next(hole));
            }
            return !places.empty() && hole == places.end() &&
                   places.back() > kHandOverSecond * kSoundsPerSecond;
        });
}

/// A mono clip comes out as one: watched, with its sound pulled by the host or not, and pulled from
/// a web server. The coded frames are the clip's own, so the file must say what the clip says.
TEST_F(Playback, AMonoClipStaysMono) {
    makeLiveClip(m_clip, {.m_seconds = 5, .m_channels = 1});
    const std::string mono = soundDescription(m_clip);
    ASSERT_EQ(mono, "channels=1, AudioSpecificConfig 1208");
    const Nginx nginx("keepalive_timeout 0; limit_rate " +
                      std::to_string(std::filesystem::file_size(m_clip) / 5) + ";");
    std::filesystem::copy_file(m_clip, nginx.file("live.flv"));
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"watch", [&] { watchThroughProxy({}, {m_speaker}); }},
        {"watch --pull", [&] { watchThroughProxy({.m_pullsSound = true}, {m_speaker}); }},
        {"pull",
         [&] {
             const CommandResult pull = runCommand(
                 builtProgramPath("vxhost") + " pull http://127.0.0.1:8080/live.flv " + m_played);
             ASSERT_EQ(pull.m_exitCode, 0) << pull.m_output;
         }},
    };
    for (const auto& [way, play] : ways) {
        SCOPED_TRACE(way);
        std::filesystem::remove(m_played);
        ASSERT_NO_FATAL_FAILURE(play());
        EXPECT_EQ(soundDescription(m_played), mono);
    }
}

TEST_F(Playback, OverHttpByAddress) {
    expectPlayedFrom("http://127.0.0.1:8080/live.flv");
}

TEST_F(Playback, OverHttpsByNameThroughARedirect) {
    expectPlayedFrom("http://localhost:8080/moved");
}

}  // namespace
}  // namespace VXMediaTrans
