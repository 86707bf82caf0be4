/*
 * Ties the separate statistics objects together: one tick and one reset fan out to them, and the
 * byte counters feed the receive statistics while marking the link as active. The stage statistics
 * are kept per stream in a map with its own lock, and callers get shared pointers, so an object
 * stays alive for its user after its removal from the map.
 */
#include "stats/video/video_statics.h"

#include "foundation/log.h"
#include "foundation/map_lookup.h"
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
    : m_app(app),
      m_p2pVideoPing(app),
      m_recvStatics(app),
      m_linkStatics(app),
      m_linkErrorStatics(app.getAppIdInfo()),
      m_firstVideoStatics(app) {}

std::shared_ptr<VideoStageStatics> VideoStatics::getVideoStageStatic(u64 streamId) const {
    const std::lock_guard lock(m_lock);
    // The pointer is copied under the lock and used after it.
    return valueOr(m_stageStatics, streamId);
}

std::shared_ptr<VideoStageStatics> VideoStatics::addVideoStageStatic(u64 streamId) {
    logMessage(kLogInfo, "addVideoStageStatic new %llu", streamId);
    if (const auto stages = getVideoStageStatic(streamId)) {
        // Runs outside m_lock, since clear() may send reports.
        stages->clear();
        return stages;
    }
    auto stages = std::make_shared<VideoStageStatics>(m_app, streamId);
    const std::lock_guard lock(m_lock);
    return m_stageStatics[streamId] = std::move(stages);
}

void VideoStatics::deleteVideoStageStatic(u64 streamId) {
    std::unique_lock lock(m_lock);
    // Taking the entry out first means that nobody can look it up once it is being stopped, and
    // that stop() can send its last reports without m_lock held.
    const auto entry = m_stageStatics.extract(streamId);
    lock.unlock();
    if (!entry) {
        logMessage(kLogInfo, "no stream %llu videoStageStatic", streamId);
        return;
    }
    entry.mapped()->stop();
    logMessage(kLogInfo, "deleteVideoStageStatic remove %llu", streamId);
}

IReportedPublisher* VideoStatics::findPublisher(u64 streamId) const {
    return valueOr(m_publishers, streamId);
}

bool VideoStatics::isPublishing(u64 streamId) const {
    const IReportedPublisher* publisher = findPublisher(streamId);
    return publisher != nullptr && publisher->getReportState().publishing;
}

// Members differ in what drives them: some take the tick count, some the time, and the quality
// statistics take both.
void VideoStatics::onTimer(u32 tick, u32 now) {
    m_p2pVideoPing.onTimer(tick);
    m_linkStatics.onTimer(now);
    m_recvStatics.onTimer(tick);
    m_qualityStatistics.onTimer(tick, now);
    m_linkErrorStatics.onTimer(tick);
    m_firstVideoStatics.checkTimeout(now);
    m_appStatics.onTimer(now);
}

// Leaves the first-video statistics, the publishers and the stage statistics as they are.
void VideoStatics::reset() {
    m_p2pVideoPing.reset();
    m_recvStatics.reset();
    m_linkStatics.reset();
    m_linkWindowStatics.reset();
    m_linkErrorStatics.reset();
    m_qualityStatistics.reset();
    m_appStatics.reset();
    m_p2pStatics.reset();
}

void VideoStatics::addRecvSignalFlow(u32 bytes, LinkBase* link) {
    m_recvStatics.addRecvBytes(bytes);
    noteActivity(link);
}

void VideoStatics::addRecvMediaFlow(u32 bytes, LinkBase* link) {
    m_recvStatics.addRecvBytes(bytes);
    // Media bytes enter both totals: a message of 1200 bytes adds 1200 to each.
    m_recvStatics.addRecvMediaBytes(bytes);
    noteActivity(link);
}

void VideoStatics::addRecvStreamDataFlow(u32 bytes, LinkBase* link) {
    m_recvStatics.addRecvStreamDataBytes(bytes);
    noteActivity(link);
}

}  // namespace VXMediaTrans
