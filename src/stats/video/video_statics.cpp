#include "stats/video/video_statics.h"

#include "net/link/link_base.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

void noteActivity(LinkBase* link) {
    if (link != nullptr) {
        link->onRecvActivity();
    }
}

}  // namespace

VideoStatics::VideoStatics(VideoAppManager& app)
    : m_p2pVideoPing(app),
      m_recvStatics(app),
      m_linkStatics(app),
      m_linkErrorStatics(app.getAppIdInfo()),
      m_firstVideoStatics(app) {}

void VideoStatics::onTimer(u32 tick, u32 now) {
    m_p2pVideoPing.onTimer(tick);
    m_linkStatics.onTimer(now);
    m_recvStatics.onTimer(tick);
    // TODO(video-stats): VideoQualityStatistics' tick (tick, now).
    // TODO(p2p): P2PStatics' tick (tick).
    m_linkErrorStatics.onTimer(tick);
    m_firstVideoStatics.checkTimeout(now);
    // TODO(video-stats): VideoAppStatics' tick (now).
}

void VideoStatics::reset() {
    m_p2pVideoPing.reset();
    m_recvStatics.reset();
    m_linkStatics.reset();
    m_linkWindowStatics.reset();
    m_linkErrorStatics.reset();
    // TODO(p2p): P2PStatics::reset().
    // TODO(video-stats): reset VideoQualityStatistics and VideoAppStatics.
}

void VideoStatics::addRecvSignalFlow(u32 bytes, LinkBase* link) {
    m_recvStatics.addRecvBytes(bytes);
    noteActivity(link);
}

void VideoStatics::addRecvMediaFlow(u32 bytes, LinkBase* link) {
    m_recvStatics.addRecvBytes(bytes);
    m_recvStatics.addRecvMediaBytes(bytes);
    noteActivity(link);
}

void VideoStatics::addRecvStreamDataFlow(u32 bytes, LinkBase* link) {
    m_recvStatics.addRecvStreamDataBytes(bytes);
    noteActivity(link);
}

}  // namespace VXMediaTrans
