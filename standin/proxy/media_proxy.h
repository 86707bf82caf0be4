#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/wire/packet_writer.h"
#include "protocol/wire/proxy_addr_info.h"
#include "protocol/wire/stream_group_id.h"
#include "protocol/wire/unpack.h"
#include "standin/loopback_server.h"
#include "standin/recording.h"

namespace VXMediaTrans::standin {

/// One logged-in link of one user.
struct ProxyClient {
    u64 uid = 0;
    u8 linkId = 0;
    std::optional<Peer> tcp;
    std::optional<Peer> udp;
    std::set<StreamGroupId> published;
    std::set<StreamGroupId> watched;
    /// Those that the client has taken off UDP, by a UDP leave, until a UDP login names them again.
    /// They belong to the TCP connection's session, and go with it.
    std::set<StreamGroupId> offUdp;
    /// The UDP address that the client's latest UDP leave closed: no media goes there, and what
    /// comes from there later was sent before the leave, and moves nothing back to it.
    std::optional<Peer> leftUdp;
    /// The stamp of the newest UDP ping from the client's UDP address. An older one from elsewhere
    /// comes from an address that the client had before.
    std::optional<u32> udpPingStamp;
    u64 udpFramesReceived = 0;  ///< Of every kind, since UDP logged in.
    /// When anything last came from the client, on either channel: a link keeps its streams for
    /// as long as it is heard within `kLinkTimeout`.
    std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();

    /// Where a group's media goes: UDP while that is logged in for it and not left, else TCP; none
    /// for a client that has neither.
    std::optional<Peer> mediaPeer(const StreamGroupId& groupId) const {
        return udp && udp != leftUdp && !offUdp.contains(groupId) ? udp : tcp;
    }
};

/// How long a link may be silent, or gone, before the proxy drops it and ends the streams that
/// it published: the receive time-out that the module's video links keep on each of their
/// channels (its audio links wait twice as long). A link pings every 3 s, so a live one is never
/// silent that long; a presenter whose link comes back within it goes on as before.
inline constexpr std::chrono::milliseconds kLinkTimeout{15000};

/// One side of a proxy's work, such as logins or relaying. Its constructor takes the MediaProxy and
/// registers for messages there. All of it runs on the proxy's thread, under the proxy's lock.
class ProxyService {
public:
    virtual ~ProxyService() = default;

    /// At least every 10 ms.
    virtual void onTick() {}
    virtual void onDisconnected(const Peer& /*peer*/) {}
};

/// A message as it reached the proxy.
template <typename Message>
struct Received {
    Peer peer;
    Message message;
};

/// Stands in for a media proxy, in the real wire format. It only dispatches and keeps the list of
/// clients; what it does with a message is up to its services, which its constructor lists.
/// Any thread may call it, except where noted.
class MediaProxy final : public LoopbackServer {
public:
    explicit MediaProxy(const ServerOptions& options = {});
    ~MediaProxy() override;

    /// This proxy as a proxy list names it.
    ProxyAddrInfo address() const;

    /// Calls handler(peer, message) for each such message from now on, after earlier handlers.
    template <typename Message, typename Handler>
    void on(Handler handler, u32 uri = Message::kUri) {
        const auto guard = lock();
        m_handlers[uri].push_back([handler](const Peer& peer, Unpack body) {
            Message message;
            message.unmarshal(body);
            if (!body.hasError()) {
                handler(peer, message);
            }
        });
    }

    /// Keeps each such message from now on, for as long as the proxy lives.
    template <typename Message>
    Recording<Received<Message>>& record(u32 uri = Message::kUri) {
        auto messages = std::make_shared<Recording<Received<Message>>>();
        on<Message>(
            [messages](const Peer& peer, const Message& message) {
                messages->add({peer, message});
            },
            uri);
        return *messages;
    }

    /// Adds a service beyond the usual ones.
    template <typename Service>
    Service& addService() {
        auto added = std::make_unique<Service>(*this);
        const auto guard = lock();
        return static_cast<Service&>(*m_services.emplace_back(std::move(added)));
    }

    /// The proxy's service of that type, for a test to steer.
    template <typename Service>
    Service& service() {
        for (const auto& candidate : m_services) {
            if (auto* found = dynamic_cast<Service*>(candidate.get())) {
                return *found;
            }
        }
        throw std::logic_error("the proxy has no such service");
    }

    std::vector<ProxyClient> copyOfClients() const;

    /// Hands the message to the handlers as if it had come from the peer, though it counts as no
    /// datagram of the peer's. For services, on the proxy's thread.
    template <typename Message>
    void dispatch(const Peer& peer, const Message& message) {
        std::string frame;
        if (marshalToString(message, Message::kUri, frame)) {
            handle(peer, frame);
        }
    }

    // For services and handlers, which run under the lock.
    std::vector<ProxyClient>& clients() { return m_clients; }
    /// Null when nobody has logged in from there.
    ProxyClient* findClient(const Peer& peer);

    /// While set, the proxy is deaf on that channel.
    std::atomic<bool> m_ignoresTcp{false};
    std::atomic<bool> m_ignoresUdp{false};

private:
    using FrameHandler = std::function<void(const Peer&, Unpack)>;

    void onFrame(const Peer& peer, std::string_view frame) override;
    void handle(const Peer& peer, std::string_view frame);
    void onDisconnected(const Peer& peer) override;
    void onTick() override;

    std::map<u32, std::vector<FrameHandler>> m_handlers;
    std::vector<ProxyClient> m_clients;
    std::vector<std::unique_ptr<ProxyService>> m_services;
};

}  // namespace VXMediaTrans::standin
