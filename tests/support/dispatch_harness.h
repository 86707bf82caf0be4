#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vxmediatrans/requests/stream.h>

#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/signal_manager.h"
#include "foundation/system/address_utils.h"
#include "net/link/udp_link.h"
#include "protocol/handlers/protocol_handler.h"
#include "protocol/handlers/signal_protocol_handler.h"
#include "protocol/messages/proxy_list.h"
#include "protocol/wire/packet_writer.h"
#include "support/running_module.h"

namespace VXMediaTrans {

template <class Msg>
std::string frameOf(const Msg& message, u32 uri = Msg::kUri) {
    std::string frame;
    marshalToString(message, uri, frame);
    return frame;
}

/// A stream with audio and video as the host names it and as the servers allocate it.
struct TestStream {
    std::string m_name;
    u64 m_id = 0;
    u16 m_serverGenSeq = 0;

    StreamGroupId video() const { return group(StreamGroupId::kVideo, 400); }
    StreamGroupId audio() const { return group(StreamGroupId::kAudio, 1); }

    /// Served by a loopback port on which nobody listens.
    std::vector<StreamAllocateInfo> allocation() const {
        const ProxyAddrInfo proxy{kLoopbackIp, {9}, {9}, {}};
        return {{video(), {proxy}, ""}, {audio(), {proxy}, ""}};
    }

    StreamGroupId group(u8 streamType, u16 codecType) const {
        const TestUser user;
        return {
            static_cast<u8>(user.m_appId), streamType, codecType, user.m_subSid, 1, m_serverGenSeq};
    }
};

/// A running module whose dispatchers can be handed frames directly, as if a link had got them.
class DispatchHarness : public RunningModule, private ILinkHandler {
public:
    const TestStream m_published{"published", 11, 1};
    const TestStream m_watched{"watched", 22, 2};

    void fromProxy(std::string_view frame, u32 copies = 1) {
        deliver(*LinkManager::instance()->getProtocolHandler(), frame, copies);
    }

    /// Hands every frame over in one visit to the transport thread, as a burst off the network.
    void fromProxy(const std::vector<std::string>& frames) {
        deliver(*LinkManager::instance()->getProtocolHandler(), frames);
    }

    void fromSignalLink(std::string_view frame) {
        deliver(MediaManager::instance()->getSignalManager()->getProtocolHandler(), frame);
    }

    void fromSignalLink(const std::vector<std::string>& frames) {
        deliver(MediaManager::instance()->getSignalManager()->getProtocolHandler(), frames);
    }

    /// How often the dispatchers have marked the link as active.
    u32 linkActivity() const { return m_link.getLinkStatics().getRecvCount(); }

    /// Joins and names both streams, which then wait for their proxy lists.
    void joinWithStreams() {
        join();
        nameStream(m_published, true);
        nameStream(m_watched, false);
    }

    PPresenterGetProxyListRsp presenterList() const {
        auto list = allocatedList<PPresenterGetProxyListRsp>();
        list.m_allocatedStreams = m_published.allocation();
        return list;
    }

    PAudienceGetProxyListRsp audienceList() const {
        auto list = allocatedList<PAudienceGetProxyListRsp>();
        list.m_allocatedStreams[m_watched.m_name] = m_watched.allocation();
        return list;
    }

    void passList(const PPresenterGetProxyListRsp& list) {
        passList(VideoProxyListRequest::kPresenterAnswer, frameOf(list));
    }

    void passList(const PAudienceGetProxyListRsp& list) {
        passList(VideoProxyListRequest::kAudienceAnswer, frameOf(list));
    }

    /// Hands a proxy list over as the host does, and waits until it has been handled.
    void passList(u16 answerType, std::string frame) {
        VideoProxyListRequest request;
        const bool isPresenter = answerType == VideoProxyListRequest::kPresenterAnswer;
        request.m_kind = VideoProxyListRequest::makeKind(answerType, isPresenter);
        request.m_data = std::move(frame);
        request.m_streamName = m_published.m_name;
        request.m_seqId = m_published.m_id;
        call(request);
        flush();
    }

private:
    template <class List>
    static List allocatedList() {
        List list;
        list.m_appId = TestUser().m_appId;
        list.m_result = ProxyListOutcome::kAllocated;
        return list;
    }

    void nameStream(const TestStream& stream, bool isPresenter) {
        SetStreamInfosRequest request;
        request.m_streams = {{stream.m_name, stream.m_id}};
        request.m_isPresenter = isPresenter;
        call(request);
        flush();
    }

    void deliver(ILinkDataHandler& dispatcher, std::string_view frame, u32 copies = 1) {
        onTransportThread([&] {
            const u32 now = host().clock().now();
            for (u32 copy = 0; copy < copies; ++copy) {
                dispatcher.onData(reinterpret_cast<const u8*>(frame.data()),
                                  static_cast<u32>(frame.size()), now, m_link, now);
            }
        });
    }

    void deliver(ILinkDataHandler& dispatcher, const std::vector<std::string>& frames) {
        onTransportThread([&] {
            const u32 now = host().clock().now();
            for (const std::string& frame : frames) {
                dispatcher.onData(reinterpret_cast<const u8*>(frame.data()),
                                  static_cast<u32>(frame.size()), now, m_link, now);
            }
        });
    }

    void onChannelClosed(LinkBase&) override {}
    void onChannelConnected(LinkBase&) override {}

    UdpLink m_link{this, nullptr, nullptr};
};

}  // namespace VXMediaTrans
