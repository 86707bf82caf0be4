// vxhost pull where the path is not the stream's pace: a file that comes far faster than it plays,
// and a live stream that comes slower than it is made.

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/narrow_path.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

/// Long enough for any case to end by itself, so that a pull which waits forever fails the test.
const std::string kPullCommand = "timeout -s KILL 120 " + builtProgramPath("vxhost") + " ";

std::string tailOf(const std::string& text) {
    constexpr std::size_t kTailBytes = 2000;
    return text.substr(text.size() - std::min(text.size(), kTailBytes));
}

/// Of `played`, the frames of the track that differ from the clip's, as a count of those missing
/// and those out of place.
std::string differences(const std::vector<std::string>& clip,
                        const std::vector<std::string>& played) {
    std::size_t firstDifference = 0;
    while (firstDifference < std::min(clip.size(), played.size()) &&
           clip[firstDifference] == played[firstDifference]) {
        ++firstDifference;
    }
    return std::to_string(played.size()) + " of " + std::to_string(clip.size()) +
           " frames, the first that differs #" + std::to_string(firstDifference);
}

/// nginx serves a file with no limit of rate, so that all of it comes within a second or so: the
/// pull plays every picture and every sound frame at the stream's own pace, and ends well, whether
/// nginx keeps the connection for another request, as it does unless told otherwise, or closes it.
TEST(PullPace, AFileThatComesFasterThanLivePlaysWholeAndEndsWell) {
    constexpr std::size_t kClipSeconds = 16;
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    ASSERT_NO_FATAL_FAILURE(makeLiveClip(clip, {.m_seconds = kClipSeconds}));
    const std::vector<std::string> pictures = codedFrames(clip, ClipTrack::kVideo);
    const std::vector<std::string> sound = codedFrames(clip, ClipTrack::kAudio);
    for (const char* directives : {"", "keepalive_timeout 0;"}) {
        SCOPED_TRACE(*directives == '\0' ? "keep-alive" : directives);
        const Nginx nginx(directives);
        std::filesystem::copy_file(clip, nginx.file("live.flv"));
        const std::string played = dir.file("played.flv");
        std::filesystem::remove(played);
        const CommandResult pull =
            runCommand(kPullCommand + "pull http://127.0.0.1:8080/live.flv " + played);
        EXPECT_EQ(pull.m_exitCode, 0) << tailOf(pull.m_output);
        EXPECT_THAT(pull.m_output, testing::Not(HasSubstr("fell silent")));
        const std::vector<std::string> playedPictures = codedFrames(played, ClipTrack::kVideo);
        const std::vector<std::string> playedSound = codedFrames(played, ClipTrack::kAudio);
        EXPECT_TRUE(playedPictures == pictures) << differences(pictures, playedPictures);
        EXPECT_TRUE(playedSound == sound) << differences(sound, playedSound);
    }
}

/// ffmpeg serves a clip live, at its own pace, over a path that carries 59 % of its rate: every
/// frame plays, at the path's pace, and the pull says as it goes, and in its last line, how far
/// behind live it has fallen. An HTTP pull cannot leave out what it has not yet been sent: the
/// bytes of each picture must come over the path before any later one does.
TEST(PullPace, APullOnAPathSlowerThanTheStreamSaysHowFarBehindLiveItIs) {
    constexpr std::size_t kClipSeconds = 16;
    constexpr u32 kPathPercent = 59;
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    ASSERT_NO_FATAL_FAILURE(makeLiveClip(clip, {.m_seconds = kClipSeconds}));
    const auto clipKbps =
        static_cast<u32>(std::filesystem::file_size(clip) * 8 / kClipSeconds / 1000);
    const u16 port = freePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.flv";
    const NarrowPath path(NarrowPath::bySourcePort(port), clipKbps * kPathPercent / 100);
    const ChildProcess server({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", clip, "-c", "copy",
                               "-f", "flv", "-listen", "1", url},
                              dir.file("server.log"));
    ASSERT_TRUE(eventually([&] {
        return runCommand("ss -Hltn sport = :" + std::to_string(port)).m_output.find("LISTEN") !=
               std::string::npos;
    })) << fileContent(dir.file("server.log"));

    const std::string played = dir.file("played.flv");
    const auto begin = std::chrono::steady_clock::now();
    const CommandResult pull = runCommand(kPullCommand + "pull " + url + " " + played);
    const auto spent = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(pull.m_exitCode, 0) << tailOf(pull.m_output);
    EXPECT_EQ(codedFrames(played, ClipTrack::kVideo), codedFrames(clip, ClipTrack::kVideo));
    EXPECT_EQ(codedFrames(played, ClipTrack::kAudio), codedFrames(clip, ClipTrack::kAudio));

    std::smatch progress;
    EXPECT_TRUE(std::regex_search(pull.m_output, progress,
                                  std::regex("\rplayed [0-9]+ s, [0-9.]+ s behind live\r")))
        << tailOf(pull.m_output);
    std::smatch behind;
    const std::regex lastLine(
        "played [0-9]+ pictures and [0-9]+ frames of sound, ([0-9.]+) s behind live at the "
        "end\n$");
    ASSERT_TRUE(std::regex_search(pull.m_output, behind, lastLine)) << tailOf(pull.m_output);
    const double behindSeconds = std::stod(behind[1]);
    // A path of 59 % plays the clip in 1.7 times its length.
    EXPECT_GE(behindSeconds, kClipSeconds / 3.0);
    EXPECT_LE(behindSeconds, std::chrono::duration<double>(spent).count() - kClipSeconds + 1);
}

}  // namespace
}  // namespace VXMediaTrans
