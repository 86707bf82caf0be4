#pragma once

#include <deque>
#include <mutex>
#include <set>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct AVFrame;
struct PlayDelayRecord;

/// Why the viewer saw a bad scene.
enum SceneCode : u32 {
    kSceneGood = 0,
    kSceneIncontinuous = 1,
    kSceneFrameSkipped = 2,
    kSceneLowFrameRate = 3,
    kSceneRecvToShowLong = 4,
    kSceneRecvToPendingLong = 5,
    kScenePendingToDecodeLong = 6,
    kSceneDecodeLong = 7,
    kSceneDecodeToShowLong = 8,
    kSceneSkippedByDiscard = 9,
    kSceneLowRateByDiscard = 10,
    kSceneInRenderQueueLong = 11,
};

struct SceneVerdict {
    SceneCode code = kSceneGood;
    u32 durationMs = 0;  ///< How long the picture stood still, where that is known.
};

/// Judges each shown frame against the one before. A pause that the capture stamps do not explain
/// is blamed on the last stage that became slower; a capture gap with missing ids is a skip; fewer
/// than ten frames a second, with ids missing, is a low frame rate.
///
/// Any thread may call; one lock guards everything.
class SenceQuality {
public:
    void addDiscardedFrameId(u32 frameId);
    /// Forgives the first bad scene within twenty seconds of the stamp.
    void setIgnoreBadQualityStamp(u32 stamp);

protected:
    /// Where a frame counts as shown.
    enum class Point { kPlay, kRender };

    struct Frame {
        u32 id = 0;
        u32 capture = 0;
        u32 received = 0;
        u32 pending = 0;
        u32 toDecoder = 0;
        u32 decoded = 0;
        u32 queued = 0;  ///< For rendering; at the play point the same as `shown`.
        u32 shown = 0;
    };

    SenceQuality(Point point, u32 appId, u64 streamId)
        : m_point(point), m_appId(appId), m_streamId(streamId) {}

    SceneVerdict judge(const Frame& frame);

private:
    struct Shown {
        u32 id;
        u32 stamp;
    };

    // Under the lock
    void record(const Frame& frame);
    void changeIgnoreStamp(u32 stamp);
    bool forgive(const Frame& frame);
    SceneVerdict checkFrameSkipped(const Frame& frame) const;
    SceneVerdict checkFrameIncontinuous(const Frame& frame) const;
    SceneCode blameStage(const Frame& frame) const;
    void logIncontinuous(const Frame& frame) const;
    SceneCode checkLowFrameRate() const;
    u32 countDiscarded(u32 first, u32 end) const;

    bool atRender() const { return m_point == Point::kRender; }
    const char* className() const;
    std::string idsText(const Frame& frame) const;
    std::string deltasText(const Frame& frame) const;
    [[gnu::format(printf, 2, 3)]] void log(const char* format, ...) const;

    const Point m_point;
    const u32 m_appId;
    const u64 m_streamId;
    std::mutex m_lock;
    std::set<u32> m_discardedIds;
    std::deque<Shown> m_recentFrames;  ///< Of the last five seconds, oldest first.
    Frame m_last;
    u32 m_ignoreBadStamp = 0;
};

/// Judges frames as the module hands them to the host.
class VideoSenceQuality final : public SenceQuality {
public:
    VideoSenceQuality(u32 appId, u64 streamId) : SenceQuality(Point::kPlay, appId, streamId) {}

    SceneVerdict check(const AVFrame& frame);
};

/// Judges frames as the host has drawn them.
class RenderSenceQuality final : public SenceQuality {
public:
    RenderSenceQuality(u32 appId, u64 streamId) : SenceQuality(Point::kRender, appId, streamId) {}

    SceneVerdict check(const PlayDelayRecord& record);
};

}  // namespace VXMediaTrans
