#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "stats/report/first_video_statics.h"
#include "stats/report/p2p_statics.h"
#include "stats/video/reported_publisher.h"
#include "stats/video/video_app_statics.h"
#include "stats/video/video_link_error_statics.h"
#include "stats/video/video_link_window_statics.h"
#include "stats/video/video_quality_statistics.h"
#include "stats/video/video_recv_statics.h"
#include "stats/video/video_stage_statics.h"
#include "video/link/p2p_video_ping.h"
#include "video/link/video_link_statics.h"

namespace VXMediaTrans {

class LinkBase;
class VideoAppManager;

/// Owns the app's video statistics, ticks them and resets them, and counts what the dispatcher
/// receives for the video side. The operations run on the transport thread. Any thread may use the
/// getters; each member says which threads may use it.
class VideoStatics {
public:
    explicit VideoStatics(VideoAppManager& app);

    P2pVideoPing& getP2pVideoPing() { return m_p2pVideoPing; }
    VideoLinkStatics& getLinkStatics() { return m_linkStatics; }
    VideoLinkWindowStatics& getLinkWindowStatics() { return m_linkWindowStatics; }
    VideoLinkErrorStatics& getLinkErrorStatics() { return m_linkErrorStatics; }
    VideoRecvStatics& getVideoRecvStatics() { return m_recvStatics; }
    FirstVideoStatics& getFirstVideoStatics() { return m_firstVideoStatics; }
    VideoQualityStatistics& getVideoQualityStatistics() { return m_qualityStatistics; }
    VideoAppStatics& getVideoAppStatics() { return m_appStatics; }
    P2PStatics& getP2PStatics() { return m_p2pStatics; }

    /// The stages of a CDN or P2P stream, from its receiver's start to its stop. Null for others.
    std::shared_ptr<VideoStageStatics> getVideoStageStatic(u64 streamId) const;
    /// A stream that has them already gets them back cleared.
    std::shared_ptr<VideoStageStatics> addVideoStageStatic(u64 streamId);
    void deleteVideoStageStatic(u64 streamId);

    /// The publishers that the quality reports cover. They are borrowed, on the transport thread.
    void addPublisher(u64 streamId, IReportedPublisher& publisher) {
        m_publishers[streamId] = &publisher;
    }
    void removePublisher(u64 streamId) { m_publishers.erase(streamId); }
    /// Null when the stream has none.
    IReportedPublisher* findPublisher(u64 streamId) const;
    bool isPublishing(u64 streamId) const;

    void onTimer(u32 tick, u32 now);
    void reset();

    /// Each counts an accepted message and keeps the link that it came on, if any, from timing out:
    /// a control message of the proxy, a peer's message that the proxy relays, and stream data.
    void addRecvSignalFlow(u32 bytes, LinkBase* link);
    void addRecvMediaFlow(u32 bytes, LinkBase* link);
    void addRecvStreamDataFlow(u32 bytes, LinkBase* link);

private:
    VideoAppManager& m_app;
    P2pVideoPing m_p2pVideoPing;
    P2PStatics m_p2pStatics;
    VideoRecvStatics m_recvStatics;
    VideoLinkStatics m_linkStatics;
    VideoLinkWindowStatics m_linkWindowStatics;
    VideoLinkErrorStatics m_linkErrorStatics;
    FirstVideoStatics m_firstVideoStatics;
    VideoQualityStatistics m_qualityStatistics{m_app};
    VideoAppStatics m_appStatics{m_app};
    std::map<u64, IReportedPublisher*> m_publishers;
    mutable std::mutex m_lock;  ///< Guards the map below.
    std::map<u64, std::shared_ptr<VideoStageStatics>> m_stageStatics;
};

}  // namespace VXMediaTrans
