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
    : m_p2pVideoPing(app), m_linkStatics(app), m_linkErrorStatics(app.getAppIdInfo()) {}

void VideoStatics::onTimer(u32 tick, u32 now) {
    m_p2pVideoPing.onTimer(tick);
    m_linkStatics.onTimer(now);
    // TODO(video-link): VideoRecvStatics' tick (tick).
    // TODO(video-stats): VideoQualityStatistics' tick (tick, now).
    // TODO(p2p): P2PStatics' tick (tick).
    m_linkErrorStatics.onTimer(tick);
    // TODO(video-link): FirstVideoStatics::checkTimeout(now).
    // TODO(video-stats): VideoAppStatics' tick (now).
}

void VideoStatics::reset() {
    m_p2pVideoPing.reset();
    // TODO(video-link): VideoRecvStatics::reset().
    m_linkStatics.reset();
    m_linkWindowStatics.reset();
    m_linkErrorStatics.reset();
    // TODO(p2p): P2PStatics::reset().
    // TODO(video-stats): reset VideoQualityStatistics and VideoAppStatics.
}

void VideoStatics::addRecvSignalFlow([[maybe_unused]] u32 bytes, LinkBase* link) {
    // TODO(video-link): add bytes to VideoRecvStatics' received bytes.
    noteActivity(link);
}

void VideoStatics::addRecvMediaFlow([[maybe_unused]] u32 bytes, LinkBase* link) {
    // TODO(video-link): add bytes to VideoRecvStatics' received bytes and peer-message bytes.
    noteActivity(link);
}

void VideoStatics::addRecvStreamDataFlow([[maybe_unused]] u32 bytes, LinkBase* link) {
    // TODO(video-link): add bytes to VideoRecvStatics' stream-data bytes.
    noteActivity(link);
}

}  // namespace VXMediaTrans
