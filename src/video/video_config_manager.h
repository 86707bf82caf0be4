#pragma once

#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "core/state/meta_data.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {

class VideoAppManager;
struct PVideoConfig;

/// How the app's video reaches it.
struct LinkMode {
    static constexpr u32 kNotSet = 0;
    static constexpr u32 kProxy = 1;
    static constexpr u32 kCdn = 2;
};

/// The range within which a publisher's code rate is steered and where it starts, in bit/s.
struct CodeRateRange {
    u32 m_min = 0;
    u32 m_max = 0;
    u32 m_current = 0;
};

/// Owns the configuration that the video proxy pushes, applies it to the publishers, and keeps the
/// app's small states: fast access (the quick start of viewing), P2P or server subscription, and
/// the link mode.
///
/// Changed on the transport thread; the getters may be called from any thread.
class VideoConfigManager {
public:
    enum class P2pState : u8 { kServer = 1, kP2p = 2 };

    explicit VideoConfigManager(VideoAppManager& owner);

    VideoProxyConfig& getProxyConfig() { return m_proxyConfig; }
    const VideoProxyConfig& getProxyConfig() const { return m_proxyConfig; }

    /// Replaces the configuration and re-applies it to every publisher. An empty one is ignored.
    void onVideoConfig(const PVideoConfig& message);
    /// Takes the encoder settings of the first map that is marked as enabled.
    void onVideoEncodeConfig(const std::vector<std::map<u8, u32>>& configs);
    /// Forgets the link mode and the configuration.
    void reset();
    void onTimer(u32 tick, u32 now);

    /// Joins the proxy's lower limit, the host's range and the rate that the publisher began with.
    CodeRateRange getCodeControlVals(u32 publishBit) const;
    /// The configured code rate within the host's maximum.
    u32 getCodeRate() const;
    bool isFastPlayHQMode() const;
    /// Neither of these two modes exists in this client.
    bool isNewBroadcastGroup() const { return false; }
    bool isMobP2PDataFlow() const { return false; }
    /// No configuration lets a presenter trade its proxy for a VIP proxy.
    bool isVipRefetchEnabled() const { return false; }

    /// Takes a LinkMode. A change reaches the publishers and the host.
    void setNonMergeLinkMode(u32 mode);
    u32 getNonMergeLinkMode() const { return m_nonMergeLinkMode; }
    bool isNonMergeLinkMode2() const { return m_nonMergeLinkMode == LinkMode::kCdn; }

    /// Starts fast access anew, subscribed to the server.
    void resetFastAccess();
    /// Ends fast access once every watched stream is through it.
    void finishFastAccess();
    /// Fast access ends by force 10 s after this time; 0 means never.
    void setFastAccessStartTime(u32 timeMs) { m_fastAccessStartTime = timeMs; }
    bool isFastAccess() const { return m_fastAccess; }

    void setP2pState(P2pState state) { m_p2pState = state; }
    P2pState getP2pState() const { return m_p2pState; }
    void setServerSubscribeCycle(bool on) { m_serverSubscribeCycle = on; }

    /// Passes on the meta data of a stream status. The publisher is a stream id's upper half.
    void onStreamStatusMetaData(const std::map<u64, MetaData>& metaDataByStream,
                                const std::set<u64>& newStreamIds);
    /// Passes on the meta data of a stream that has just been announced.
    void onNotifyMetaData(u64 uid, u64 streamId, const MetaData& metaData);

private:
    void logVideoConfig(const VideoProxyConfig::ConfigMap& configs) const;
    void checkFastAccessTimeout(u32 now);
    void logP2pStatus() const;
    const char* whyNotP2p() const;
    void logSwitchParams() const;

    VideoAppManager& m_owner;
    VideoProxyConfig m_proxyConfig;
    std::atomic<u32> m_fastAccessStartTime = 0;
    std::atomic<u32> m_nonMergeLinkMode = LinkMode::kNotSet;
    std::atomic<P2pState> m_p2pState = P2pState::kServer;
    std::atomic<bool> m_fastAccess = true;
    std::atomic<bool> m_serverSubscribeCycle = false;
};

}  // namespace VXMediaTrans
