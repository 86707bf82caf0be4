/*
 * Makes test clips and reads them back by running ffmpeg through the shell. The makers assemble a
 * command line and assert that it succeeded; the frame readers have ffmpeg print a framemd5
 * listing, which stampedFrames parses, with the codec option choosing between decoded and stored
 * frames. expectSameMedia compares two listings of decoded frames.
 */
#include "support/media_clip.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace VXMediaTrans {

// The redirection is added to the end of the text, so in a list such as "a; b" it covers b alone.
// When popen fails, the exit code keeps its -1 and the output stays empty; a command ended by a
// signal gives -1 too.
CommandResult runCommand(const std::string& shellCommand) {
    CommandResult result;
    if (std::FILE* pipe = popen((shellCommand + " 2>&1").c_str(), "r")) {
        for (int byte = 0; (byte = std::fgetc(pipe)) != EOF;) {
            result.m_output += static_cast<char>(byte);
        }
        const int status = pclose(pipe);
        result.m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// The path goes between single quotes, so it must not contain one. ffmpeg is not told to overwrite
// and cannot ask, so a file already at the path makes this fail. A failed assertion leaves this
// function but not its caller.
void makeClip(const std::string& path, int seconds, ClipTracks tracks) {
    std::string inputs;
    std::string codecs;
    if (tracks != ClipTracks::kVideoOnly) {
        inputs += "-f lavfi -i sine=beep_factor=4 ";
        codecs += "-c:a aac ";
    }
    if (tracks != ClipTracks::kAudioOnly) {
        inputs += "-f lavfi -i testsrc2=size=320x180:rate=25 ";
        codecs += "-c:v libx264 -g 25 ";
    }
    const auto result = runCommand("ffmpeg -nostdin -v error " + inputs + codecs + "-t " +
                                   std::to_string(seconds) + " '" + path + "'");
    ASSERT_EQ(result.m_exitCode, 0) << result.m_output;
}

void makeLiveClip(const std::string& path, const LiveClip& clip) {
    const std::string rate = std::to_string(clip.m_kbps) + "k";
    // A rate buffer of a tenth of a second keeps each picture close to the mean size.
    constexpr unsigned kBufferPerSecond = 10;
    const std::string grain = clip.m_stillGrain == 0
                                  ? ""
                                  : ",noise=alls=" + std::to_string(clip.m_stillGrain) + ":allf=p";
    // For 2000 kbit/s the buffer is 200 kbit, two and a half times the mean picture of 80 kbit at
    // 25 a second.
    const std::string level = clip.m_isLevel ? " -maxrate " + rate + " -bufsize " +
                                                   std::to_string(clip.m_kbps / kBufferPerSecond) +
                                                   "k -x264-params nal-hrd=cbr"
                                             : "";
    const auto result =
        runCommand("ffmpeg -nostdin -v error -f lavfi -i " + clip.m_pictures +
                   "=size=" + clip.m_size + ":rate=25" + grain + " -f lavfi -i " + clip.m_sound +
                   " -threads 1 -pix_fmt yuv420p -c:v libx264 -preset superfast -g 25 -b:v " +
                   rate + level + " -c:a aac -ac " + std::to_string(clip.m_channels) +
                   " -aac_pns 0 -t " + std::to_string(clip.m_seconds) + " '" + path + "'");
    ASSERT_EQ(result.m_exitCode, 0) << result.m_output;
}

std::string fileContent(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

namespace {

std::vector<StampedFrame> stampedFrames(const std::string& path, ClipTrack track,
                                        const std::string& codec) {
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, which
    // would change the listing.
    const std::string map = track == ClipTrack::kVideo ? "0:v -fps_mode passthrough" : "0:a";
    const auto result = runCommand("ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -map " +
                                   map + codec + " -f framemd5 -");
    EXPECT_EQ(result.m_exitCode, 0) << result.m_output;

    std::vector<StampedFrame> frames;
    long long timeBaseNum = 1;
    long long timeBaseDen = 1000;
    std::istringstream lines(result.m_output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("0,")) {
            // "stream, dts, pts, duration, size, hash", then maybe the side data's count and hash
            std::istringstream fields(line);
            std::string field;
            StampedFrame frame;
            for (int column = 0; column < 6; ++column) {
                std::getline(fields >> std::ws, field, ',');
                if (column == 1) {
                    // Multiplying first keeps the precision, and the division truncates: with a
                    // time base of 1/12800, 512 gives 40 ms; with 1/44100, 1024 gives 23.
                    frame.m_dtsMs = std::stoll(field) * 1000 * timeBaseNum / timeBaseDen;
                }
            }
            // After the loop the field holds the sixth column, the hash; side data behind it is
            // not read.
            frame.m_checksum = field;
            frames.push_back(std::move(frame));
        } else if (line.starts_with("#tb 0: ")) {
            std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &timeBaseNum, &timeBaseDen);
        } else if (!line.starts_with('#')) {
            // Standard error is mixed into the output, so a complaint from ffmpeg ends up here
            // even when it exits with 0.
            ADD_FAILURE() << path << ": " << line;
        }
    }
    return frames;
}

std::vector<std::string> frameChecksums(const std::string& path, ClipTrack track,
                                        const std::string& codec) {
    std::vector<std::string> checksums;
    for (StampedFrame& frame : stampedFrames(path, track, codec)) {
        checksums.push_back(std::move(frame.m_checksum));
    }
    return checksums;
}

}  // namespace

std::vector<std::string> decodedFrames(const std::string& path, ClipTrack track) {
    return frameChecksums(path, track, "");
}

std::vector<std::string> codedFrames(const std::string& path, ClipTrack track) {
    return frameChecksums(path, track, " -c copy");
}

std::vector<StampedFrame> codedFrameStamps(const std::string& path, ClipTrack track) {
    return stampedFrames(path, track, " -c copy");
}

void expectSameMedia(const std::string& original, const std::string& copy, ClipTrack track,
                     std::size_t tailFrames) {
    auto expected = decodedFrames(original, track);
    auto actual = decodedFrames(copy, track);
    ASSERT_GT(expected.size(), tailFrames);
    ASSERT_LE(actual.size(), expected.size());
    // With 250 original frames and a tail of 5, 245 are compared. A copy of 248 has its last 3
    // left unchecked, while one of 243 is padded with two empty strings and so fails.
    expected.resize(expected.size() - tailFrames);
    actual.resize(expected.size());
    EXPECT_EQ(actual, expected);
}

}  // namespace VXMediaTrans
