#pragma once

#include "video/uplink/rate/bitrate_controller.h"
#include "video/uplink/rate/loss_band_width_estimator.h"
#include "video/uplink/rate/loss_bitrate_controller.h"
#include "video/uplink/rate/path_send_limit.h"
#include "video/uplink/rate/video_bitrate_adjuster.h"

namespace VXMediaTrans {

/// Gathers what one publisher learns of the network, and each second lets one strategy, chosen by
/// the proxy's configuration, change the encoder's bitrate. Used on the transport thread, except
/// where an operation says otherwise.
class UpFlowCtrlManager final : private NetworkChangeObserver {
public:
    /// Asks the target for its configuration only; the rest of it may still be under construction.
    explicit UpFlowCtrlManager(IRateControlTarget& target);

    void initCapAtMax();
    void onFlowCtrlChange(bool enable);
    void setBitrateRange(u32 min, u32 max, u32 current);
    void onPublishStatusChange();
    void setLinkRtt(u32 rttMs) { m_lossBitrateController.setLinkRtt(rttMs); }

    /// The figures of an acknowledgement; the loss rate is in 1/10000.
    void onStreamDataAckBw(u32 serverKbps, u32 serverLossRate, u32 rttMs, u32 now, u32 linkId);
    void onBitrateCycle(u32 now);
    /// Once a second while publishing: the send limit of a narrow path grows or lets go.
    void onPathSecond(u32 now);
    /// Notices that a spell of heavy loss has ended. Nothing calls it.
    void checkNetworkRecover(u32 now);

    // Also on the media-task thread.
    void onFirstFrame(u32 now);
    void onPacketSent(bool isResend) { m_lossBitrateController.onPacketSent(isResend); }
    /// A packet has gone unacknowledged for too long.
    void resetBitrateControl();

    /// In kbit/s; 0 until the server has given a figure.
    u32 getBandwidth() const { return m_bandwidthKbps; }
    LossBitrateController& getLossBitrateController() { return m_lossBitrateController; }
    VideoBitrateAdjuster& getBitrateAdjuster() { return m_bitrateAdjuster; }
    const VideoBitrateAdjuster& getBitrateAdjuster() const { return m_bitrateAdjuster; }
    LossBandWidthEstimator& getLossBandWidthEstimator() { return m_lossBandWidthEstimator; }
    /// Also read on the media-task thread.
    PathSendLimit& getPathSendLimit() { return m_pathSendLimit; }
    const PathSendLimit& getPathSendLimit() const { return m_pathSendLimit; }

private:
    void OnNetworkChanged(u32 targetBitrate) override;
    void shareServerBandwidth(u32 linkId, u32 now);
    void feedBitrateController(u32 serverLossRate, u32 rttMs, u32 now);

    IRateControlTarget& m_target;
    LossBitrateController m_lossBitrateController;
    VideoBitrateAdjuster m_bitrateAdjuster;
    BitrateController m_bitrateController;
    LossBandWidthEstimator m_lossBandWidthEstimator;
    PathSendLimit m_pathSendLimit;

    u32 m_bandwidthKbps = 0;
    u32 m_recoverLossCount = 0;
    bool m_badNetwork = false;
};

}  // namespace VXMediaTrans
