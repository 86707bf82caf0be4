#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host.h"
#include "recorder.h"

namespace vxhost {

/// What of each watched stream played and what did not, as the module counts it: the pictures
/// that went to the decoder against those whose packets never all came in time or that were
/// dropped to keep up, which the module tells every 2 s once the stream's first key frame has
/// played, and the frames of sound played against those whose ids the module never handed to the
/// decoder, as the recorder counts them. The module's threads add to it and the watch's thread
/// reads it; its lock guards the pictures' counts.
class PlayedShare {
public:
    /// The share that a watch must at least have played of the stream that came, or it fails:
    /// one picture and one frame of sound in ten. A watch that outlasts a long silence of its
    /// path, or a path that thins the stream, plays more than that and succeeds.
    static constexpr std::uint32_t kLeastPicturesPercent = 10;
    static constexpr std::uint32_t kLeastSoundsPercent = 10;

    /// Takes the module's figures from `event`, when it has any.
    void onEvent(vx::TransMessage* event);

    /// One line for a stream that has played or whose figures the module has told: what share its
    /// path carried and what did not play. `name` is how the line names the stream, or empty for a
    /// watch of one.
    std::optional<std::string> line(vx::u64 streamId, const std::string& name,
                                    const Recorder& recorder) const;

    /// Empty when the stream played at least the least share; otherwise the failure to report.
    std::string failure(vx::u64 streamId, const std::string& name, const Recorder& recorder) const;

private:
    struct Counts {
        std::uint32_t m_played = 0;
        std::uint32_t m_notPlayed = 0;
        std::uint32_t all() const { return m_played + m_notPlayed; }
        std::uint32_t playedPercent() const;
    };
    struct Stream {
        Counts m_pictures;
        Counts m_sounds;
    };

    std::optional<Stream> streamOf(vx::u64 streamId, const Recorder& recorder) const;

    mutable std::mutex m_lock;
    std::map<vx::u64, std::uint32_t> m_picturesNotPlayed;  ///< By stream id.
};

}  // namespace vxhost
