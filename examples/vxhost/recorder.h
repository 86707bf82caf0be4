#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vxmediatrans/decoders.h>

#include "host.h"

struct AVFormatContext;
struct AVStream;

namespace vxhost {

/// Stands in for a player's two decoders, and writes the coded frames into an FLV file. The
/// module's video and audio decode threads call it at once; one lock guards it all.
class Recorder final : public vx::IHostVideoDecoder, public vx::IHostAudioDecoder {
public:
    /// Whether the capture stamps of the pictures are on this machine's clock. They are for a
    /// presenter on the same machine, and then `finish` sums up how long the pictures took from
    /// their capture to the decoder. A CDN stamps by a clock of its own, which says nothing here.
    enum class CaptureClock { kShared, kForeign };

    /// Throws when the file cannot be made.
    explicit Recorder(const std::string& path, CaptureClock clock = CaptureClock::kShared);
    /// Completes the file as far as it can where `finish` has not, so that what was played stays.
    /// A file that it made and into which nothing was played goes; a path that was there before,
    /// such as a device, stays.
    ~Recorder() override;

    bool decode(vx::AVFrame& frame, vx::AVFrameArray& pictures) override;
    bool wantsMoreFrames() override { return true; }
    void decode(const vx::AVFrameArray& coded, vx::AVFrameArray& decoded) override;

    /// Whether no frame has come for `period`: a stream that has ended has been played out.
    bool hasBeenQuietFor(std::chrono::milliseconds period) { return quietTime() > period; }

    /// How long no frame has come, since the last one or, before any, since the start.
    std::chrono::steady_clock::duration quietTime() const {
        const std::lock_guard lock(m_lock);
        return std::chrono::steady_clock::now() - m_lastFrameTime;
    }

    /// Whether a write has failed, as one to a pipe whose reader has gone: nothing more that
    /// plays can be kept.
    bool hasFailed() {
        const std::lock_guard lock(m_lock);
        return m_status < 0;
    }

    bool hasPlayed() const {
        const std::lock_guard lock(m_lock);
        return m_pictureCount + m_soundCount > 0;
    }

    /// The pictures and the frames of sound played, and the frames of sound that the module
    /// numbered but never handed over: lost on the way, given up or dropped to keep up. A new
    /// session of the presenter numbers its frames anew, and one that starts again numbers on from
    /// a gap, so a step of the ids that the stamps do not step as well begins the count afresh.
    ///
    /// And how much of the stream its own stamps show to have run by what came: the time from its
    /// first picture, and from its first frame of sound, to the latest stamp of either, over the
    /// steps that are the stream's own (short ones, and those that a kind's ids span as its stamps
    /// do), with the pictures' interval as their ids and stamps give it and the sound's frame. A
    /// picture or a frame of sound of that time that never came, not even in part, is one that the
    /// module never heard of.
    struct Played {
        vx::u32 m_pictures = 0;
        vx::u32 m_sounds = 0;
        vx::u32 m_soundsMissed = 0;
        vx::u32 m_picturesSpanMs = 0;
        vx::u32 m_soundsSpanMs = 0;
        double m_pictureIntervalMs = 0;  ///< 0 until two pictures have shown it.
        double m_soundFrameMs = 0;
    };
    Played played() const {
        const std::lock_guard lock(m_lock);
        return {.m_pictures = m_pictureCount,
                .m_sounds = m_soundCount,
                .m_soundsMissed = m_soundsMissed,
                .m_picturesSpanMs = m_picturesSpanMs.value_or(0),
                .m_soundsSpanMs = m_soundsSpanMs.value_or(0),
                .m_pictureIntervalMs = pictureIntervalMs(),
                .m_soundFrameMs = m_soundFrameMs};
    }

    /// The stream's presenter has stopped or come back: the step of the stamps to its next frame is
    /// a pause, none of the stream's time, whatever the ids do.
    void breakRun() {
        const std::lock_guard lock(m_lock);
        m_latestStamp.reset();
    }

    /// How much of a stream on a foreign clock has played, and how far its play has fallen
    /// behind the stream's own pace: the time from a frame's stamp to its play, less the least
    /// that any frame has taken, so what the start and the buffer took does not count.
    struct Reach {
        vx::u32 m_playedMs = 0;
        vx::u32 m_behindMs = 0;
    };
    Reach reach() const {
        const std::lock_guard lock(m_lock);
        return m_reach;
    }

    /// Completes the file once the module has stopped, and says what is in it and, on a shared
    /// clock, how long the pictures took from their capture to the decoder. Throws when nothing
    /// came or it could not be written.
    void finish();
    /// After a failure, completes the file if anything was played, so that what came before the
    /// failure is kept; a file that nothing reached goes. Never throws.
    void finishWhatPlayed() noexcept;

private:
    struct Frame {
        AVStream* m_track;
        std::vector<vx::u8> m_bytes;
        std::int64_t m_dtsMs;
        std::int64_t m_ptsMs;
        bool m_isKeyFrame;
    };

    /// Where a track's stamps in the file have got to. A stream's stamps may step back, as when
    /// its presenter's do; the file cannot, so the track goes on from where it was.
    struct TrackLine {
        std::optional<std::int64_t> m_lastDtsMs;  ///< As the stream gives it.
        std::int64_t m_lastStepMs = 0;
        std::int64_t m_shiftMs = 0;
        std::int64_t m_latestPtsMs = std::numeric_limits<std::int64_t>::min();  ///< As in the file.
    };

    /// A frame of a kind that played: its id and stamp, and the kind's span then.
    struct FrameMark {
        vx::u32 m_id = 0;
        vx::u32 m_stamp = 0;
        vx::u32 m_spanMs = 0;
    };

    AVStream* addTrack(std::span<const vx::u8> config);
    double pictureIntervalMs() const {
        return m_pictureIdSteps == 0 ? 0
                                     : static_cast<double>(m_pictureStampSteps) /
                                           static_cast<double>(m_pictureIdSteps);
    }
    /// Moves the latest stamp to `dts` of a frame of one kind, and the spans with it where the
    /// step is the stream's own: short, or spanned by the ids of the frame's kind.
    void advanceSpans(std::optional<vx::u32>& kindSpanMs, vx::u32 dts, bool isSpannedByIds);
    /// Where the ids of a kind's frame step over fewer frames than its stamps do since the kind's
    /// `last` frame, the kind paused in the stream while the other went on, as a file's sound
    /// may beside its pictures: the other's steps of that time are none of this kind's run.
    static void leaveOutPause(std::optional<vx::u32>& kindSpanMs, const FrameMark& last, vx::u32 id,
                              vx::u32 stamp, double frameMs);
    /// Where a frame goes in the file's track.
    std::int64_t onLine(TrackLine& line, std::int64_t dtsMs, vx::i32 ptsOffset);
    void add(AVStream* track, std::span<const vx::u8> bytes, vx::u32 dts, vx::i32 ptsOffset,
             bool isKeyFrame);
    void writeWaiting();
    void printPictureDelays();

    const std::string m_path;
    const CaptureClock m_captureClock;
    mutable std::mutex m_lock;
    AVFormatContext* m_format = nullptr;
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    std::chrono::steady_clock::time_point m_lastFrameTime = std::chrono::steady_clock::now();
    vx::u32 m_pictureCount = 0;
    vx::u32 m_soundCount = 0;
    std::optional<FrameMark> m_lastSound;
    vx::u32 m_soundsMissed = 0;
    double m_soundFrameMs = 0;
    std::optional<FrameMark> m_lastPicture;
    /// The sums of the steps between pictures that came one after the other, of stamps and of ids.
    std::uint64_t m_pictureStampSteps = 0;
    std::uint64_t m_pictureIdSteps = 0;
    std::optional<vx::u32> m_latestStamp;  ///< Of any frame, of the run that is on.
    std::optional<vx::u32> m_picturesSpanMs;
    std::optional<vx::u32> m_soundsSpanMs;
    /// The pictures by their decoder input time less capture stamp, in ms: a count for each delay,
    /// as a watch may last for hours. Presenter and viewer on one machine share the clock.
    std::map<vx::i32, vx::u32> m_pictureDelayCounts;
    std::optional<vx::i32> m_leastLagMs;  ///< Of play time less stamp, over the frames.
    Reach m_reach;

    /// The header names the tracks, so frames wait until both have begun, or one seems missing.
    std::vector<Frame> m_waiting;
    bool m_headerWritten = false;
    vx::u32 m_firstDts = 0;
    TrackLine m_videoLine;
    TrackLine m_audioLine;
    vx::u32 m_stepsBack = 0;
    int m_status = 0;  ///< libavformat's first error.
    bool m_isComplete = false;
    bool m_isOwnFile = false;  ///< Nothing was at the path before.
};

/// Waits until `hasEnded`, Ctrl-C or the end of `--seconds`.
void waitWhilePlaying(const Options& options, const std::function<bool()>& hasEnded);

}  // namespace vxhost
