#include "played_share.h"

#include <algorithm>
#include <cstdio>

namespace vxhost {
namespace {

std::uint32_t milliseconds(std::chrono::steady_clock::duration duration) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

std::uint32_t PlayedShare::Counts::playedPercent() const {
    return all() == 0 ? 100 : static_cast<std::uint32_t>(std::uint64_t{m_played} * 100 / all());
}

void PlayedShare::onEvent(vx::TransMessage* event) {
    if (const auto* pictures = vx::recordAs<vx::VideoFrameLossEvent>(event)) {
        const std::lock_guard lock(m_lock);
        Told& told = m_told[pictures->m_streamId];
        told.m_picturesNotPlayed += pictures->m_lostCount + pictures->m_discardedCount;
        if (pictures->m_frameRate != 0) {
            told.m_frameRate = pictures->m_frameRate;
        }
    }
}

void PlayedShare::onStopped(vx::u64 streamId, const Recorder& recorder) {
    const auto quiet = recorder.quietTime();
    if (!recorder.hasPlayed() || quiet >= kStillComing) {
        return;
    }
    const std::uint32_t behindMs = recorder.reach().m_behindMs + milliseconds(quiet);
    if (behindMs >= kCutBehindMs) {
        const std::lock_guard lock(m_lock);
        Told& told = m_told[streamId];
        told.m_cutBehindMs = std::max(told.m_cutBehindMs, behindMs);
    }
}

void PlayedShare::onWatchEnded(vx::u64 streamId) {
    const std::lock_guard lock(m_lock);
    m_endedOnAt[streamId] = std::chrono::steady_clock::now();
}

namespace {

/// How far the sound and the pictures of a stream may reach past each other at its ends, as an
/// encoder lays them out.
constexpr double kEndsApartMs = 250;

/// The frames of a kind that the stream's stamps show to have run past those that the counts
/// hold, when more than the two kinds' ends may lie apart.
std::uint32_t unheard(std::uint32_t spanMs, double frameMs, std::uint32_t counted) {
    if (frameMs <= 0 || counted == 0) {
        return 0;
    }
    const auto spanned = static_cast<std::uint32_t>(spanMs / frameMs) + 1;
    return spanned > counted && (spanned - counted) * frameMs > kEndsApartMs ? spanned - counted
                                                                             : 0;
}

/// The frames of a kind of the time since the last frame that came, where that is long enough to
/// count, of a kind that has come.
std::uint32_t unheardSince(std::optional<std::uint32_t> quietMs, double frameMs,
                           std::uint32_t counted) {
    if (!quietMs || *quietMs < PlayedShare::kLeastQuietMs || frameMs <= 0 || counted == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(*quietMs / frameMs);
}

}  // namespace

std::optional<PlayedShare::Stream> PlayedShare::streamOf(vx::u64 streamId, const Recorder& recorder,
                                                         bool isPlaying) const {
    // The recorder's lock is taken apart from this one, so that neither waits on the other.
    const Recorder::Played played = recorder.played();
    const Recorder::Reach reach = recorder.reach();
    const auto quiet = recorder.quietTime();
    const auto now = std::chrono::steady_clock::now();
    Told told;
    std::optional<std::chrono::steady_clock::time_point> endedOnAt;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_told.find(streamId);
        if (found == m_told.end() && played.m_pictures + played.m_sounds == 0) {
            return std::nullopt;
        }
        if (found != m_told.end()) {
            told = found->second;
        }
        if (const auto ended = m_endedOnAt.find(streamId); ended != m_endedOnAt.end()) {
            endedOnAt = ended->second;
        }
    }
    Stream stream{
        .m_pictures = {.m_played = played.m_pictures, .m_notPlayed = told.m_picturesNotPlayed},
        .m_sounds = {.m_played = played.m_sounds, .m_notPlayed = played.m_soundsMissed},
        .m_behindMs = told.m_cutBehindMs != 0 ? told.m_cutBehindMs : reach.m_behindMs,
        .m_wasCut = told.m_cutBehindMs != 0};
    // A stream that is on runs on whether frames come or not: at a watch's end, until then.
    if (endedOnAt) {
        stream.m_quietMs =
            milliseconds(std::max(quiet - (now - *endedOnAt), decltype(quiet)::zero()));
    } else if (isPlaying) {
        stream.m_quietMs = milliseconds(quiet);
    }
    // The pictures' interval as their own ids and stamps give it, else as the module measures it.
    const double pictureIntervalMs = played.m_pictureIntervalMs > 0 ? played.m_pictureIntervalMs
                                     : told.m_frameRate != 0        ? 1000.0 / told.m_frameRate
                                                                    : 0;
    stream.m_pictures.m_notPlayed +=
        unheard(played.m_picturesSpanMs, pictureIntervalMs, stream.m_pictures.all());
    stream.m_sounds.m_notPlayed +=
        unheard(played.m_soundsSpanMs, played.m_soundFrameMs, stream.m_sounds.all());
    stream.m_pictures.m_notPlayed +=
        unheardSince(stream.m_quietMs, pictureIntervalMs, stream.m_pictures.all());
    stream.m_sounds.m_notPlayed +=
        unheardSince(stream.m_quietMs, played.m_soundFrameMs, stream.m_sounds.all());
    return stream;
}

std::optional<std::string> PlayedShare::line(vx::u64 streamId, const std::string& name,
                                             const Recorder& recorder, bool isPlaying) const {
    const std::optional<Stream> counted = streamOf(streamId, recorder, isPlaying);
    if (!counted) {
        return std::nullopt;
    }
    const Stream& stream = *counted;
    // While the stream is on, its pace has gone on since the last frame that came.
    const auto behindNowMs = stream.m_behindMs + stream.m_quietMs.value_or(0);
    const bool isBehind = !stream.m_wasCut && stream.m_quietMs && behindNowMs >= kTellBehindMs;
    const std::string of = name.empty() ? "" : " of " + name;
    char line[300];
    if (stream.m_pictures.m_notPlayed == 0 && stream.m_sounds.m_notPlayed == 0 &&
        !stream.m_wasCut && !isBehind) {
        std::snprintf(line, sizeof(line),
                      "the path carried the whole stream%s: all %u pictures and %u frames of "
                      "sound played",
                      of.c_str(), stream.m_pictures.all(), stream.m_sounds.all());
    } else {
        std::snprintf(line, sizeof(line),
                      "the path carried %u %% of the pictures and %u %% of the sound%s: %u of %u "
                      "pictures and %u of %u frames of sound did not play: they never came whole "
                      "in time, or were dropped to keep up",
                      stream.m_pictures.playedPercent(), stream.m_sounds.playedPercent(),
                      of.c_str(), stream.m_pictures.m_notPlayed, stream.m_pictures.all(),
                      stream.m_sounds.m_notPlayed, stream.m_sounds.all());
    }
    std::string said = line;
    if (stream.m_wasCut) {
        std::snprintf(line, sizeof(line),
                      "; when the presenter stopped, the play was %.1f s behind the stream, and "
                      "what was still on its way never came",
                      stream.m_behindMs / 1000.0);
        said += line;
    } else if (isBehind) {
        std::snprintf(line, sizeof(line), "; the play is %.1f s behind the stream",
                      behindNowMs / 1000.0);
        said += line;
    }
    return said;
}

std::string PlayedShare::failure(vx::u64 streamId, const std::string& name,
                                 const Recorder& recorder) const {
    const std::optional<Stream> counted = streamOf(streamId, recorder, false);
    if (!counted) {
        return {};
    }
    const Stream& stream = *counted;
    if (stream.m_pictures.playedPercent() >= kLeastPicturesPercent &&
        stream.m_sounds.playedPercent() >= kLeastSoundsPercent) {
        return {};
    }
    const std::string of = name.empty() ? "" : " of " + name;
    char line[300];
    std::snprintf(line, sizeof(line),
                  "too little of the stream%s played: only %u of %u pictures and %u of %u frames "
                  "of sound",
                  of.c_str(), stream.m_pictures.m_played, stream.m_pictures.all(),
                  stream.m_sounds.m_played, stream.m_sounds.all());
    return line;
}

}  // namespace vxhost
