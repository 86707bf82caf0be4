#include "core/link_manager.h"

#include <vxmediatrans/requests/stream.h>

#include "foundation/log.h"
#include "protocol/handlers/protocol_handler.h"

namespace VXMediaTrans {

void LinkManager::create() {
    if (s_instance == nullptr) {
        s_instance = new LinkManager;
    }
}

void LinkManager::release() {
    delete s_instance.load();
    s_instance = nullptr;
}

LinkManager::LinkManager() : m_protocolHandler(std::make_unique<ProtocolHandler>()) {
    // TODO(audio-link): make m_audioLinkManager(m_protocolHandler, 1); add getAudioLinkManager().

    // TODO(video-link): make m_videoLinkManager(m_protocolHandler, 1); add getVideoLinkManager().
}

// The members go in reverse: the video links, the audio links, then the dispatcher that both use.
LinkManager::~LinkManager() = default;

void LinkManager::onTimer([[maybe_unused]] u32 tick, [[maybe_unused]] u32 now) {
    // TODO(video-link): VideoLinkManager::onTimer(tick, now).
}

void LinkManager::stopVideoLink() {
    logMessage(kLogInfo, "LinkManager::stopVideoLink...");
    stopMediaLink();
}

void LinkManager::stopVideoLink(u32 streamKind, u64 streamId) {
    logMessage(kLogInfo, "LinkManager::stopVideoLink...streamType:%u  streamId:%llu", streamKind,
               streamId);
    if (streamKind == StreamKind::kP2P || streamKind == StreamKind::kP2PFlac ||
        streamKind == StreamKind::kP2PSignal) {
        // TODO(p2p): stop the CdnLinkManager that the VideoLinkManager holds for streamId.
        return;
    }
    // TODO(video-link): stop the VideoLinkManager's proxy links, proxy fetcher and address pool.
}

void LinkManager::startMediaLink() {
    // TODO(video-link): VideoProxyFetcher::forceFetch().
}

void LinkManager::stopMediaLink() {
    // TODO(video-link): VideoLinkManager::stopMediaLinkManager().
}

void LinkManager::stopAndStatics() {
    // TODO(video-link): VideoLinkManager::stopAndStatics().
}

void LinkManager::resetMediaLink() {
    // TODO(video-link): VideoLinkManager::onNetworkChanged().
}

void LinkManager::notifyApConnected() {
    // TODO(video-link): VideoProxyFetcher::onApConnected().
}

bool LinkManager::checkFetchProxyOnVipMode() {
    // TODO(video-link): return VideoLinkManager::checkFetchProxyOnVipMode().
    return false;
}

}  // namespace VXMediaTrans
