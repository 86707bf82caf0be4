#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "foundation/counters.h"

namespace VXMediaTrans {

class VideoAppManager;
struct PSyncSpeakerTime;
struct StreamGroupId;

/// One moment on a participant's own clock and on the proxy's.
struct TimeSyncInfo {
    u32 localTime = 0;   ///< On the proxy's clock, the common base.
    u32 osTime = 0;      ///< On the participant's.
    u32 updateTime = 0;  ///< When we learnt of it, on ours.

    u32 toCommonTime(u32 ownTime) const { return ownTime + localTime - osTime; }
};

/// Maps the clocks of the user and of the publishers onto the proxy's, so that the delay from a
/// capture there to an arrival here can be told. The user's mapping comes from ping answers and is
/// sent on for the streams that the user publishes; the others' are relayed by the proxy.
///
/// Fed on the transport thread and read on any; one lock guards everything.
class ServerTimeSync {
public:
    /// Added to each delay, since the error of the mappings can make a small one negative.
    static constexpr u32 kDelayBiasMs = 1000;

    explicit ServerTimeSync(VideoAppManager& app) : m_app(app) {}

    /// A ping sent at `clientStamp` has been answered with the proxy's two clocks.
    void onProxyTimeSync(u32 serverStamp, u32 clientStamp, u32 serverStampMs, u32 now);
    void onSpeakerSyncTime3(const PSyncSpeakerTime& message);
    void onTimer(u32 tick, u32 now);
    void reset();

    /// From `packetTime` on the speaker's clock until `now`, plus `kDelayBiasMs`. Nothing when one
    /// of the clocks is unknown or the result is absurd.
    std::optional<u32> calcDelay(u64 speakerUid, u32 packetTime, u32 now, bool isAudio);
    std::optional<TimeSyncInfo> getSyncInfo(u64 uid) const;
    /// The same against the proxy's second clock. Only the user's own is known.
    std::optional<TimeSyncInfo> getLowLatencyInfo(u64 uid) const;

private:
    using InfoByUid = std::map<u64, TimeSyncInfo>;

    static constexpr u32 kDelayLogPeriod = 2000;
    static constexpr u32 kErrorLogPeriod = 10240;

    u32 appId() const;
    std::optional<TimeSyncInfo> find(const InfoByUid& infos, u64 uid) const;
    // Under the lock
    bool isTypicalRtt(u32 rttMs) const;
    void expireSyncInfos(u32 tick, u32 now);
    void expireLowLatencyInfos(u32 now);

    void sendNtpToProxy(u32 now);
    void sendSyncTime(const StreamGroupId& groupId, const TimeSyncInfo& own, u32 now);

    VideoAppManager& m_app;
    EveryNth m_delayLog{kDelayLogPeriod};
    EveryNth m_errorLog{kErrorLogPeriod};

    mutable std::mutex m_lock;
    InfoByUid m_syncInfos;
    InfoByUid m_lowLatencyInfos;
    std::deque<u32> m_rtts;  ///< Oldest first.
};

}  // namespace VXMediaTrans
