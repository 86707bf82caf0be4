#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host.h"
#include "recorder.h"

namespace vxhost {

/// What of each watched stream played and what did not, as the module and the stream's own stamps
/// count it: the pictures that went to the decoder against those whose packets never all came in
/// time or that were dropped to keep up, which the module tells every 2 s once the stream's first
/// key frame has played, and the frames of sound played against those whose ids the module never
/// handed to the decoder, as the recorder counts them. Where the stream's stamps, of the sound or
/// of the pictures, show it to have run longer than the frames of a kind that came fill, as when a
/// path carries the sound and next to none of the pictures, the frames of that time count as not
/// played too; and so do those of the time since the last frame that came, while the stream's
/// presenter is on, or was when the watch ended, as when the path carries nothing more. The
/// module's threads add to it and the watch's thread reads it; its lock guards the module's counts
/// and the watch's end.
class PlayedShare {
public:
    /// The share that a watch must at least have played of the stream that came, or it fails:
    /// one picture and one frame of sound in ten. A watch that outlasts a long silence of its
    /// path, or a path that thins the stream, plays more than that and succeeds.
    static constexpr std::uint32_t kLeastPicturesPercent = 10;
    static constexpr std::uint32_t kLeastSoundsPercent = 10;

    /// Takes the module's figures from `event`, when it has any.
    void onEvent(vx::TransMessage* event);

    /// The presenter of a stream has stopped: when frames were still coming then, and the play
    /// was well behind the stream, what was still on its way never comes, and the last line says
    /// by how much the play was behind.
    void onStopped(vx::u64 streamId, const Recorder& recorder);

    /// The watch has ended while the presenter of the stream had not stopped: the stream ran on
    /// from its last frame that came until then, and the last line counts that time as not played.
    void onWatchEnded(vx::u64 streamId);

    /// The least by which the play must be behind the stream for a line to say so: more than a
    /// path's jitter and the resends of a loss.
    static constexpr std::uint32_t kTellBehindMs = 1000;
    /// The least time since the last frame that came, while the stream is on, that counts as the
    /// stream's time that did not play: more than a path's jitter and the resends of a loss, and
    /// than the half second by which a viewer's last frame comes before its presenter's stop.
    static constexpr std::uint32_t kLeastQuietMs = 1000;
    /// A presenter that stops waits out its viewers' buffer and half a second more, so a viewer
    /// that played out what came has been quiet at least about that long when the stop comes: one
    /// to which a frame came later was still being sent to.
    static constexpr std::chrono::milliseconds kStillComing{250};
    /// The least by which the play must have been behind the stream at such a stop for what was on
    /// its way to be more than what the presenter's half a second of waiting covers.
    static constexpr std::uint32_t kCutBehindMs = 2000;

    /// One line for a stream that has played or whose figures the module has told: what share its
    /// path carried and what did not play, and how far the play is behind the stream where that is
    /// more than a path's jitter and the stream `isPlaying` or was when the watch ended, or was
    /// when its presenter stopped.
    /// `name` is how the line names the stream, or empty for a watch of one.
    std::optional<std::string> line(vx::u64 streamId, const std::string& name,
                                    const Recorder& recorder, bool isPlaying) const;

    /// Empty when the stream played at least the least share; otherwise the failure to report.
    /// Once the watch has ended.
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
        std::uint32_t m_behindMs = 0;  ///< Of the play, now or at a presenter's stop.
        bool m_wasCut = false;         ///< The presenter stopped while frames were coming.
        /// How long the stream has run on since its last frame that came, while it is on.
        std::optional<std::uint32_t> m_quietMs = std::nullopt;
    };
    struct Told {
        std::uint32_t m_picturesNotPlayed = 0;
        std::uint32_t m_frameRate = 0;    ///< Of the pictures, as the module measures it.
        std::uint32_t m_cutBehindMs = 0;  ///< The most by which the play was behind at a stop.
    };

    std::optional<Stream> streamOf(vx::u64 streamId, const Recorder& recorder,
                                   bool isPlaying) const;

    mutable std::mutex m_lock;
    std::map<vx::u64, Told> m_told;  ///< By stream id.
    /// The watch's end, by the ids of the streams whose presenters were on then.
    std::map<vx::u64, std::chrono::steady_clock::time_point> m_endedOnAt;
};

}  // namespace vxhost
