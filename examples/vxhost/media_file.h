#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vxhost {

/// Reads the H.264 video and the raw AAC audio of a file, such as MP4 or FLV, or one of the two. A
/// file is sent in real time by its stamps, so a track whose stamps step back, or leap forward by
/// more than `kMostStampGapMs` and as far past every track, goes on from where it was: the frames
/// after the leap keep their spacing, and follow every frame before it by the step of the last two.
class MediaFile {
public:
    /// How NAL units are set apart: by start codes, or each by its length.
    enum class VideoForm { kAnnexB, kLengthPrefixed };

    struct Frame {
        std::span<const std::uint8_t> m_data;  ///< Valid until the next `read`.
        bool m_isVideo = false;
        bool m_isKeyFrame = false;
        /// Never negative: counted from the start of the file, with its leaps closed up.
        std::uint32_t m_ptsMs = 0;
        std::uint32_t m_dtsMs = 0;
        /// When the frame's track leapt just before it: by how much, less than 0 for a step back.
        std::optional<std::int64_t> m_leapMs;
        /// Where the frame lies in the file's own stamps.
        std::int64_t m_fileDtsMs = 0;
    };

    static constexpr std::int64_t kMostStampGapMs = 2000;

    /// The tracks that a use of the file needs.
    enum class Needs { kAudio, kAudioOrVideo };

    /// Throws when the file cannot be read, lacks what is needed or holds other codecs.
    MediaFile(const std::string& path, VideoForm form, Needs needs);

    /// Null when the file has only audio. Its extra data is the SPS and the PPS.
    const AVCodecParameters* video() const { return m_video ? m_filter->par_out : nullptr; }
    /// Null when the file has only video.
    const AVCodecParameters* audio() const { return m_audio ? m_audio->codecpar : nullptr; }
    double framesPerSecond() const { return av_q2d(m_video->avg_frame_rate); }
    std::int64_t bitrate() const { return m_format->bit_rate; }

    /// The next frame, or nothing at the end of the file. Throws when the file ends before the
    /// time that it gives for its own length, as a file cut short does.
    std::optional<Frame> read();

private:
    struct Release {
        void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
        void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };

    /// Where a track's stamps have got to, and how far its leaps have moved them.
    struct TrackStamps {
        std::optional<std::int64_t> m_lastDtsMs;  ///< In the file's own stamps.
        std::int64_t m_lastStepMs = 0;
        std::int64_t m_shiftMs = 0;
        /// The latest presentation of the frames so far, moved by the leaps.
        std::int64_t m_latestPtsMs = std::numeric_limits<std::int64_t>::min();
    };

    AVStream* findStream(AVMediaType type) const;
    /// Notes a frame of `track`; when it leaps, moves the track on, and says by how much it leapt.
    std::optional<std::int64_t> closeLeap(TrackStamps& track, std::int64_t dtsMs,
                                          std::int64_t ptsMs);
    void openFilter(const char* name);
    Frame describePacket(const AVStream& stream);
    void checkWhole() const;

    std::unique_ptr<AVFormatContext, Release> m_format;
    std::unique_ptr<AVBSFContext, Release> m_filter;
    std::unique_ptr<AVPacket, Release> m_packet{av_packet_alloc()};
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    const std::string m_path;
    std::optional<std::int64_t> m_startMs;
    std::int64_t m_endMs = 0;      ///< Where the frames read so far end.
    std::int64_t m_fileEndMs = 0;  ///< The same in the file's own stamps.
    TrackStamps m_videoStamps;
    TrackStamps m_audioStamps;
    /// The latest decoding stamp of the frames so far, of any track, moved by the leaps.
    std::int64_t m_latestDtsMs = std::numeric_limits<std::int64_t>::min();
};

}  // namespace vxhost
