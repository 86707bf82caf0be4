#include "media_file.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "av_check.h"

namespace vxhost {

namespace {

/// More than any file that is whole leaves between its last frame and the length that it gives.
constexpr std::int64_t kEndSlackMs = 500;

}  // namespace

MediaFile::MediaFile(const std::string& path, VideoForm form, Needs needs) : m_path(path) {
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, path.c_str(), nullptr, nullptr), "cannot read " + path);
    m_format.reset(format);
    check(avformat_find_stream_info(format, nullptr), "cannot read " + path);

    m_video = findStream(AVMEDIA_TYPE_VIDEO);
    m_audio = findStream(AVMEDIA_TYPE_AUDIO);
    // AAC without extra data has a header on every frame, which the module does not take. A file
    // may lack sound where pictures do, but sound that it has must be raw AAC.
    const bool isRawAac = m_audio && m_audio->codecpar->codec_id == AV_CODEC_ID_AAC &&
                          m_audio->codecpar->extradata_size != 0;
    const bool mayLackAudio = needs == Needs::kAudioOrVideo && m_video;
    if (!isRawAac && (m_audio || !mayLackAudio)) {
        throw std::runtime_error(path + " has no raw AAC audio, as MP4 and FLV files carry it");
    }
    if (m_video) {
        if (m_video->codecpar->codec_id != AV_CODEC_ID_H264) {
            throw std::runtime_error("the video of " + path + " is not H.264");
        }
        openFilter(form == VideoForm::kAnnexB ? "h264_mp4toannexb" : "null");
    }
}

AVStream* MediaFile::findStream(AVMediaType type) const {
    const int index = av_find_best_stream(m_format.get(), type, -1, -1, nullptr, 0);
    return index < 0 ? nullptr : m_format->streams[index];
}

void MediaFile::openFilter(const char* name) {
    const std::string what = "cannot convert the video";
    AVBSFContext* filter = nullptr;
    check(av_bsf_alloc(av_bsf_get_by_name(name), &filter), what);
    m_filter.reset(filter);
    check(avcodec_parameters_copy(filter->par_in, m_video->codecpar), what);
    check(av_bsf_init(filter), what);
}

std::optional<MediaFile::Frame> MediaFile::read() {
    AVPacket* packet = m_packet.get();
    while (true) {
        av_packet_unref(packet);
        const int status = av_read_frame(m_format.get(), packet);
        if (status == AVERROR_EOF) {
            checkWhole();
            return std::nullopt;
        }
        if (status < 0 && avio_feof(m_format->pb)) {
            throw std::runtime_error(m_path + " ends early, in the middle of a frame");
        }
        check(status, "cannot read the file");
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
            throw std::runtime_error(m_path + " ends early, in the middle of a frame");
        }
        const AVStream* stream = m_format->streams[packet->stream_index];
        if (stream == m_video) {
            check(av_bsf_send_packet(m_filter.get(), packet), "damaged video");
            check(av_bsf_receive_packet(m_filter.get(), packet), "damaged video");
        }
        if (stream == m_video || stream == m_audio) {
            return describePacket(*stream);
        }
    }
}

MediaFile::Frame MediaFile::describePacket(const AVStream& stream) {
    AVPacket& packet = *m_packet;
    if (packet.dts == AV_NOPTS_VALUE || packet.pts == AV_NOPTS_VALUE) {
        throw std::runtime_error("the file has frames without time stamps; convert it to MP4");
    }
    av_packet_rescale_ts(&packet, stream.time_base, AVRational{1, 1000});
    if (!m_startMs) {
        m_startMs = packet.dts;
    }
    TrackStamps& track = &stream == m_video ? m_videoStamps : m_audioStamps;
    const std::optional<std::int64_t> leapMs = closeLeap(track, packet.dts, packet.pts);
    const auto sinceStart = [this](std::int64_t ms) {
        return static_cast<std::uint32_t>(std::max<std::int64_t>(ms - *m_startMs, 0));
    };
    const std::int64_t endMs = packet.pts + packet.duration;
    m_endMs = std::max<std::int64_t>(m_endMs, sinceStart(endMs + track.m_shiftMs));
    m_fileEndMs = std::max<std::int64_t>(m_fileEndMs, sinceStart(endMs));
    return {.m_data = {packet.data, packet.data + packet.size},
            .m_isVideo = &stream == m_video,
            .m_isKeyFrame = (packet.flags & AV_PKT_FLAG_KEY) != 0,
            .m_ptsMs = sinceStart(packet.pts + track.m_shiftMs),
            .m_dtsMs = sinceStart(packet.dts + track.m_shiftMs),
            .m_leapMs = leapMs,
            .m_fileDtsMs = packet.dts - *m_startMs};
}

std::optional<std::int64_t> MediaFile::closeLeap(TrackStamps& track, std::int64_t dtsMs,
                                                 std::int64_t ptsMs) {
    std::optional<std::int64_t> leapMs;
    if (track.m_lastDtsMs) {
        const std::int64_t stepMs = dtsMs - *track.m_lastDtsMs;
        // A track that only pauses, as sound does where a file holds none for a while, is not
        // ahead of the other track, and keeps its place beside it.
        const bool leapsAhead =
            stepMs > kMostStampGapMs && dtsMs + track.m_shiftMs > m_latestDtsMs + kMostStampGapMs;
        if (stepMs < 0 || leapsAhead) {
            // After every frame shown so far, by the step of the frames before.
            track.m_shiftMs = track.m_latestPtsMs + track.m_lastStepMs - dtsMs;
            leapMs = stepMs;
        } else {
            track.m_lastStepMs = stepMs;
        }
    }
    track.m_lastDtsMs = dtsMs;
    track.m_latestPtsMs = std::max(track.m_latestPtsMs, ptsMs + track.m_shiftMs);
    m_latestDtsMs = std::max(m_latestDtsMs, dtsMs + track.m_shiftMs);
    return leapMs;
}

void MediaFile::checkWhole() const {
    const std::int64_t length = m_format->duration;  // in AV_TIME_BASE units
    if (length == AV_NOPTS_VALUE || length <= 0) {
        return;
    }
    const std::int64_t givenMs = av_rescale(length, 1000, AV_TIME_BASE);
    // Where the stamps leap, the length that the file gives may count the leaps or not.
    if (std::max(m_endMs, m_fileEndMs) + kEndSlackMs < givenMs) {
        char text[96];
        std::snprintf(text, sizeof text, " ends early, at %.1f s of its %.1f s",
                      static_cast<double>(m_endMs) / 1000, static_cast<double>(givenMs) / 1000);
        throw std::runtime_error(m_path + text);
    }
}

}  // namespace vxhost
