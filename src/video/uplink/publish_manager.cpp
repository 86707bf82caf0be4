/*
 * Owns the publishers of one app, keyed by stream id, and passes timer, link and config events on
 * to them. Changes to the map are made under the exclusive lock; frames, the media cycle and
 * hasPublishing() read it under the shared one. The other methods read it without a lock, so they
 * must not run alongside a change to the map.
 */
#include "video/uplink/publish_manager.h"

#include <algorithm>
#include <ranges>

#include "core/requests/request_records.h"
#include "core/state/app_id_info.h"
#include "foundation/log.h"
#include "protocol/messages/link_statics.h"
#include "video/uplink/video_publisher.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {

PublishManager::PublishManager(VideoAppManager& app) : m_app(app) {}

// All publishers are stopped before the first is deleted. deletePublisher() stops each again, so
// stopPublish() has to bear a second call. The log line still asks m_app for the id, so the app
// must outlive this object.
PublishManager::~PublishManager() {
    stopAllPublisher();
    deleteAllPublisher();
    logMessage(kLogInfo, "%u end of PublishManager destruction", appId());
}

u32 PublishManager::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

// Takes no lock itself, because pushVideoData() calls it with the shared lock already held. The
// pointer is good only until the publisher is deleted.
VideoPublisher* PublishManager::getPublisher(u64 streamId) const {
    const auto found = m_publishers.find(streamId);
    return found == m_publishers.end() ? nullptr : found->second.get();
}

// Goes by way of the stream id that the books hold for the group in the presenter role; null if no
// publisher has that id.
VideoPublisher* PublishManager::getPublisher(const StreamGroupId& groupId) const {
    return getPublisher(m_app.getAppIdInfo().getStreamGroupIdBooks().getStreamIdBySgid(
        groupId, StreamRole::kPresenter));
}

// For a stream that already has a publisher this only announces the new proxy list; the group id
// passed in is then not used.
void PublishManager::onStreamGroupId(u64 streamId, const StreamGroupId& groupId) {
    if (VideoPublisher* publisher = getPublisher(streamId)) {
        publisher->onNewProxyList();
        return;
    }
    // Built before the lock is taken, so frames of other streams do not wait for the constructor.
    auto publisher = std::make_unique<VideoPublisher>(m_app, streamId, groupId);
    const std::lock_guard lock(m_lock);
    m_publishers.emplace(streamId, std::move(publisher));
}

void PublishManager::deletePublisher(u64 streamId) {
    if (VideoPublisher* publisher = getPublisher(streamId)) {
        // Called with no lock held, so stopping does not hold up the readers. For an unknown
        // stream id the whole method does nothing.
        publisher->stopPublish();
    }
    // Locals are destroyed in reverse order, so this has to be declared before the guard. The
    // other way round, the publisher's destructor would run under the exclusive lock.
    Publishers::node_type deleted;  // Goes after the lock has been released.
    const std::lock_guard lock(m_lock);
    deleted = m_publishers.extract(streamId);
}

void PublishManager::deleteAllPublisher() {
    // Taken now for the log line, since the loop empties the map.
    const std::size_t count = m_publishers.size();
    // Starts from the first entry each time, because deletePublisher() removes the very entry that
    // an iterator would be standing on.
    while (!m_publishers.empty()) {
        deletePublisher(m_publishers.begin()->first);
    }
    logMessage(kLogInfo, "%u PublishManager deleteAllPublisher, appId:%u, count:%zu", appId(),
               appId(), count);
}

void PublishManager::stopAllPublisher() {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->stopPublish();
    }
    logMessage(kLogInfo, "%u PublishManager stopAllPublisher, appId:%u, count:%zu", appId(),
               appId(), m_publishers.size());
}

bool PublishManager::hasPublishing() const {
    const std::shared_lock lock(m_lock);
    return std::ranges::any_of(std::views::values(m_publishers), &VideoPublisher::isPublishing);
}

// The shared lock is held through the push, so deletePublisher() cannot take the publisher away
// meanwhile, while other readers may go on. The result tells only whether the stream has a
// publisher, not what became of the frame.
bool PublishManager::pushVideoData(VideoFrameRequest& frame) {
    const std::shared_lock lock(m_lock);
    VideoPublisher* publisher = getPublisher(frame.m_streamId);
    if (publisher != nullptr) {
        publisher->pushVideoData(frame);
    }
    return publisher != nullptr;
}

// Holds the shared lock over all publishers, so adding or removing one waits until the cycle is
// through.
void PublishManager::onMediaTaskCycle(u32 now) {
    const std::shared_lock lock(m_lock);
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->onMediaTaskCycle(now);
    }
}

void PublishManager::onTimer(u32 tick, u32 now) {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->onTimer(tick, now);
    }
}

void PublishManager::onUplinkRtt(u32 rttMs, u32 now, u32 linkId) {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->onUplinkRtt(rttMs, now, linkId);
    }
}

void PublishManager::onLinkPingRtt(u32 rttMs) {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->onLinkRtt(rttMs);
    }
}

void PublishManager::onProxyLinkLost() {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->onProxyLinkLost();
    }
}

void PublishManager::resendNotifyCurrentStream() {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->resendNotifyCurrentStream();
    }
}

void PublishManager::onCodeRateControlChange() {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->onCodeRateControlChange();
    }
}

void PublishManager::refreshLossBandwidthEstimators() {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->getUpFlowCtrlManager().getLossBandWidthEstimator().reloadEnable();
    }
}

void PublishManager::updateVideoConfig() {
    for (const auto& publisher : std::views::values(m_publishers)) {
        publisher->applyProxyConfig();
    }
    logMessage(kLogInfo, "%s PublishManager updateVideoConfig VideoPublisher count = %zu",
               LogTag::kRtmpStream, m_publishers.size());
}

// The counts are one pair for the whole report, so each listed group gets the same figures. Groups
// without a publisher, or with one that is not publishing, are passed over.
void PublishManager::onResponceUplinkRecvCount(const PResponceUplinkRecvCount4& counts) {
    for (const StreamGroupId& groupId : counts.m_streamGroupIds) {
        if (VideoPublisher* publisher = getPublisher(groupId);
            publisher != nullptr && publisher->isPublishing()) {
            publisher->getUpFlowCtrlManager().getLossBandWidthEstimator().setLossRate(
                counts.m_cycleSent, counts.m_cycleRecv);
        }
    }
}

// One publisher sends the notice for the app: the first found to be publishing. If none is,
// nothing is sent.
void PublishManager::sendNotifyRtmpStream() const {
    const auto publishers = std::views::values(m_publishers);
    if (const auto found = std::ranges::find_if(publishers, &VideoPublisher::isPublishing);
        found != publishers.end()) {
        (*found)->sendNotifyRtmpStream("PublishManager");
    }
}

}  // namespace VXMediaTrans
