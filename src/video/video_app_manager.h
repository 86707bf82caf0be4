#pragma once

#include <memory>

#include <vxmediatrans/types.h>

#include "video/downlink/playout/video_delay_board.h"

namespace VXMediaTrans {

class AppIdInfo;
class MetaDataHandler;
class P2PLossCalculator;
class MultiCodeRate;
class ServerTimeSync;
class PublishManager;
class SubscribeManager;
class VideoConfigManager;
class VideoServerRecord;
class VideoStatics;
class VideoTokenManager;
struct NotifyRtmpStreamRequest;
struct StartPublishVideoRequest;

/// The root of the app's video side: builds its components, hands them out, and fans ticks, starts
/// and stops out to them.
///
/// The components live as long as the root and guard themselves, so any thread may use the getters.
/// The operations run on the transport thread, except onMediaTaskCycle() and setAppId().
class VideoAppManager {
public:
    explicit VideoAppManager(u32 appId);
    ~VideoAppManager();

    AppIdInfo& getAppIdInfo() const { return *m_appIdInfo; }
    MetaDataHandler& getMetaDataHandler() const { return *m_metaDataHandler; }
    VideoConfigManager& getVideoConfig() const { return *m_videoConfig; }
    VideoServerRecord& getServerRecord() const { return *m_serverRecord; }
    VideoStatics& getVideoStatics() const { return *m_videoStatics; }
    ServerTimeSync& getServerTimeSync() const { return *m_serverTimeSync; }
    PublishManager& getPublishManager() const { return *m_publishManager; }
    SubscribeManager& getSubscribeManager() const { return *m_subscribeManager; }
    MultiCodeRate& getMultiCodeRate() const { return *m_multiCodeRate; }
    P2PLossCalculator& getStreamLossCalculator() const { return *m_lossCalculator; }
    VideoTokenManager& getVideoTokenManager() const { return *m_videoTokenManager; }
    VideoDelayBoard& getVideoDelays() { return m_videoDelays; }

    void onTimer(u32 tick, u32 now);
    void onMediaTaskCycle(u32 now);

    void startVideoManager(bool fetchProxies);
    void stopVideoManager(bool stopLinks);
    /// Stops, and forgets what the servers of this channel have configured.
    void stopAndReset();
    /// Restarts on the CDN or on the proxies.
    void switchCdnMode(bool toCdn);
    void prepareReopen();
    void onMediaDelete();

    void setAppId(u32 appId);
    /// Gives the app a fresh identity in the sub-channel, under the user's app id.
    void resetAppId(u64 subSid);
    void changeChannelId(u32 channelId);

    void onAppBackground(bool toBackground);
    void switchToLowLatency(bool on);
    /// Reads the host's extra meta data and broadcast data.
    void refreshConfig();
    /// Re-applies the proxy's configuration to every publisher.
    void updateVideoConfig();

    /// False when the stream has no publisher, as before its proxy list has come.
    bool fetchProxyAndStartPublish(const StartPublishVideoRequest& request);
    void onNotifyRtmpStream(const NotifyRtmpStreamRequest& request);

private:
    void setLinkMode(bool toCdn);
    u32 appId() const;

    VideoDelayBoard m_videoDelays;  ///< Outlives the streams, which publish on it.
    std::unique_ptr<AppIdInfo> m_appIdInfo;
    std::unique_ptr<MetaDataHandler> m_metaDataHandler;
    std::unique_ptr<VideoConfigManager> m_videoConfig;
    std::unique_ptr<VideoServerRecord> m_serverRecord;
    std::unique_ptr<VideoStatics> m_videoStatics;
    std::unique_ptr<ServerTimeSync> m_serverTimeSync;
    std::unique_ptr<PublishManager> m_publishManager;
    std::unique_ptr<SubscribeManager> m_subscribeManager;
    std::unique_ptr<MultiCodeRate> m_multiCodeRate;
    std::unique_ptr<P2PLossCalculator> m_lossCalculator;
    std::unique_ptr<VideoTokenManager> m_videoTokenManager;
};

}  // namespace VXMediaTrans
