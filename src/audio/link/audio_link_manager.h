#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/link/audio_link.h"
#include "audio/link/probing/audio_proxy_fetch.h"
#include "foundation/stats/flow_counter.h"
#include "net/link_manager_interface.h"

namespace VXMediaTrans {

struct PLoginMediaProxyRes2;
struct PMediaForceReconnect;
struct PMediaProxyDetectPing;
struct PMediaProxyPingRes;
struct PQVSLoginMediaProxyRes;
struct PQVSMediaForceReconnect;
struct PQVSMediaProxyPingRes;

/// The answer to a request for audio proxies.
struct AudioProxyAddrAnswer {
    /// What only the newest form of the answer has.
    struct Details {
        u32 m_allocatorValue = 0;  ///< Goes into the logins.
        u32 m_retryType = 0;
        u32 m_retrySeconds = 0;
    };

    u64 m_uid = 0;
    u32 m_topSid = 0;
    std::vector<NetAddr> m_addresses;
    std::optional<Details> m_details;
};

/// Owns the master and the slave link to the audio proxies with their pool of addresses, routes
/// outgoing packets by uri, and swaps the two roles when the master fails.
///
/// It belongs to the transport thread, but any thread may send and look up a link.
class AudioLinkManager final : public ILinkManager {
public:
    enum class Role : u8 { kMaster, kSlave };

    explicit AudioLinkManager(ILinkDataHandler& dataHandler);
    ~AudioLinkManager() override;

    AudioLink& getLink(Role role) const { return role == Role::kMaster ? master() : slave(); }
    AudioLink& master() const { return *m_links[m_masterIndex]; }
    AudioLink& slave() const { return *m_links[1 - m_masterIndex]; }

    /// Returns the bytes sent, 0 when no channel could take them. `udpOnly` keeps a packet that
    /// would take every way to the role's UDP channel, where its uri allows that.
    u32 sendPacket(u32 uri, const Marshallable& message, Role role = Role::kMaster,
                   bool udpOnly = false);
    void sendSubChannelChange(u64 subSid);

    // Lifecycle
    void onTimer(u32 tick, u32 now) override;
    /// Reopens both links on their addresses.
    void onNetworkChanged() override;
    bool checkFetchProxyOnVipMode() override;
    /// Closes both links and forgets every address.
    void stopMediaLinkManager() override;
    void stopAndStatics() override;
    void onVideoStreamNotify(i32 durationMs, const VideoCaptureTimes& frames) {
        master().onVideoStreamNotify(durationMs, frames);
    }

    // Roles
    u32 getLinkRtt() const override { return master().getRtt(); }
    bool isDoubleLink() const { return m_doubleLink; }
    void setDoubleLink(bool on);
    void checkSwitch(u32 now);
    void checkMasterReady();
    void leaveSlaveUdp() { slave().leaveUdpIfLoggedIn(); }

    // Addresses
    ProxyIPMgr* getProxyIPMgr() const override { return m_pool.get(); }
    AudioProxyFetch* getProxyFetcher() override { return &m_fetcher; }
    u32 getProxyCount() const override;
    bool isProxyAvailable() const override { return m_refetchAfterLogin; }
    void setProxyAvailable(bool available) override { m_refetchAfterLogin = available; }
    /// Fetches at once when the addresses that ran out had been good for a login.
    void onPoolEmpty();
    bool findFailPort(u16 port, LinkKind) const override { return m_failPorts.contains(port); }
    void addFailPort(u16 port, LinkKind) override { m_failPorts.insert(port); }
    void addForbiddenIp(u32 ip);
    void deleteForbiddenIp(u32 ip);
    /// The proxies not to be offered again, oldest first.
    const std::deque<u32>& getForbiddenIps() const { return m_forbiddenIps; }
    void onAudioProxyAddr(const AudioProxyAddrAnswer& answer);

    // What a proxy says, with the channel that it came on. Other links' channels change nothing.
    void onQVSLoginMediaProxy(const PQVSLoginMediaProxyRes& answer, LinkBase& link);
    void onQVSMediaProxyPingRes(const PQVSMediaProxyPingRes& answer, LinkBase& link);
    void onQVSMediaForceReconnect(const PQVSMediaForceReconnect& order);
    void onLoginMediaProxy(LinkBase& link);
    void onLoginMediaProxy2(const PLoginMediaProxyRes2& answer, LinkBase& link);
    void onMediaProxyLoginFailed(LinkBase& link);
    void onMediaProxyPingRes(const PMediaProxyPingRes& answer, LinkBase& link);
    void onMediaProxyDetectPing(const PMediaProxyDetectPing& ping, LinkBase& link);
    void onMediaForceReconnect(const PMediaForceReconnect& order);
    /// For both families; `stamp` is that of the check.
    void onMediaProxyCheckRes(u32 stamp, LinkBase& link);

private:
    AudioLink* ownerOf(const LinkBase& link) const;
    /// Null for a foreign channel and for a repeated answer, which is logged as `what`.
    AudioLink* awaitingLogin(const LinkBase& link, const char* what, const std::string& tail) const;
    void acceptLogin(AudioLink& owner, LinkBase& link);
    void onPingAnswered(u32 rttMs, u32 now, LinkBase& link);
    void reconnectTo(const std::vector<NetAddr>& addresses);
    void switchMasterSlave(const char* reason);
    void logLinkStatus() const;

    u32 route(u32 uri, const Marshallable& message, Role role, bool udpOnly);
    u32 sendDual(u32 uri, const Marshallable& message);
    u32 sendNak(u32 uri, const Marshallable& message);

    const std::unique_ptr<ProxyIPMgr> m_pool;
    const std::unique_ptr<AudioLink> m_links[2];
    AudioProxyFetch m_fetcher{*this};
    std::atomic<size_t> m_masterIndex = 0;
    std::atomic<bool> m_doubleLink = false;
    bool m_refetchAfterLogin = false;
    FlowCounter m_sendFlow;
    std::set<u16> m_failPorts;
    std::deque<u32> m_forbiddenIps;
};

}  // namespace VXMediaTrans
