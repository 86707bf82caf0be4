/*
 * Keeps a map from stream id to running pull and passes the host's requests, resolved addresses
 * and periodic checks on to the right receiver. A request is checked, the old receiver of the
 * stream is removed, and a new one is entered, given its parameters and started, in that order.
 * Changes to the map hold m_lock, but receivers are destroyed after it is released. FLV and FLAC
 * pulls share the map, so a stream id has one or the other.
 */
#include "cdn/flv/flv_manager.h"

#include <mutex>
#include <utility>

#include <vxmediatrans/events/signal.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "cdn/flv/flv_receiver.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/masking.h"
#include "protocol/messages/cdn_proxy.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRunningLogTicks = 20;
constexpr u32 kErrorReportKind = 4;
constexpr u32 kVersionKey = 61;
constexpr u32 kNetStateKey = 160;

// The URL is passed apart from the rest, because FLV and FLAC requests carry theirs in different
// fields.
bool isComplete(const FlvStreamParams& params, const std::string& url) {
    return params.m_appId != 0 && params.m_uid != 0 && !url.empty();
}

}  // namespace

// Defined here, where FlvReceiver is a complete type. The header just declares it, and unique_ptr
// needs the whole type to destroy one.
FlvManager::FlvManager() = default;

FlvManager::~FlvManager() {
    logMessage(kLogInfo, "%s on destory FlvManager", LogTag::kFlv);
    clearAll();
}

void FlvManager::onSetFlvParam(const FlvStreamParams& params) {
    logMessage(kLogInfo,
               "%s FlvManager::onSetFlvParam appid %u uid %llu streamId %llu publishId %d flvid %d "
               "proxyType %u coderate %u url %s flvIpList %s",
               LogTag::kFlv, params.m_appId, params.m_uid, params.m_streamId, params.m_publishId,
               params.m_flvId, params.m_proxyType, params.m_codeRate, maskUrl(params.m_url).c_str(),
               params.m_ipList.c_str());
    // Checked before replaceReceiver(), so an incomplete request leaves a running pull of the
    // stream as it is.
    if (!isComplete(params, params.m_url)) {
        logMessage(kLogInfo, "%s FlvManager::onSetFlvParam, parameter error", LogTag::kFlv);
        return;
    }
    FlvReceiver& receiver = replaceReceiver(StreamKind::kFlv, params.m_streamId);
    receiver.setFlvParam(params);
    receiver.start();
}

void FlvManager::onStartFlacStream(const FlvStreamParams& params) {
    logMessage(kLogInfo,
               "%s FlvManager::onStartFlacStream appid %u uid %llu publishId %d streamId %llu url "
               "%s flvIpList %s",
               LogTag::kFlv, params.m_appId, params.m_uid, params.m_publishId, params.m_streamId,
               maskUrl(params.m_flacUrl).c_str(), params.m_ipList.c_str());
    if (!isComplete(params, params.m_flacUrl)) {
        logMessage(kLogInfo, "%s FlvManager::onStartFlacStream, parameter error", LogTag::kFlv);
        return;
    }
    // This ends an FLV pull of the same stream id as well.
    FlvReceiver& receiver = replaceReceiver(StreamKind::kFlac, params.m_streamId);
    receiver.setFlacParam(params);
    receiver.start();
}

FlvReceiver& FlvManager::replaceReceiver(u32 kind, u64 streamId) {
    // Ends the old pull whole, with its subscription. Merely assigning over it in the map would
    // run its destructor under the lock.
    RemoveFlvStream(streamId);
    auto receiver = std::make_unique<FlvReceiver>(kind, streamId);
    const std::lock_guard lock(m_lock);
    // The reference outlives the lock: the receiver lives on the heap and stays there until the
    // transport thread, which is also the caller's, removes it.
    return *(m_receivers[streamId] = std::move(receiver));
}

void FlvManager::RemoveFlvStream(u64 streamId) {
    std::unique_lock lock(m_lock);
    // The node leaves the map under the lock and still owns the receiver, so other threads can no
    // longer find it while it is being destroyed.
    auto removed = m_receivers.extract(streamId);
    lock.unlock();
    if (!removed) {
        return;
    }
    // Read now, because the next statement destroys the receiver.
    const u32 kind = removed.mapped()->getKind();
    removed = {};

    // Has to wait for the destructor above, whose stop() still looks up the stream's video
    // components to reset them.
    VideoManager::instance()->getMyAppManager().getSubscribeManager().deleteStreams({streamId});
    // The audio receiver is left in place when a FLAC pull ends.
    if (kind == StreamKind::kFlv) {
        audioRecv::packetHandler().deleteAudioReceiver(streamId);
    }
    logMessage(kLogInfo, "FlvManager RemoveFlvStream streamId %llu", streamId);
}

void FlvManager::clearAll() {
    std::unique_lock lock(m_lock);
    // The old map is destroyed on return, after the unlock, so the destructors run outside the
    // lock here too. Unlike RemoveFlvStream(), this leaves subscriptions and audio receivers
    // alone.
    const auto removed = std::exchange(m_receivers, {});
    lock.unlock();
}

void FlvManager::restartFlvReceive() {
    logMessage(kLogInfo, "%s Flv restartFlvReceive restart url parse and receive", kFlvPlayTag);
    logMessage(kLogInfo, "%s FlvManager::stopReceive", kFlvPlayTag);
    // Every pull is stopped before the first one starts again.
    for (const auto& [streamId, receiver] : m_receivers) {
        receiver->stop();
    }
    logMessage(kLogInfo, "%s FlvManager::startReceive", kFlvPlayTag);
    for (const auto& [streamId, receiver] : m_receivers) {
        receiver->start();
    }
}

void FlvManager::onHostIpParsed(u64 streamId, u32 ip) {
    // The stream may have been removed while its host was looked up, and then the answer is
    // dropped.
    if (FlvReceiver* receiver = find(streamId)) {
        receiver->onHostIp(ip);
    }
}

void FlvManager::checkFlvReceivers(u32 tick, u32 now) {
    for (const auto& [streamId, receiver] : m_receivers) {
        receiver->checkRecvState(now);
        if (tick % kRunningLogTicks == 0) {
            logMessage(kLogInfo, "%s Flv checker, streamId:%llu is running", LogTag::kFlv,
                       streamId);
        }
    }
}

LinkStatics* FlvManager::getLinkStatics(u64 streamId) const {
    FlvReceiver* receiver = find(streamId);
    return receiver != nullptr ? &receiver->getLinkStatics() : nullptr;
}

void FlvManager::resetLinkStatics(u64 streamId) {
    if (LinkStatics* statics = getLinkStatics(streamId)) {
        statics->reset();
    }
}

FlvSource FlvManager::getSource(u64 streamId) const {
    // find() takes no lock of its own, so a caller on another thread must hold one until it has
    // finished with the receiver. The result is a copy, which stays good afterwards.
    const std::shared_lock lock(m_lock);
    const FlvReceiver* receiver = find(streamId);
    return receiver != nullptr ? receiver->getSource() : FlvSource{};
}

void FlvManager::fillFlvStatics(u64 streamId, std::map<u32, u32>& values,
                                std::map<u32, u32>& dimensions) {
    const std::shared_lock lock(m_lock);
    if (FlvReceiver* receiver = find(streamId)) {
        receiver->getStatics().fill(values, dimensions);
    }
}

void FlvManager::reportErr2Server(u32 code, const std::string& text) {
    // Uses no receiver and no lock, so it can be called from inside a receiver's callbacks.
    const VXUserInfo& user = *VXUserInfo::instance();
    PFlvErrReport report;
    report.m_uid = user.getUid();
    report.m_code = code;
    report.m_text = text;
    report.m_extras = {{kVersionKey, VXUserInfo::kTransVersion},
                       {kNetStateKey, user.getNetState()}};

    AudioPlayStaticsEvent event;
    event.m_kind = kErrorReportKind;
    event.m_uri = PFlvErrReport::kUri;
    if (!marshalToString(report, event.m_uri, event.m_packet)) {
        logMessage(kLogInfo, "%s error reportErr2Server packet to string failed, uri %u uid %llu",
                   LogTag::kFlv, event.m_uri, report.m_uid);
        return;
    }
    host::deliver(event);
}

FlvReceiver* FlvManager::find(u64 streamId) const {
    const auto found = m_receivers.find(streamId);
    return found != m_receivers.end() ? found->second.get() : nullptr;
}

}  // namespace VXMediaTrans
