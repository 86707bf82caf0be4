#pragma once

#include <atomic>
#include <memory>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AudioLinkManager;
class ProtocolHandler;
class VideoLinkManager;

/// Owns the proxy protocol's dispatcher and the audio and video link managers that share it.
/// Any thread may use the accessors; the operations belong to the transport thread.
class LinkManager {
public:
    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null before create() and after release().
    static LinkManager* instance() { return s_instance; }

    ProtocolHandler* getProtocolHandler() const { return m_protocolHandler.get(); }
    AudioLinkManager* getAudioLinkManager() const { return m_audioLinkManager.get(); }
    VideoLinkManager* getVideoLinkManager() const { return m_videoLinkManager.get(); }

    void onTimer(u32 tick, u32 now);

    /// Stops all video links.
    void stopVideoLink();
    /// Stops the links that carry one stream: its CDN links for the P2P kinds, else the video
    /// proxy links.
    void stopVideoLink(u32 streamKind, u64 streamId);

    /// Asks for video proxies at once.
    void startMediaLink();
    void stopMediaLink();
    /// Closes the video links and counts that in their statistics.
    void stopAndStatics();
    /// Opens the video links anew after the network changed.
    void resetMediaLink();
    void notifyApConnected();
    /// True when the change to VIP service made it ask for other proxies.
    bool checkFetchProxyOnVipMode();

private:
    LinkManager();
    ~LinkManager();

    static inline std::atomic<LinkManager*> s_instance = nullptr;

    const std::unique_ptr<ProtocolHandler> m_protocolHandler;
    std::unique_ptr<AudioLinkManager> m_audioLinkManager;
    std::unique_ptr<VideoLinkManager> m_videoLinkManager;
};

}  // namespace VXMediaTrans
