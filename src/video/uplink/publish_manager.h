#pragma once

#include <map>
#include <memory>
#include <shared_mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoAppManager;
class VideoPublisher;
struct PResponceUplinkRecvCount4;
struct StreamGroupId;
struct VideoFrameRequest;

/// Owns the app's video publishers, one for each published stream.
///
/// Only the transport thread adds and deletes them, so it reads the map without the lock and may
/// use a publisher freely. Other threads hold the lock for as long as they use one.
class PublishManager {
public:
    explicit PublishManager(VideoAppManager& app);
    ~PublishManager();

    // Any thread
    bool hasPublishing() const;
    /// False when the stream has no publisher.
    bool pushVideoData(VideoFrameRequest& frame);
    void onMediaTaskCycle(u32 now);

    /// Null when the stream has none.
    VideoPublisher* getPublisher(u64 streamId) const;
    /// The publisher of the stream that the user publishes under this key, or null.
    VideoPublisher* getPublisher(const StreamGroupId& groupId) const;
    /// A proxy list has named the stream's group id: creates its publisher, or tells the one it
    /// has.
    void onStreamGroupId(u64 streamId, const StreamGroupId& groupId);
    void deletePublisher(u64 streamId);
    void stopAllPublisher();

    // These reach every publisher.
    void onTimer(u32 tick, u32 now);
    void onUplinkRtt(u32 rttMs, u32 now, u32 linkId);
    void onLinkPingRtt(u32 rttMs);
    /// A proxy link that had logged in was lost.
    void onProxyLinkLost();
    void resendNotifyCurrentStream();
    void onCodeRateControlChange();
    void refreshLossBandwidthEstimators();
    void updateVideoConfig();

    void onResponceUplinkRecvCount(const PResponceUplinkRecvCount4& counts);
    /// Does nothing while no stream is being published.
    void sendNotifyRtmpStream() const;

private:
    using Publishers = std::map<u64, std::unique_ptr<VideoPublisher>>;

    void deleteAllPublisher();
    u32 appId() const;

    VideoAppManager& m_app;
    mutable std::shared_mutex m_lock;
    Publishers m_publishers;
};

}  // namespace VXMediaTrans
