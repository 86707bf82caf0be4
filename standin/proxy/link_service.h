#pragma once

#include "protocol/messages/video_link.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Keeps clients' links: logins, the UDP test, pings, leaving, and the stream group ids of clients
/// that have no proxy list.
class LinkService final : public ProxyService {
public:
    explicit LinkService(MediaProxy& proxy);

    /// Unless 0, every login is refused with this code.
    std::atomic<u8> m_rejectCode{0};

private:
    void onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login);
    void admit(const Peer& peer, const PLoginVideoProxyUniformly& login);
    void onTest(const Peer& peer, const PVideoProxyTest3& test);
    void onPing(const Peer& peer, const PVideoProxyPing3& ping);
    void onLeave(const Peer& peer, const LeaveVideoProxy3& leave);
    template <typename Answer, typename Fetch>
    void onFetch(const Peer& peer, const Fetch& fetch);

    MediaProxy& m_proxy;
};

}  // namespace VXMediaTrans::standin
