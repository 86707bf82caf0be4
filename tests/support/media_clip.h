#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace VXMediaTrans {

struct CommandResult {
    int m_exitCode = -1;
    std::string m_output;  ///< Standard output and standard error.
};

CommandResult runCommand(const std::string& shellCommand);

enum class ClipTrack { kVideo, kAudio };

/// What a clip holds.
enum class ClipTracks { kAudioAndVideo, kAudioOnly, kVideoOnly };

/// Makes a clip with ffmpeg: AAC sound at 43 frames a second and H.264 with B-frames at 25 pictures
/// a second, or one of the two.
void makeClip(const std::string& path, int seconds, ClipTracks tracks = ClipTracks::kAudioAndVideo);

/// A clip as a live encoder sends it: H.264 at a constant bitrate with a key frame every second,
/// 25 pictures a second, and AAC, stereo unless told otherwise; or, as a camera's, with key frames
/// as large as their detail needs.
struct LiveClip {
    std::size_t m_seconds = 10;
    std::string m_pictures = "testsrc2";  ///< An ffmpeg source of pictures.
    std::string m_sound = "sine=beep_factor=4";
    unsigned m_kbps = 2000;  ///< The pictures' bitrate.
    unsigned m_channels = 2;
    std::string m_size = "320x180";
    /// Fine detail that stays still, as a camera's grain, by the strength of ffmpeg's noise filter;
    /// 0 for none. With it, key frames carry a large share of the bytes.
    unsigned m_stillGrain = 0;
    /// Whether each picture stays close to the mean size; otherwise only the mean rate holds, and
    /// a key frame takes what its detail needs.
    bool m_isLevel = true;
};

void makeLiveClip(const std::string& path, const LiveClip& clip);

/// The whole content of a file, or nothing when it cannot be read.
std::string fileContent(const std::string& path);

/// A checksum of each decoded frame of a track. Any complaint of the decoder fails the test.
std::vector<std::string> decodedFrames(const std::string& path, ClipTrack track);

/// A checksum of each coded frame of a track, as the file holds it.
std::vector<std::string> codedFrames(const std::string& path, ClipTrack track);

struct StampedFrame {
    long long m_dtsMs = 0;
    std::string m_checksum;
};

/// Each coded frame of a track with the stamp that the file gives it.
std::vector<StampedFrame> codedFrameStamps(const std::string& path, ClipTrack track);

/// Expects `copy` to decode to the frames of `original`, but for at most `tailFrames` at the end.
void expectSameMedia(const std::string& original, const std::string& copy, ClipTrack track,
                     std::size_t tailFrames);

}  // namespace VXMediaTrans
