#include "played_share.h"

#include <cstdio>

namespace vxhost {

std::uint32_t PlayedShare::Counts::playedPercent() const {
    return all() == 0 ? 100 : static_cast<std::uint32_t>(std::uint64_t{m_played} * 100 / all());
}

void PlayedShare::onEvent(vx::TransMessage* event) {
    if (const auto* pictures = vx::recordAs<vx::VideoFrameLossEvent>(event)) {
        const std::lock_guard lock(m_lock);
        m_picturesNotPlayed[pictures->m_streamId] +=
            pictures->m_lostCount + pictures->m_discardedCount;
    }
}

std::optional<PlayedShare::Stream> PlayedShare::streamOf(vx::u64 streamId,
                                                         const Recorder& recorder) const {
    // The recorder's lock is taken apart from this one, so that neither waits on the other.
    const Recorder::Played played = recorder.played();
    std::uint32_t picturesNotPlayed = 0;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_picturesNotPlayed.find(streamId);
        if (found == m_picturesNotPlayed.end() && played.m_pictures + played.m_sounds == 0) {
            return std::nullopt;
        }
        picturesNotPlayed = found != m_picturesNotPlayed.end() ? found->second : 0;
    }
    return Stream{.m_pictures = {.m_played = played.m_pictures, .m_notPlayed = picturesNotPlayed},
                  .m_sounds = {.m_played = played.m_sounds, .m_notPlayed = played.m_soundsMissed}};
}

std::optional<std::string> PlayedShare::line(vx::u64 streamId, const std::string& name,
                                             const Recorder& recorder) const {
    const std::optional<Stream> counted = streamOf(streamId, recorder);
    if (!counted) {
        return std::nullopt;
    }
    const Stream& stream = *counted;
    const std::string of = name.empty() ? "" : " of " + name;
    char line[300];
    if (stream.m_pictures.m_notPlayed == 0 && stream.m_sounds.m_notPlayed == 0) {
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
    return line;
}

std::string PlayedShare::failure(vx::u64 streamId, const std::string& name,
                                 const Recorder& recorder) const {
    const std::optional<Stream> counted = streamOf(streamId, recorder);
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
