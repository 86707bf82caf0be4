/*
 * Owns the objects that serve each stream, all keyed by stream id, and runs their start, ticks and
 * teardown. addStream configures a receiver, lists it, then creates the two peer managers and
 * starts their timers; removeStream takes everything down in an order that lets the goodbyes out
 * first. Receivers are shared and copied out under a lock, so calls into them run without it.
 * Resenders are used under a shared lock and added or removed under an exclusive one. Ticks and
 * stopP2PManager do nothing while the CDN P2P mode is off.
 */
#include "p2p/p2p_manager.h"

#include <vxmediatrans/requests/stream.h>

#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kTicksPerAliveLine = 20;

// Lends the object without giving up ownership, or returns null for an unknown stream. The pointer
// is valid until the stream's entry is destroyed.
template <typename T>
T* findOwned(const std::map<u64, std::unique_ptr<T>>& objects, u64 streamId) {
    const auto* found = findValue(objects, streamId);
    return found != nullptr ? found->get() : nullptr;
}

/// The object leaves the map before its destructor runs, which may look into the map.
template <typename T>
bool destroyOwned(std::map<u64, std::unique_ptr<T>>& objects, u64 streamId) {
    // The extracted entry is a temporary, so the object dies at the end of this statement. Returns
    // false if there was none.
    return !objects.extract(streamId).empty();
}

template <typename T>
void destroyAll(std::map<u64, std::unique_ptr<T>>& objects) {
    // One by one rather than with clear(), so that each destructor finds a map its own object has
    // already left.
    while (!objects.empty()) {
        destroyOwned(objects, objects.begin()->first);
    }
}

}  // namespace

P2PManager::P2PManager() = default;

P2PManager::~P2PManager() {
    logMessage(kLogInfo, "%s destroy P2PManager", LogTag::kP2pCdn);
    // The same order as in removeStream: the stream managers go while the node managers still
    // exist.
    destroyAll(m_peerStreamManagers);
    destroyAll(m_peerNodeManagers);
}

// Starts a stream from scratch; the callers differ just in how they set up the receiver. Returns
// false for id 0, which getStreamIdByCdnGroupId uses for "not found".
template <typename SetUp>
bool P2PManager::addStream(u64 streamId, u32 streamType, SetUp setUp) {
    if (streamId == 0) {
        return false;
    }
    // Either leftover is enough to clear the whole stream. Otherwise the create calls below would
    // keep an old manager beside the new receiver.
    if (getP2PReceiver(streamId) || getPeerStreamManager(streamId) != nullptr) {
        removeStream(streamId);
    }
    auto receiver = std::make_shared<P2PReceiver>(*this);
    // Done before the receiver is listed, so that other threads can't get one without its
    // parameters.
    setUp(*receiver);
    {
        const std::lock_guard lock(m_receiverLock);
        m_receivers[streamId] = std::move(receiver);
    }
    createPeerStreamManager(streamId, streamType);
    createPeerNodeManager(streamId);
    // Both managers exist before either timer starts, so a first tick that looks up the other one
    // finds it.
    getPeerNodeManager(streamId)->startTimer();
    getPeerStreamManager(streamId)->startTimer();
    return true;
}

void P2PManager::onSetFlvParam(const FlvStreamParams& params, u32 streamType) {
    const auto setUp = [&](P2PReceiver& receiver) { receiver.onSetFlvParam(params, streamType); };
    if (addStream(params.m_streamId, streamType, setUp)) {
        logMessage(kLogInfo, "P2PManager onSetFlvParam streamId %llu,streamType = %u",
                   params.m_streamId, streamType);
    }
}

void P2PManager::onSetP2PSignalStreamParam(const StartSignalStreamRequest& request,
                                           u32 streamType) {
    const auto setUp = [&](P2PReceiver& receiver) {
        receiver.onSetP2PSignalStreamParam(request, streamType);
    };
    if (addStream(request.m_streamId, streamType, setUp)) {
        logMessage(kLogInfo, "P2PManager onSetP2PSignalStreamParam streamId %llu,streamType = %u",
                   request.m_streamId, streamType);
    }
}

// Each step tolerates a missing object, so this also clears a half-built stream and does no harm
// for an unknown id.
void P2PManager::removeStream(u64 streamId) {
    // The goodbyes travel on the CDN proxy link, which ends with the receiver.
    leavePeersOf(streamId);
    removeDownlinkResender(streamId);
    // Comes before the peer managers are destroyed, so they are still there while the receiver
    // stops.
    removeReceiver(streamId);
    if (destroyOwned(m_peerStreamManagers, streamId)) {
        logMessage(kLogInfo, "P2PManager remove PeerStreamManager streamId %llu", streamId);
    }
    if (destroyOwned(m_peerNodeManagers, streamId)) {
        logMessage(kLogInfo, "P2PManager remove PeerNodeManager streamId %llu", streamId);
    }
    if (m_cdnGroupIds.erase(streamId) != 0) {
        logMessage(kLogInfo, "P2PManager remove CdnGroupID streamId %llu", streamId);
    }
}

// Says goodbye without removing anything. A later removeStream doesn't repeat it to the peers of a
// node manager.
void P2PManager::leavePeers() {
    for (const auto& [streamId, receiver] : copyReceivers()) {
        leavePeersOf(streamId);
    }
}

void P2PManager::leavePeersOf(u64 streamId) {
    if (PeerStreamManager* streams = getPeerStreamManager(streamId)) {
        streams->leavePeers();
    }
    if (PeerNodeManager* nodes = getPeerNodeManager(streamId)) {
        nodes->leavePeers();
    }
}

void P2PManager::removeReceiver(u64 streamId) {
    // This reference keeps the receiver alive after it leaves the map, so it isn't destroyed while
    // the lock is held.
    const auto receiver = getP2PReceiver(streamId);
    if (!receiver) {
        return;
    }
    // It stays listed while it stops: the proxy link needs its group id to unregister.
    receiver->stop();
    {
        const std::lock_guard lock(m_receiverLock);
        m_receivers.erase(streamId);
    }
    p2p::app().getSubscribeManager().deleteStreams({streamId});
    logMessage(kLogInfo, "P2PManager remove P2PReceiver streamId %llu", streamId);
}

void P2PManager::stopP2PManager() {
    if (!m_cdnP2PMode) {
        return;
    }
    // Walks a copy, because removeStream erases from the list of receivers.
    for (const auto& [streamId, receiver] : copyReceivers()) {
        removeStream(streamId);
    }
    // Catches managers that were created without a receiver and so weren't reached by the loop.
    destroyAll(m_peerStreamManagers);
    destroyAll(m_peerNodeManagers);
    m_cdnP2PMode = false;
    logMessage(kLogInfo, "P2PManager stopP2PManager...");
}

// Keeps an existing manager, whatever stream type is passed for it.
void P2PManager::createPeerStreamManager(u64 streamId, u32 streamType) {
    if (!m_peerStreamManagers.contains(streamId)) {
        m_peerStreamManagers.emplace(
            streamId, std::make_unique<PeerStreamManager>(p2p::app(), *this, streamId, streamType));
    }
}

void P2PManager::createPeerNodeManager(u64 streamId) {
    if (!m_peerNodeManagers.contains(streamId)) {
        m_peerNodeManagers.emplace(streamId,
                                   std::make_unique<PeerNodeManager>(p2p::app(), *this, streamId));
    }
}

void P2PManager::deletePeerStreamManager(u64 streamId) {
    if (destroyOwned(m_peerStreamManagers, streamId)) {
        logMessage(kLogInfo, "P2PManager deletePeerStreamManager streamId %llu", streamId);
    }
}

void P2PManager::deletePeerNodeManager(u64 streamId) {
    if (destroyOwned(m_peerNodeManagers, streamId)) {
        logMessage(kLogInfo, "P2PManager deletePeerNodeManager streamId %llu", streamId);
    }
}

// Needs the receiver to be listed already, as the stream type comes from it. It is fetched before
// m_resenderLock is taken, so the two locks aren't held together here.
void P2PManager::addDownlinkResender(u64 streamId, StreamManager* streamManager) {
    const auto receiver = getP2PReceiver(streamId);
    if (!receiver) {
        logMessage(kLogInfo, "%s add downlink resender Error! streamId:%llu", LogTag::kP2pCdn,
                   streamId);
        return;
    }
    const std::lock_guard lock(m_resenderLock);
    // A resender already there for this stream is replaced and destroyed under the exclusive lock,
    // when no reader can be calling it.
    m_downlinkResenders[streamId] = std::make_unique<P2PCdnDownlinkResender>(
        *this, streamManager, streamId, receiver->getStreamType());
    logMessage(kLogInfo, "%s add downlink resender,streamId:%llu", LogTag::kP2pCdn, streamId);
}

void P2PManager::removeDownlinkResender(u64 streamId) {
    const std::lock_guard lock(m_resenderLock);
    // The exclusive lock waits for calls in onDecodeRequire and onFastAccessFinish to end before
    // the resender is destroyed.
    if (destroyOwned(m_downlinkResenders, streamId)) {
        logMessage(kLogInfo, "P2PManager remove P2PCdnDownlinkResender streamId %llu", streamId);
    }
}

void P2PManager::onTimer(u32 tick, u32 now) {
    if (!m_cdnP2PMode) {
        return;
    }
    // True at ticks 0, 20, 40 and so on, to keep the log short.
    const bool logAlive = tick % kTicksPerAliveLine == 0;
    // The copy keeps each receiver alive for its call, even if another thread unlists it
    // meanwhile.
    for (const auto& [streamId, receiver] : copyReceivers()) {
        receiver->onTimer(tick, now);
        if (logAlive) {
            logMessage(kLogInfo, "%s p2p checker, streamId:%llu is running", LogTag::kPlayVideoRecv,
                       streamId);
        }
    }
    // Walks the map itself, so onSecondTick must not destroy its own stream manager.
    for (const auto& [streamId, streams] : m_peerStreamManagers) {
        streams->onSecondTick(tick, now);
        if (logAlive) {
            logMessage(kLogInfo, "%s peer checker, streamId:%llu is running",
                       LogTag::kPlayVideoRecv, streamId);
        }
    }
}

void P2PManager::onDecodeRequire(u32 now) {
    // Held during the calls, so a resender must not add or remove resenders from here: that would
    // wait for this same lock.
    const std::shared_lock lock(m_resenderLock);
    for (const auto& [streamId, resender] : m_downlinkResenders) {
        resender->onDecodeRequire(now);
    }
}

void P2PManager::onFastAccessFinish(u64 streamId) {
    const std::shared_lock lock(m_resenderLock);
    if (P2PCdnDownlinkResender* resender = findOwned(m_downlinkResenders, streamId)) {
        resender->onFastAccessFinish();
    } else {
        logMessage(kLogInfo, "%s onFastAccessFinish Error!", LogTag::kP2pCdn);
    }
}

void P2PManager::onNetworkTypeChange() {
    logMessage(kLogInfo, "%s onNetworkTypeChange", LogTag::kP2pCdn);
    for (const auto& [streamId, receiver] : copyReceivers()) {
        receiver->notifyP2pHttpStatus(P2PReceiver::kStatusNetworkChanged, 0, "");
    }
}

// The shared pointer keeps the receiver usable after the lock is released, even if the stream is
// removed. It is empty for an unknown stream.
std::shared_ptr<P2PReceiver> P2PManager::getP2PReceiver(u64 streamId) const {
    const std::lock_guard lock(m_receiverLock);
    return valueOr(m_receivers, streamId);
}

P2PManager::Receivers P2PManager::copyReceivers() const {
    const std::lock_guard lock(m_receiverLock);
    return m_receivers;
}

P2PCdnDownlinkResender* P2PManager::getDownlinkResender(u64 streamId) const {
    // Covers the lookup alone; the pointer must not be used once the stream's resender is removed.
    const std::shared_lock lock(m_resenderLock);
    return findOwned(m_downlinkResenders, streamId);
}

PeerStreamManager* P2PManager::getPeerStreamManager(u64 streamId) const {
    return findOwned(m_peerStreamManagers, streamId);
}

PeerNodeManager* P2PManager::getPeerNodeManager(u64 streamId) const {
    return findOwned(m_peerNodeManagers, streamId);
}

P2PCdnStatics* P2PManager::getP2PCdnStatics(u64 streamId) const {
    const auto receiver = getP2PReceiver(streamId);
    // The statistics are part of the receiver, so the pointer must not outlive it. Callers check
    // for null, which means that the stream has no receiver.
    return receiver ? &receiver->getP2PCdnStatics() : nullptr;
}

std::vector<PeerNodeManager*> P2PManager::getPeerNodeManagers() const {
    std::vector<PeerNodeManager*> managers;
    for (const auto& [streamId, nodes] : m_peerNodeManagers) {
        managers.push_back(nodes.get());
    }
    return managers;
}

// Asks the receiver, not m_cdnGroupIds, so the answer is empty as soon as the receiver is
// unlisted. Senders then skip their message.
std::optional<CdnGroupId> P2PManager::getCdnGroupId(u64 streamId) const {
    const auto receiver = getP2PReceiver(streamId);
    return receiver ? std::optional(receiver->getCdnGroupId()) : std::nullopt;
}

void P2PManager::saveStreamIdAndCdnGroupId(u64 streamId, const CdnGroupId& groupId) {
    m_cdnGroupIds[streamId] = groupId;
    logMessage(kLogInfo, "P2PManager:saveStreamIdAndCdnGroupId(%llu,%s,%u)", streamId,
               groupId.m_name.c_str(), groupId.m_firstNumber);
}

// The way back from a group id the stream was saved under. It compares with isSameStream and
// returns 0 if nothing matches, so callers must check for that.
u64 P2PManager::getStreamIdByCdnGroupId(const CdnGroupId& groupId) const {
    for (const auto& [streamId, saved] : m_cdnGroupIds) {
        if (saved.isSameStream(groupId)) {
            return streamId;
        }
    }
    return 0;
}

}  // namespace VXMediaTrans
