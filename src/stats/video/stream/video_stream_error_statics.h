#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Collects the kinds of trouble that one stream had in a report period, and logs each once.
/// Any thread may call.
class VideoStreamErrorStatics {
public:
    enum Flag : u32 {
        kNoVideo = 0x1,
        kFrameLossRateBig = 0x40,
        kFrameDiscardRateBig = 0x80,
        kRenderDiscardRateBig = 0x100,
        kNoRenderLong = 0x200,
        kAvNotSync = 0x800,
        kBadQualityBig = 0x8000,
        kResendCountBig = 0x10000,
        kFrameToPendingLate = 0x20000,
    };

    VideoStreamErrorStatics(u32 appId, u64 streamId) : m_appId(appId), m_streamId(streamId) {}

    void checkNoVideo(u32 reason);
    /// The rates are in hundredths of a percent.
    void checkFrameLossRate(u32 rate);
    void checkFrameDiscardRate(u32 rate);
    void checkRenderDiscardRate(u32 rate);
    void checkNoRenderLong(u32 stallMs);
    void checkAvSync(i32 offsetMs);
    void checkBadQuality(u32 badFrames);
    void checkResendCount(u32 resends);
    void checkFrameToPendingLate(u32 frameId, u32 recvStamp, u32 pendingStamp, u32 playStamp);

    u32 getErrorFlags() const { return m_flags; }
    void reportErrors() const;
    void clearErrors() { m_flags = 0; }

private:
    /// True when the flag was not yet set in this period.
    bool raise(Flag flag) { return (m_flags.fetch_or(flag) & flag) == 0; }
    void check(Flag flag, const char* text, u32 value, u32 limit);

    const u32 m_appId;
    const u64 m_streamId;
    std::atomic<u32> m_flags = 0;
};

}  // namespace VXMediaTrans
