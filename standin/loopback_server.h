#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/system/address_utils.h"
#include "platform/poller.h"
#include "protocol/wire/marshallable.h"
#include "standin/key_exchange.h"

namespace VXMediaTrans::standin {

/// A client as a server sees it: one TCP connection, or one source of datagrams.
struct Peer {
    u32 connection = 0;  ///< Counts from 1; 0 for UDP.
    platform::Endpoint address;

    bool isTcp() const { return connection != 0; }
    friend auto operator<=>(const Peer&, const Peer&) = default;
};

struct ServerOptions {
    u32 ip = kLoopbackIp;
    u16 tcpPort = 0;  ///< 0 lets the system choose.
    u16 udpPort = 0;
    bool encrypted = true;  ///< Whether TCP connections begin with the key exchange.
};

/// The base of the stand-in servers: frames over TCP, behind the key exchange, and over UDP.
///
/// The ports are open from construction on, which throws std::system_error when they cannot be
/// had. A subclass calls start() at the end of its constructor and stop() at the start of its
/// destructor. The hooks run on the server's one thread under lock(), which a subclass may also
/// use for its own state. Any thread may send; sending never blocks.
class LoopbackServer {
public:
    explicit LoopbackServer(const ServerOptions& options = {});
    virtual ~LoopbackServer();

    u32 ip() const { return m_options.ip; }
    u16 tcpPort() const { return m_listener.localEndpoint().port; }
    u16 udpPort() const { return m_udp.localEndpoint().port; }
    /// The datagrams that the UDP socket did not take, as when it was full: they never left.
    u64 unsentDatagrams() const { return m_unsentDatagrams.load(); }
    /// What the UDP socket's send buffer holds, in bytes as the system counts them.
    int udpSendBufferBytes() const { return m_udp.sendBufferSize(); }

    void send(const Peer& peer, u32 uri, const Marshallable& message);
    template <typename Message>
    void send(const Peer& peer, const Message& message) {
        send(peer, Message::kUri, message);
    }
    /// One datagram, or any piece of the TCP stream, whether it is a frame or not. What is sent to
    /// a connection that has gone is dropped.
    void sendBytes(const Peer& peer, std::string_view bytes);

    /// Closes a TCP connection once all that was sent to it has left.
    void disconnect(const Peer& peer);
    void disconnectAll();

protected:
    static constexpr int kTickMs = 10;

    void start();
    void stop();
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const {
        return std::unique_lock(m_lock);
    }

    /// A whole frame, header included: take it apart with a PacketReader.
    virtual void onFrame(const Peer& peer, std::string_view frame) = 0;
    /// All of a TCP connection's input that has not been used yet. A server whose protocol has no
    /// frames overrides this, and erases what it uses. False leaves the input to onFrame().
    virtual bool takeUnframed(const Peer& /*peer*/, std::string& /*input*/) { return false; }
    /// A TCP connection is ready for frames.
    virtual void onConnected(const Peer& /*peer*/) {}
    /// A TCP connection has ended, whichever side closed it.
    virtual void onDisconnected(const Peer& /*peer*/) {}
    /// After each round of input, and at least every kTickMs.
    virtual void onTick() {}

private:
    struct Connection {
        Peer peer;
        platform::Socket socket;
        std::string input;
        std::string output;
        std::optional<Rc4Stream> decryptor;
        std::optional<Rc4Stream> encryptor;
        bool closing = false;        ///< Ends when the output is empty.
        bool refusesOutput = false;  ///< A send failed: what is sent from then on is dropped.
        bool broken = false;
    };

    void run();
    std::vector<platform::PollEntry> watchedSockets() const;
    void acceptConnections();
    void readDatagrams();
    void read(Connection& connection);
    void takeFrames(Connection& connection);
    void exchangeKeys(Connection& connection, std::string_view request);
    void flush(Connection& connection);
    void removeEndedConnections();

    const ServerOptions m_options;
    const platform::Socket m_listener;
    const platform::Socket m_udp;
    platform::Poller m_poller;
    std::vector<char> m_readBuffer;

    mutable std::recursive_mutex m_lock;
    std::map<u32, Connection> m_connections;
    u32 m_lastConnection = 0;

    std::atomic<bool> m_stopping{false};
    std::atomic<u64> m_unsentDatagrams{0};
    std::thread m_thread;
};

}  // namespace VXMediaTrans::standin
