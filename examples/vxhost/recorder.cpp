#include "recorder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "av_check.h"
#include "standin/aac_frames.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxWaitingFrames = 400;
/// A larger step between the ids of two frames of sound is a new numbering: 5 minutes of frames.
constexpr vx::u32 kMostSoundIdStep = 13000;
constexpr vx::u32 kSamplesPerAacFrame = 1024;
/// Leaves room for a track that began a little earlier than the one that came first.
constexpr std::int64_t kLeadInMs = 10000;

/// The most that a stream's latest stamp steps as its own where no ids span the step: a gap of
/// the path that nothing came through. A longer one is the stream's only where the ids of the
/// frame that ends it step as far; else it is a pause of the presenter, or a new session.
constexpr vx::i32 kLongestGapMs = 500;
/// The most by which a frame's stamp may be older than the stream's latest and still be of the
/// stream's run: one kind may reach the decoder seconds after the other. Older is a new numbering.
constexpr vx::i32 kMostBehindLatestMs = 5 * 60 * 1000;
/// The most pictures between two that came one after the other that tell the pictures' interval.
constexpr vx::u32 kMostPictureIdStep = 250;

/// Whether two frames whose ids step `idStep` apart, of `frameMs` each, and whose stamps step
/// `stampStepMs` are of one numbering: where the stamps step much less or more, the ids are a new
/// numbering, as of a presenter that stopped and started again, which numbers on from a gap.
bool isSameSpan(vx::u32 idStep, vx::u32 stampStepMs, double frameMs) {
    if (idStep == 0 || frameMs <= 0) {
        return false;
    }
    const double spanMs = idStep * frameMs;
    // Room for a sender that stamps unevenly and for durations rounded to the millisecond.
    const double slackMs = spanMs / 4 + frameMs;
    return stampStepMs + slackMs >= spanMs && stampStepMs <= spanMs + slackMs;
}

/// The frames of sound missing between two that came one after the other: those whose ids they
/// step over, where their stamps step about as far; none at a new numbering.
vx::u32 soundsMissedBetween(vx::u32 idStep, vx::u32 stampStepMs, double frameMs) {
    if (idStep <= 1 || idStep > kMostSoundIdStep) {
        return 0;
    }
    return isSameSpan(idStep, stampStepMs, frameMs) ? idStep - 1 : 0;
}

}  // namespace

Recorder::Recorder(const std::string& path, CaptureClock clock)
    : m_path(path), m_captureClock(clock) {
    av_log_set_level(AV_LOG_FATAL);
    std::error_code error;
    m_isOwnFile = !std::filesystem::exists(std::filesystem::symlink_status(path, error));
    AVIOContext* file = nullptr;
    check(avio_open(&file, path.c_str(), AVIO_FLAG_WRITE), "cannot write " + path);
    check(avformat_alloc_output_context2(&m_format, nullptr, "flv", nullptr), "no FLV muxer");
    m_format->pb = file;
    m_format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
}

Recorder::~Recorder() {
    const bool hasPlayed = m_pictureCount + m_soundCount > 0;
    if (hasPlayed && !m_isComplete) {
        // Ended by a failure: what was played is written, and kept, as far as it goes.
        writeWaiting();
        if (m_status >= 0) {
            av_write_trailer(m_format);
        }
    }
    avio_closep(&m_format->pb);
    avformat_free_context(m_format);
    if (!hasPlayed && m_isOwnFile) {
        std::remove(m_path.c_str());
    }
}

bool Recorder::decode(vx::AVFrame& frame, vx::AVFrameArray& pictures) {
    const bool isKeyFrame = frame.m_frameType == vx::standin::MediaEngine::kIFrame;
    const auto payload =
        vx::standin::parseVideoPayload({frame.m_data, frame.m_dataLen}, isKeyFrame);

    const std::lock_guard lock(m_lock);
    if (!m_video && !m_headerWritten && isKeyFrame && payload.m_codec == vx::kCodecH264) {
        m_video = addTrack(payload.m_decoderConfig);
        m_video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        m_video->codecpar->codec_id = AV_CODEC_ID_H264;
        // The muxer insists on a size; readers take the true one from the stream.
        m_video->codecpar->width = m_video->codecpar->height = 16;
    }
    if (m_video) {
        bool isSpanned = false;
        if (m_lastPicture) {
            const vx::u32 idStep = frame.m_idx - m_lastPicture->m_id;
            const vx::u32 stampStep = frame.m_capStamp - m_lastPicture->m_stamp;
            isSpanned = isSameSpan(idStep, stampStep, pictureIntervalMs());
            leaveOutPause(m_picturesSpanMs, *m_lastPicture, frame.m_idx, frame.m_capStamp,
                          pictureIntervalMs());
            if (idStep >= 1 && idStep <= kMostPictureIdStep && stampStep > 0 &&
                stampStep <= idStep * 1000 && (m_pictureIdSteps == 0 || isSpanned)) {
                m_pictureStampSteps += stampStep;
                m_pictureIdSteps += idStep;
            }
        }
        advanceSpans(m_picturesSpanMs, frame.m_capStamp, isSpanned);
        m_lastPicture = {.m_id = frame.m_idx,
                         .m_stamp = frame.m_capStamp,
                         .m_spanMs = m_picturesSpanMs.value_or(0)};
        add(m_video, payload.m_nalUnits, frame.m_capStamp, payload.m_ptsOffset, isKeyFrame);
        ++m_pictureCount;
        if (m_captureClock == CaptureClock::kShared) {
            ++m_pictureDelayCounts[static_cast<vx::i32>(Host::tickCount() - frame.m_capStamp)];
        }
    }

    // The coded frame serves as its own picture, and comes back when it is due to be shown.
    frame.m_decodeIdx = m_pictureCount;
    return pictures.append(frame);
}

void Recorder::decode(const vx::AVFrameArray& coded, vx::AVFrameArray& /*decoded*/) {
    const std::lock_guard lock(m_lock);
    for (const vx::AVFrame& frame : coded) {
        const auto aac =
            vx::standin::parseAacFrame(frame.m_codecType, {frame.m_data, frame.m_dataLen});
        if (aac.m_raw.empty()) {
            continue;
        }
        if (!m_audio && !m_headerWritten) {
            m_audio = addTrack(aac.audioSpecificConfig());
            m_audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            m_audio->codecpar->codec_id = AV_CODEC_ID_AAC;
            m_audio->codecpar->sample_rate = static_cast<int>(aac.m_sampleRate);
            av_channel_layout_default(&m_audio->codecpar->ch_layout,
                                      static_cast<int>(aac.m_channels));
        }
        if (m_audio) {
            if (aac.m_sampleRate != 0) {
                m_soundFrameMs = kSamplesPerAacFrame * 1000.0 / aac.m_sampleRate;
            }
            bool isSpanned = false;
            if (m_lastSound) {
                const vx::u32 idStep = frame.m_idx - m_lastSound->m_id;
                const vx::u32 stampStep = frame.m_capStamp - m_lastSound->m_stamp;
                m_soundsMissed += soundsMissedBetween(idStep, stampStep, m_soundFrameMs);
                isSpanned =
                    idStep <= kMostSoundIdStep && isSameSpan(idStep, stampStep, m_soundFrameMs);
                leaveOutPause(m_soundsSpanMs, *m_lastSound, frame.m_idx, frame.m_capStamp,
                              m_soundFrameMs);
            }
            advanceSpans(m_soundsSpanMs, frame.m_capStamp, isSpanned);
            m_lastSound = {.m_id = frame.m_idx,
                           .m_stamp = frame.m_capStamp,
                           .m_spanMs = m_soundsSpanMs.value_or(0)};
            add(m_audio, aac.m_raw, frame.m_capStamp, 0, true);
            ++m_soundCount;
        }
    }
}

void Recorder::advanceSpans(std::optional<vx::u32>& kindSpanMs, vx::u32 dts, bool isSpannedByIds) {
    const vx::i32 step = m_latestStamp ? static_cast<vx::i32>(dts - *m_latestStamp) : 0;
    if (step > 0 && (step <= kLongestGapMs || isSpannedByIds)) {
        for (std::optional<vx::u32>* span : {&m_picturesSpanMs, &m_soundsSpanMs}) {
            if (*span) {
                **span += static_cast<vx::u32>(step);
            }
        }
    }
    if (!kindSpanMs) {
        // From the kind's first frame, which may come after the other kind's later ones.
        kindSpanMs = step < 0 && step >= -kMostBehindLatestMs ? static_cast<vx::u32>(-step) : 0;
    }
    // A step back beyond that is another numbering, which the run goes on from.
    if (!m_latestStamp || step > 0 || step < -kMostBehindLatestMs) {
        m_latestStamp = dts;
    }
}

void Recorder::leaveOutPause(std::optional<vx::u32>& kindSpanMs, const FrameMark& last, vx::u32 id,
                             vx::u32 stamp, double frameMs) {
    const vx::u32 idStep = id - last.m_id;
    const auto stampStepMs = static_cast<vx::i32>(stamp - last.m_stamp);
    if (!kindSpanMs || frameMs <= 0 || idStep == 0 || idStep > kMostSoundIdStep ||
        stampStepMs <= 0 || isSameSpan(idStep, static_cast<vx::u32>(stampStepMs), frameMs) ||
        stampStepMs < idStep * frameMs) {
        return;
    }
    const auto ranMs = static_cast<vx::u32>(idStep * frameMs);
    *kindSpanMs = std::min(*kindSpanMs, last.m_spanMs + ranMs);
}

AVStream* Recorder::addTrack(std::span<const vx::u8> config) {
    AVStream* track = avformat_new_stream(m_format, nullptr);
    track->codecpar->extradata =
        static_cast<vx::u8*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    track->codecpar->extradata_size = static_cast<int>(config.size());
    std::ranges::copy(config, track->codecpar->extradata);
    return track;
}

void Recorder::add(AVStream* track, std::span<const vx::u8> bytes, vx::u32 dts, vx::i32 ptsOffset,
                   bool isKeyFrame) {
    m_lastFrameTime = std::chrono::steady_clock::now();
    if (m_pictureCount + m_soundCount == 0) {
        m_firstDts = dts;
    }
    const auto lagMs = static_cast<vx::i32>(Host::tickCount() - dts);
    m_leastLagMs = std::min(m_leastLagMs.value_or(lagMs), lagMs);
    m_reach.m_behindMs = static_cast<vx::u32>(lagMs - *m_leastLagMs);
    if (const auto sinceFirstMs = static_cast<vx::i32>(dts - m_firstDts); sinceFirstMs > 0) {
        m_reach.m_playedMs = std::max(m_reach.m_playedMs, static_cast<vx::u32>(sinceFirstMs));
    }
    const std::int64_t dtsMs =
        onLine(track == m_video ? m_videoLine : m_audioLine,
               kLeadInMs + static_cast<vx::i32>(dts - m_firstDts), ptsOffset);
    m_waiting.push_back(
        {track, {bytes.begin(), bytes.end()}, dtsMs, dtsMs + ptsOffset, isKeyFrame});
    if (m_headerWritten || (m_video && m_audio) || m_waiting.size() > kMaxWaitingFrames) {
        writeWaiting();
    }
}

std::int64_t Recorder::onLine(TrackLine& line, std::int64_t dtsMs, vx::i32 ptsOffset) {
    if (line.m_lastDtsMs) {
        const std::int64_t stepMs = dtsMs - *line.m_lastDtsMs;
        if (stepMs < 0) {
            // After every frame shown so far, by the step of the frames before.
            line.m_shiftMs = line.m_latestPtsMs + line.m_lastStepMs - dtsMs;
            ++m_stepsBack;
        } else {
            line.m_lastStepMs = stepMs;
        }
    }
    line.m_lastDtsMs = dtsMs;
    line.m_latestPtsMs = std::max(line.m_latestPtsMs, dtsMs + ptsOffset + line.m_shiftMs);
    return dtsMs + line.m_shiftMs;
}

void Recorder::writeWaiting() {
    if (!std::exchange(m_headerWritten, true)) {
        m_status = avformat_write_header(m_format, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    for (Frame& frame : m_waiting) {
        packet->stream_index = frame.m_track->index;
        packet->data = frame.m_bytes.data();
        packet->size = static_cast<int>(frame.m_bytes.size());
        packet->dts = frame.m_dtsMs;
        packet->pts = frame.m_ptsMs;
        packet->flags = frame.m_isKeyFrame ? AV_PKT_FLAG_KEY : 0;
        if (m_status >= 0) {
            m_status = av_interleaved_write_frame(m_format, packet);
        }
    }
    av_packet_free(&packet);
    m_waiting.clear();
}

void Recorder::finish() {
    if (m_pictureCount + m_soundCount == 0) {
        throw std::runtime_error("nothing was played");
    }
    writeWaiting();
    check(m_status < 0 ? m_status : av_write_trailer(m_format), "cannot write " + m_path);
    m_isComplete = true;
    std::printf("played %u pictures and %u frames of sound", m_pictureCount, m_soundCount);
    if (m_captureClock == CaptureClock::kForeign) {
        std::printf(", %.1f s behind live at the end", m_reach.m_behindMs / 1000.0);
    }
    std::printf("\n");
    if (m_stepsBack != 0) {
        std::printf("the stamps of a track stepped back %u times; the file goes on from there\n",
                    m_stepsBack);
    }
    printPictureDelays();
}

void Recorder::finishWhatPlayed() noexcept {
    if (!hasPlayed()) {
        return;
    }
    try {
        finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vxhost: %s\n", error.what());
    }
}

void Recorder::printPictureDelays() {
    if (m_pictureDelayCounts.empty()) {
        return;
    }
    std::uint64_t pictures = 0;
    for (const auto& [delayMs, count] : m_pictureDelayCounts) {
        pictures += count;
    }
    // The delay of the picture at that share of all, in the order of their delays.
    const auto at = [&](double share) {
        const auto index = static_cast<std::uint64_t>(share * static_cast<double>(pictures - 1));
        std::uint64_t passed = 0;
        for (const auto& [delayMs, count] : m_pictureDelayCounts) {
            passed += count;
            if (passed > index) {
                return delayMs;
            }
        }
        return m_pictureDelayCounts.rbegin()->first;
    };
    std::printf(
        "picture delay from capture to decoder: min %d, 1st percentile %d, median %d, "
        "99th percentile %d, max %d ms\n",
        m_pictureDelayCounts.begin()->first, at(0.01), at(0.5), at(0.99),
        m_pictureDelayCounts.rbegin()->first);
}

void waitWhilePlaying(const Options& options, const std::function<bool()>& hasEnded) {
    const auto end = std::chrono::steady_clock::now() + options.m_seconds * 1s;
    while (!hasEnded() && !isInterrupted() &&
           (options.m_seconds == 0 || std::chrono::steady_clock::now() < end)) {
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace vxhost
