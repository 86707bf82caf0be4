#include "core/link_manager.h"

#include <vxmediatrans/requests/stream.h>

#include "audio/link/audio_link_manager.h"
#include "foundation/log.h"
#include "protocol/handlers/protocol_handler.h"
#include "video/link/video_link_manager.h"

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
    m_audioLinkManager = std::make_unique<AudioLinkManager>(*m_protocolHandler);
    m_videoLinkManager = std::make_unique<VideoLinkManager>(*m_protocolHandler);
}

// The members go in reverse: the video links, the audio links, then the dispatcher that both use.
LinkManager::~LinkManager() = default;

void LinkManager::onTimer(u32 tick, u32 now) {
    m_audioLinkManager->onTimer(tick, now);
    m_videoLinkManager->onTimer(tick, now);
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
        m_videoLinkManager->stopCdnLinkManager(streamId);
        return;
    }
    m_videoLinkManager->stopProxyLinks();
}

void LinkManager::startMediaLink() {
    m_videoLinkManager->getProxyFetcher()->forceFetch();
}

void LinkManager::stopMediaLink() {
    m_videoLinkManager->stopMediaLinkManager();
}

void LinkManager::stopAndStatics() {
    m_videoLinkManager->stopAndStatics();
}

void LinkManager::resetMediaLink() {
    m_videoLinkManager->onNetworkChanged();
}

void LinkManager::notifyApConnected() {
    m_videoLinkManager->getProxyFetcher()->onApConnected();
}

bool LinkManager::checkFetchProxyOnVipMode() {
    return m_videoLinkManager->checkFetchProxyOnVipMode();
}

}  // namespace VXMediaTrans
