#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "foundation/stats/exp_filter.h"
#include "video/uplink/rate/nack_fec_method.h"

namespace VXMediaTrans {

/// Decides once a second how much FEC a published video gets, by the worst loss of the last ten
/// seconds. The transport thread updates it and the media-task thread tells it of frames, each
/// under its lock.
class LossProtectionLogic {
public:
    struct Network {
        u32 m_bandwidth = 0;  ///< In bit/s.
        u32 m_rttMs = 0;      ///< 0 keeps the last.
        double m_loss = 0;    ///< From 0 to 1.

        friend bool operator==(const Network&, const Network&) = default;
    };

    void setCodecSize(u32 width, u32 height);
    void updatePacketsPerFrame(u32 packets, u32 now);
    void updatePacketsPerFrameKey(u32 packets, u32 now);

    /// Nothing when the network is as it was last time.
    std::optional<Protection> update(const Network& network, u32 frameRate, u32 now);

private:
    struct PacketsFilter {
        static constexpr float kWeightPerMs = 0.9999F;

        void apply(u32 packets, u32 now);

        ExpFilter m_filter{kWeightPerMs};
        u32 m_lastUpdate = 0;
    };

    struct LossSecond {
        u8 m_maxLoss;
        u32 m_time;
    };

    u8 filteredLoss(u8 loss, u32 now);

    std::mutex m_lock;
    ProtectionParameters m_parameters;
    Network m_lastNetwork;
    PacketsFilter m_deltaPackets;
    PacketsFilter m_keyPackets;
    std::deque<LossSecond> m_lossHistory;  ///< Newest first.
    u8 m_shortMaxLoss = 0;                 ///< Since the newest entry.
};

}  // namespace VXMediaTrans
