#pragma once

#include <set>

#include "foundation/counters.h"
#include "foundation/stats/value_accumulator.h"
#include "protocol/wire/stream_group_id.h"
#include "stats/video/video_link_window_statics.h"

namespace VXMediaTrans {

class VideoAppManager;
struct PRecvDownlinkSent;
struct PRecvDownlinkSent3;
struct PRecvUplinkLossStatics3;
struct PRecvUplinkStatics;

/// Trades UDP packet counts with the video proxy, works out the loss in each direction, and passes
/// it to the publishers, the watched streams and the host. Transport thread only.
class VideoLinkStatics {
public:
    explicit VideoLinkStatics(VideoAppManager& app) : m_app(app) {}

    void onTimer(u32 now);
    void reset();

    void onRecvUplinkStatics(const PRecvUplinkStatics& message);
    void onRecvUplinkLossStatics3(const PRecvUplinkLossStatics3& message);
    void onRecvDownlinkSent3(const PRecvDownlinkSent3& message);
    void onRecvDownlinkSent(const PRecvDownlinkSent& message);

    /// In hundredths of a percent.
    u32 getDownlinkLossAverage() const { return m_downlinkLoss.average(); }
    void resetDownlinkLossAverage() { m_downlinkLoss.reset(); }
    /// The counts of the latest exchange.
    PacketCounts getUplinkCounts() const { return m_uplink; }
    PacketCounts getDownlinkCounts() const { return m_downlink; }

private:
    static constexpr u32 kLogEvery = 100;

    void checkUplinkNotice(u32 now);
    void notifyUplinkSendCount3(u32 cycleSent) const;
    void notifyUplinkSendCount4();
    void notifyOldUplink(PacketCounts counts) const;
    void notifyStartDownlinkStatics3();
    void onDownlinkStatics(PacketCounts reported);
    std::set<StreamGroupId> presenterGroupIds() const;
    u32 appId() const;

    VideoAppManager& m_app;
    u32 m_lastDownlinkNoticeTime = 0;
    u32 m_lastUplinkNoticeTime = 0;
    u32 m_lastDownlinkPairTime = 0;
    u32 m_noticeNumber = 0;
    PacketCounts m_uplink;
    PacketCounts m_downlink;
    ValueAccumulator m_downlinkLoss;
    EveryNth m_downlinkNoticeLog{kLogEvery};
    EveryNth m_uplinkLossLog{kLogEvery};
};

}  // namespace VXMediaTrans
