#pragma once

#include <atomic>
#include <map>

#include "protocol/messages/cdn_proxy.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// The work of a CDN proxy: it registers the viewers of P2P streams, tells each its public address
/// and the others' addresses, and relays their punches. It grants whatever they ask for, and
/// shares the sub-streams out among viewers that leave this to it.
class CdnService final : public ProxyService {
public:
    explicit CdnService(MediaProxy& proxy);

    /// Not 0: registers are refused with this result.
    std::atomic<u8> m_registerResult{0};
    /// While false, registers are taken but not answered, as if each answer were still on its way.
    std::atomic<bool> m_answersRegisters{true};

private:
    struct Viewer {
        Peer tcp;
        PeerNodeRecord node;
    };
    /// The viewers of one stream, by uid.
    using Audience = std::map<u64, Viewer>;

    void onDisconnected(const Peer& peer) override;
    void onRegister(const Peer& peer, const PCdnP2PUserRegister& request);
    void onPing(const Peer& peer, const PCdnProxyPing& ping);
    void onGetNodes(const Peer& peer, const PCdnP2PGetNodes& request);
    void relay(u32 uri, const PCdnP2PNodePunchThroughProxy& message);
    void onSubscribe(const Peer& peer, const PCDNP2PSubscribeReq& request);
    void onCompete(const Peer& peer, const PCDNP2PCompeteSubscribeReq& request);

    Audience& audienceOf(const CdnGroupId& groupId) { return m_audiences[groupId.toString()]; }

    MediaProxy& m_proxy;
    std::map<std::string, Audience> m_audiences;
};

}  // namespace VXMediaTrans::standin
