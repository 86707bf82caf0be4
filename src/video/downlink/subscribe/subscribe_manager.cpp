// The registry of streams, the periodic work, and what is passed on to one stream or to all.

#include "video/downlink/subscribe/subscribe_manager.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <vxmediatrans/requests/stream.h>
#include <vxmediatrans/requests/video_play.h>

#include "audio/audio_context.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/link/audio_link_manager.h"
#include "core/config/media_trans_config.h"
#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/bool_text.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/loss/p2p_loss_calculator.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"
#include "p2p/signal/signal_stream.h"
#include "protocol/messages/stream_delay.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kInitialResendLimit20s = 1000;
constexpr u32 kInitialResendLimit1s = 100;
constexpr u32 kVolumeTimerMs = 100;
// Counted in calls of `tick`: the status is logged at ticks 0, 30, 60 and so on.
constexpr u32 kResendStatusTicks = 30;

/// Undoes the ties that a stream got when it was made.
void onDeleteStreamManager(VideoAppManager& app, u64 streamId) {
    // Runs for both kinds of stream, so it undoes the ties of `createStreamManager` as well as
    // those of `createP2PCdnStreamManager`. The resender was given the stream's address, which is
    // why this must come before the stream is destroyed.
    p2p::manager().removeDownlinkResender(streamId);
    if (PeerStreamManager* relay = p2p::manager().getPeerStreamManager(streamId)) {
        relay->deleteP2PStreamReceiver(streamId);
        relay->deleteP2PCdnStreamReceiver(streamId);
    }
    app.getStreamLossCalculator().removeStream(streamId);
    if (AudioFrameManager* audio = AudioFrameManager::instance()) {  // It goes before the video.
        audio->removeSubscribeReference(streamId);
    }
    logMessage(kLogInfo, "SubscribeManager onDeleteStreamManager streamId:%llu", streamId);
}

}  // namespace

SubscribeManager::SubscribeManager(VideoAppManager& app)
    : m_app(app),
      m_recvRateCheck(*this),
      m_pendingVideos(app),
      m_statusNotifier(app),
      m_volumeTimer([this] { onTimer(); }) {
    m_resendLimit.resetLimit(kInitialResendLimit20s, kInitialResendLimit1s);
    // Started last, when the members that the callback may reach through `this` have been built
    // and the resend limits are set.
    m_volumeTimer.start(kVolumeTimerMs);
}

SubscribeManager::~SubscribeManager() {
    // The timer's callback uses this object, so it is stopped before the streams are taken apart.
    // Unlike `stop`, the destructor neither tells the host nor unsubscribes.
    m_volumeTimer.stop();
    deleteAllStreamManagers();
    logMessage(kLogInfo, "%u end of SubscribeManager destruction", appId());
}

void SubscribeManager::stop() {
    // The order matters: the notice gathers its ids from the registry, and unsubscribing needs the
    // live managers, so both come before the deletion. The shared state is reset last, when no
    // stream is left to use it.
    notifyAllStreamClosed();
    for (StreamManager* stream : getStreamManagers()) {
        doSubscribeStream(*stream, false);
    }
    deleteAllStreamManagers();
    m_app.getAppIdInfo().setStreamIds({});

    m_resendLimit.reset();
    m_rttEstimator.reset();
    m_recvRateCheck.reset();
    m_pendingVideos.reset();
    m_statusNotifier.clear();
    m_appSubscribed = false;
    setFirstStreamsReady(false);
    clearAllMixAudioVols();
}

void SubscribeManager::onMediaDelete() {
    switchToServerMode();
    // The ids come from the app's state, so they may be cleared only after this call has worked
    // through them.
    unsubscribeAndDeleteStreams(m_app.getAppIdInfo().getStreamIds());
    m_app.getAppIdInfo().setStreamIds({});
    setFirstStreamsReady(false);
}

void SubscribeManager::tick(u32 tick, u32 now) {
    if (tick % kResendStatusTicks == 0) {
        logResendStatus();
    }
    m_resendLimit.onSecondTick();
    forEachStream([&](StreamManager& stream) { stream.onTimer(tick, now); });
    m_pendingVideos.onTick(now);
}

void SubscribeManager::onMediaTaskCycle(u32 now) {
    forEachStream([now](StreamManager& stream) { stream.onMediaTaskCycle(now); });
    // The visit above has already released the lock, so it is taken again here. It keeps the
    // signal streams from being erased by the transport thread during the loop.
    const std::lock_guard lock(m_lock);
    for (const auto& [streamId, stream] : m_signalStreams) {
        stream->onTimer(now);
    }
}

u32 SubscribeManager::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

VxStreamGroupIdBooks& SubscribeManager::books() const {
    return m_app.getAppIdInfo().getStreamGroupIdBooks();
}

// The registry lock covers the lookup only, not the use of the result. The pointer stays good on
// the transport thread, or elsewhere for as long as the caller holds `m_lock`, since removing a
// stream needs both locks.
StreamManager* SubscribeManager::getStreamManager(u64 streamId) const {
    const std::lock_guard lock(m_registryLock);
    const auto* stream = findValue(m_streams, streamId);
    return stream != nullptr ? stream->get() : nullptr;
}

StreamManager* SubscribeManager::getFirstStreamManager() const {
    // The map is ordered by id, so this gives the stream with the lowest id, not the one that was
    // made first.
    const std::lock_guard lock(m_registryLock);
    return m_streams.empty() ? nullptr : m_streams.begin()->second.get();
}

std::size_t SubscribeManager::getStreamCount() const {
    const std::lock_guard lock(m_registryLock);
    return m_streams.size();
}

// Gives a copy of the pointers, so that the caller can delete streams or make slow calls while
// walking the list, without holding the lock or a map iterator.
std::vector<StreamManager*> SubscribeManager::getStreamManagers() const {
    std::vector<StreamManager*> streams;
    forEachStream([&](StreamManager& stream) { streams.push_back(&stream); });
    return streams;
}

StreamManager* SubscribeManager::findStream(const StreamGroupId& groupId) const {
    return getStreamManager(books().getStreamIdBySgid(groupId, StreamRole::kAudience));
}

StreamManager& SubscribeManager::createStreamManager(const StreamManager::Identity& identity) {
    // A known stream is returned as it is, and the rest of `identity` is then ignored, even where
    // it differs. This also keeps the ties below from being made twice.
    if (StreamManager* known = getStreamManager(identity.m_streamId)) {
        return *known;
    }
    logMessage(kLogInfo,
               "SubscribeManager::createStreamManager, create new stream, speakerUid:%llu, "
               "streamId:%llu, publisherId:%u",
               identity.m_speakerUid, identity.m_streamId, identity.m_publisherId);
    StreamManager& stream = addStream(identity);
    // Only a stream from the proxy is tied to the peer relay and the loss calculator here. P2P
    // streams get their ties in `createP2PCdnStreamManager`. The peer stream manager has to be
    // created before the lookup that follows, whose result is used directly.
    if (identity.m_subscribeType == StreamKind::kProxy) {
        const u64 streamId = identity.m_streamId;
        P2PManager& peers = p2p::manager();
        peers.createPeerNodeManager(streamId);
        peers.createPeerStreamManager(streamId, StreamKind::kProxy);
        peers.getPeerStreamManager(streamId)->addP2PStreamReceiver(streamId,
                                                                   stream.getSeqFlagWindow());
        m_app.getStreamLossCalculator().addStream(streamId, stream.getSeqFlagWindow());
    }
    return stream;
}

StreamManager& SubscribeManager::createP2PCdnStreamManager(u64 streamId, u32 publisherId) {
    if (StreamManager* known = getStreamManager(streamId)) {
        return *known;
    }
    logMessage(kLogInfo,
               "SubscribeManager::createP2PCdnStreamManager, create new stream, speakerUid:%llu, "
               "streamId:%llu",
               streamId, streamId);
    // The stream id stands in for the speaker's uid, and the group id stays empty. `findStream`,
    // which starts from a group id, is therefore not the way to such a stream; it is looked up by
    // its id.
    StreamManager& stream = addStream({.m_speakerUid = streamId,
                                       .m_streamId = streamId,
                                       .m_publisherId = publisherId,
                                       .m_subscribeType = StreamKind::kP2P,
                                       .m_groupId = {}});
    p2p::manager().addDownlinkResender(streamId, &stream);
    // Looked up again to learn whether the resender was really made. If it was not, only the log
    // tells of it: the stream is still returned, but without a receiver at the relay.
    const P2PCdnDownlinkResender* resender = p2p::manager().getDownlinkResender(streamId);
    if (resender == nullptr) {
        logMessage(kLogInfo, "Error, create P2PCdn downlinkd resender failed!");
    } else if (PeerStreamManager* relay = p2p::manager().getPeerStreamManager(streamId)) {
        relay->addP2PCdnStreamReceiver(streamId, resender->getSeqFlagsWindow());
    }
    return stream;
}

// Makes the manager, registers its audio reference and sets up its jitter buffer before taking any
// lock. Other threads thus see the stream only when these steps are done. Callers first check that
// the id is unknown, because `emplace` would keep an existing entry and discard the new manager.
StreamManager& SubscribeManager::addStream(const StreamManager::Identity& identity) {
    auto stream = std::make_unique<StreamManager>(m_app, identity);
    AudioFrameManager::instance()->addSubscribeReference(
        identity.m_speakerUid, stream->getMaxJitterMinGate(),
        stream->getJitterBuffer().getResendJitter(), identity.m_streamId);
    if (shouldWaitPartnerJitter()) {
        stream->getJitterBuffer().setWaitPartnerJitter(true);
    }
    // Readers hold one of the two locks, so a change to the map needs both. Taking them in a
    // single `scoped_lock` avoids a deadlock with a thread that holds `m_lock` and asks for the
    // registry lock, as `withStream` does.
    const std::scoped_lock lock(m_lock, m_registryLock);
    return *m_streams.emplace(identity.m_streamId, std::move(stream)).first->second;
}

// Waiting is considered only before the first streams are ready and with the fast-play HQ mode on.
// It then applies if media transport mode one is set or the audio link's TCP channel is not ready.
// With another mode and that channel ready, the answer is false.
bool SubscribeManager::shouldWaitPartnerJitter() const {
    if (m_firstStreamsReady || !m_app.getVideoConfig().isFastPlayHQMode()) {
        return false;
    }
    const bool isAudioLinkUp = audio::audioLinks().master().isChannelReady(Channel::kTcp);
    return MediaTransConfig::instance()->isMediaTransModeOne() || !isAudioLinkUp;
}

// Only unhooks the stream from the map. Ownership passes to the caller, so the manager's
// destructor runs after these locks have been released. An unknown id gives null.
std::unique_ptr<StreamManager> SubscribeManager::takeStream(u64 streamId) {
    const std::scoped_lock lock(m_lock, m_registryLock);
    auto entry = m_streams.extract(streamId);
    return entry.empty() ? nullptr : std::move(entry.mapped());
}

void SubscribeManager::deleteStreamManager(u64 streamId) {
    std::unique_ptr<StreamManager> stream = takeStream(streamId);
    if (!stream) {
        return;
    }
    // Read now because the log line below comes after the manager is gone. The ties are undone
    // between the removal from the map, after which no new lookup can find the stream, and its
    // destruction. Deleting an unknown id does nothing.
    const u64 speakerUid = stream->getSpeakerUid();
    onDeleteStreamManager(m_app, streamId);
    stream.reset();
    logMessage(kLogInfo, "SubscribeManager deleteStreamManager uid:%llu streamId:%llu", speakerUid,
               streamId);
}

void SubscribeManager::deleteStreamAndSignal(u64 streamId) {
    deleteStreamManager(streamId);
    deleteSignalStreamManager(streamId);
}

void SubscribeManager::deleteSignalStreamManager(u64 streamId) {
    // Here the erased object is destroyed under the lock, unlike a `StreamManager`, which is first
    // moved out of its map.
    const std::lock_guard lock(m_lock);
    if (m_signalStreams.erase(streamId) != 0) {
        logMessage(kLogInfo, "SubscribeManager deleteSignalStreamManager streamId:%llu", streamId);
    }
}

void SubscribeManager::deleteAllStreamManagers() {
    // Walks a copy of the list, since each deletion changes the map. A pointer is used only to
    // read its own id, before that stream is deleted.
    for (const StreamManager* stream : getStreamManagers()) {
        deleteStreamManager(stream->getStreamId());
    }
    // The key is passed by value, so it outlives the entry that the call erases.
    while (!m_signalStreams.empty()) {
        deleteSignalStreamManager(m_signalStreams.begin()->first);
    }
}

// Gathers the ids under the lock but passes them on after it is released, so that the notifier
// does not run with the streams locked. The streams themselves stay registered. The log shows an
// id as its upper and lower 32 bits: 0x0000000500000007 appears as "5 7".
void SubscribeManager::notifyAllStreamClosed() {
    std::set<u64> streamIds;
    forEachStream([&](const StreamManager& stream) {
        const u64 streamId = stream.getStreamId();
        logMessage(kLogInfo, "%s %u notifyAllStreamClosed, notify stream close %u %u",
                   LogTag::kSubscribe, appId(), static_cast<u32>(streamId >> 32),
                   static_cast<u32>(streamId));
        streamIds.insert(streamId);
    });
    m_statusNotifier.notifyRemoved(streamIds);
}

void SubscribeManager::setFirstStreamsReady(bool ready) {
    // `exchange` stores the new value and gives the old one in a single step, so a line is logged
    // only for a real change, even if two threads set the flag at once.
    if (m_firstStreamsReady.exchange(ready) != ready) {
        logMessage(kLogInfo, "%s %u set first streams ready %s", LogTag::kAvSync, appId(),
                   boolText(ready));
    }
}

// `std::invoke` lets callers pass either a member function pointer or a lambda. The predicate sees
// a const stream, runs under the lock and is not asked again after the first match. Without
// streams the result is false.
template <typename Predicate>
bool SubscribeManager::anyStream(Predicate predicate) const {
    const std::lock_guard lock(m_lock);
    return std::ranges::any_of(m_streams, [&](const auto& entry) {
        return std::invoke(predicate, std::as_const(*entry.second));
    });
}

bool SubscribeManager::hasSubscribeResponded() const {
    return anyStream(&StreamManager::isSubscribeResponded);
}

bool SubscribeManager::hasAppSubscribedStream() const {
    return anyStream(&StreamManager::getAppSubscribeStatus);
}

bool SubscribeManager::isWaitingFirstNormalIFrame() const {
    return anyStream([](const StreamManager& stream) {
        // An id of 0 means that no such frame has been recorded yet. One stream in that state is
        // enough for true.
        return stream.getVideoStreamHolder().getVideoJitterBuffer().getFirstNormalIFrameId() == 0;
    });
}

bool SubscribeManager::isAnyFastPlayHQMode() const {
    return anyStream([](const StreamManager& stream) {
        return stream.getJitterBuffer().isFastPlayHighQualityMode();
    });
}

void SubscribeManager::switchLowLatencyOfAll(bool lowLatency) {
    forEachStream([lowLatency](const StreamManager& stream) {
        stream.getJitterBuffer().onAutoLowlateSwitch(lowLatency, stream.getMaxJitterMinGate());
    });
}

void SubscribeManager::setEnableFastPlayHQModeOfAll(bool on) {
    forEachStream([on](const StreamManager& stream) {
        stream.getJitterBuffer().setEnableFastPlayHightQualityMode(on);
    });
}

// Reaches only the streams that exist now. A later one gets its setting in `addStream`, from
// `shouldWaitPartnerJitter`.
void SubscribeManager::setWaitPartnerJitterOfAll(bool wait) {
    forEachStream([wait](const StreamManager& stream) {
        stream.getJitterBuffer().setWaitPartnerJitter(wait);
    });
}

void SubscribeManager::notifyAllCodecChange() {
    forEachStream([](StreamManager& stream) {
        stream.getPlayout().getVideoDecodeThread().setCodecChangeStatus(true);
    });
}

void SubscribeManager::onDownlinkStatics(PacketCounts counts, u32 now) {
    // The sent count is raised to the received one where it is lower, so that no more packets
    // arrive than were sent: 95 sent and 100 received is passed on as 100 and 100. Every stream
    // gets these same totals, not a share of its own.
    const u32 sent = std::max(counts.sent, counts.received);
    m_app.getVideoStatics().getLinkWindowStatics().addRecv(sent, counts.lost(), now);
    forEachStream([&](const StreamManager& stream) {
        stream.getVideoReceiver().onDownlinkStatics(sent, counts.received);
    });
}

void SubscribeManager::onUplinkStatics(PacketCounts counts, u32 now) {
    // The same adjustment as for the downlink, but recorded on the sending side of the link's
    // window.
    const u32 sent = std::max(counts.sent, counts.received);
    m_app.getVideoStatics().getLinkWindowStatics().addSend(sent, counts.lost(), now);
    forEachStream([&](const StreamManager& stream) {
        stream.getVideoReceiver().onUplinkStatics(sent, counts.received);
    });
}

void SubscribeManager::onVideoStatus(u64 streamId, u32 status) {
    withStream(streamId, [status](StreamManager& stream) {
        // Any other status is ignored.
        if (status == VideoStatusRequest::kHardDecode) {
            stream.onHardDecodeNotify(host::tickCount());
        } else if (status == VideoStatusRequest::kHardRender) {
            stream.onHardRenderNotify(host::tickCount());
        }
    });
}

void SubscribeManager::onVideoFrameLoss(u64 streamId, u32 frameBefore, u32 frameAfter) {
    withStream(streamId, [&](const StreamManager& stream) {
        stream.getVideoReceiver().findLossReason(frameBefore, frameAfter, host::tickCount());
    });
}

void SubscribeManager::onPicAddToRender(u64 streamId, u32 count) {
    withStream(streamId,
               [count](StreamManager& stream) { stream.getPlayStatics().addPicAddedCount(count); });
}

void SubscribeManager::onVideoFrameRender(u64 streamId, const PlayDelayRecord& record) {
    withStream(streamId, [&](StreamManager& stream) {
        stream.getPlayout().getStatics().getPlayTracer().onVideoFrameDraw(record);
        stream.getVideoStreamHolder().onFramePlayed(host::tickCount());
    });
}

void SubscribeManager::notifyVideoRenderEvent(u64 streamId, u32 decodeIndex, u32 now) {
    withStream(streamId, [&](StreamManager& stream) {
        stream.getPlayout().getVideoDecodeThread().onVideoRenderEvent(decodeIndex, now);
    });
}

bool SubscribeManager::isStampNewerThanPlayed(u64 streamId, u32 stamp, u32 marginMs) const {
    // Held until the stream has answered, because the lock inside `getStreamManager` ends with the
    // lookup. `withStream` returns nothing, so its pattern is written out here to pass the result
    // back.
    const std::lock_guard lock(m_lock);
    StreamManager* stream = getStreamManager(streamId);
    return stream == nullptr || stream->isStampNewerThanPlayed(stamp, marginMs);
}

void SubscribeManager::onVXStreamDelayStatistics(const PVXStreamDelayStatistics& message) {
    // Uses the pointer without `m_lock`, which is allowed only on the transport thread. A message
    // for a group without a stream is dropped.
    if (StreamManager* stream = findStream(message.m_streamGroupId)) {
        stream->getPlayout().getStatics().getPlayDelay().onServerStageStamps(message.m_frameId,
                                                                             message.m_values);
    }
}

}  // namespace VXMediaTrans
