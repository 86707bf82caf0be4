#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "audio/downlink/receive/audio_track_switcher.h"
#include "cdn/flv/flv_tag_reader.h"
#include "foundation/aac.h"
#include "foundation/host_buffer.h"
#include "foundation/thread/timer_handler.h"

namespace VXMediaTrans {

class FlvReceiver;
class FlvRecvStatics;

/// The capture stamps of one track of a pull, as handed on. A zero stamp follows the last by 1 ms,
/// and a stamp behind the last follows it by 10 ms. The source's later stamps move with that one,
/// so that a source that steps back, as a looped file or a restarted encoder does, goes on from
/// there at its own pace.
class FlvTrackStamps {
public:
    enum class Fix { kNone, kZero, kBehind };

    struct Followed {
        u32 m_stamp = 0;
        Fix m_fix = Fix::kNone;
    };

    /// What to hand on for the source's next stamp.
    Followed follow(u32 stamp);
    /// The last stamp handed on; 0 before the first.
    u32 last() const { return m_last; }

private:
    u32 m_last = 0;
    u32 m_shift = 0;  ///< Added to the source's stamps since they last stepped back.
};

/// When each tag of a pull is due, by its stamp: a stream plays at the pace its stamps give however
/// fast it comes, since what plays out is timed by when it is handed on. The first tag is due at
/// once; a tag that comes after its time is due at once too, and the pace goes on from it, so a
/// slow path adds no delay of its own. Stamps that step back or leap by more than a few seconds,
/// as a looped file or a restarted encoder gives, go on from the time of the tag before.
class FlvPace {
public:
    /// The time at which the tag of `stamp`, which came at `now`, is due.
    u32 schedule(u32 stamp, u32 now);
    /// How far the tags' coming has fallen behind the pace of the first one, in ms.
    u32 behindMs() const { return m_behindMs; }

private:
    static constexpr u32 kMaxStampStepMs = 5000;

    bool m_started = false;
    u32 m_anchorStamp = 0;
    u32 m_anchorAt = 0;
    u32 m_lastStamp = 0;
    u32 m_lastDue = 0;
    u32 m_behindMs = 0;
};

/// Turns the body of an FLV pull into video frames and audio packets, mends stamps that are zero or
/// run backwards, and marks the first seconds as the quick start. Sound and pictures that come
/// ahead of their pace are held, in order, and handed on when due (`FlvPace`). Used on the
/// transport thread, whose timers also hand the held tags on.
class FlvStreamHandler final : public IAudioTrackSource {
public:
    FlvStreamHandler(FlvReceiver& receiver, FlvRecvStatics& statics);
    ~FlvStreamHandler();

    /// Bytes of the body that were received at `now`.
    void appendData(std::string_view bytes, u32 now);
    /// For a new connection.
    void reset();
    void setNeedAlign(bool needAlign);
    /// The bytes of a tag, or of the file header, that has begun and not ended.
    std::size_t heldBytes() const { return m_stream.m_reader.heldBytes(); }
    /// Whether tags that came ahead of their pace wait to be handed on.
    bool holdsEarlyTags() const { return !m_stream.m_early.empty(); }
    /// Forgets them: the pull has stopped, and plays no more.
    void dropEarlyTags();

    /// True from the first video frame to the first key frame six seconds or more after it.
    bool isFastAccess() const override { return m_stream.m_fastAccess; }
    void onTrackSwitchFailed() override;

private:
    /// A tag that came ahead of its pace, copied.
    struct EarlyTag {
        u8 m_type = 0;
        u32 m_stamp = 0;
        u32 m_dueAt = 0;
        std::string m_whole;
        std::size_t m_dataOffset = 0;
        std::size_t m_dataSize = 0;

        FlvTag view() const;
    };

    /// All that belongs to one connection.
    struct Stream {
        FlvTagReader m_reader;
        std::string m_videoConfig;
        std::optional<AacConfig> m_audioConfig;
        u32 m_videoSeq = 1;
        FlvTrackStamps m_videoStamps;
        FlvTrackStamps m_audioStamps;
        u32 m_fastAccessStart = 0;
        bool m_fastAccess = false;
        bool m_codecLogged = false;
        bool m_firstFrameLogged = false;
        bool m_soundLeftOut = false;
        FlvPace m_pace;
        std::deque<EarlyTag> m_early;
        std::size_t m_earlyBytes = 0;
    };

    enum class Media { kAudio, kVideo };

    /// Beyond so many bytes held, the oldest is handed on before its time.
    static constexpr std::size_t kMaxEarlyBytes = 64 * 1024 * 1024;
    static constexpr u32 kEarlyCheckMs = 20;

    void takeTag(const FlvTag& tag, u32 now);
    void holdTag(const FlvTag& tag, u32 dueAt);
    void handOnDueTags();
    void handleTag(const FlvTag& tag, u32 now);
    void handleVideoTag(const FlvTag& tag, u32 now);
    void handleVideoFrame(const FlvTag& tag, bool isKeyFrame, u8 codecId, u32 now);
    HostBuffer makeVideoPayload(const FlvTag& tag, bool isKeyFrame) const;
    void outputVideoFrame(HostBuffer payload, bool isKeyFrame, i32 codec, u32 now);
    bool checkVideoFastAccess(bool isKeyFrame, u32 capStamp);

    void handleAudioTag(const FlvTag& tag);
    void parseAudioSpecificConfig(const FlvTag& tag, std::string_view config);
    u32 audioCodecType() const;
    HostBuffer makeAudioPayload(u32 codec, std::string_view rawFrame) const;
    void outputAudioFrame(u32 stamp, std::string_view rawFrame);

    void handleScriptTag(const FlvTag& tag);
    void reportDtaFormScriptData(const FlvTag& tag);

    u32 correctCapStamp(Media media, u32 stamp);

    FlvReceiver& m_receiver;
    FlvRecvStatics& m_statics;
    const u64 m_streamId;
    Stream m_stream;
    MemberTimerHandler m_earlyTimer;
};

}  // namespace VXMediaTrans
