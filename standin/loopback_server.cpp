/*
 * Runs a TCP and UDP server on one thread that waits on the sockets, reads frames and hands them
 * to onFrame. Other threads may queue output or ask for a disconnect; they change the connections
 * under the lock and wake the poller, while adding and removing stays with the server thread. With
 * encryption on, a connection's first frame must be a key request, and onConnected is held back
 * until it has been answered. A connection ends by being marked closing or broken, and is erased
 * at the end of a round.
 */
#include "standin/loopback_server.h"

#include <algorithm>
#include <random>

#include "protocol/wire/packet_header.h"
#include "protocol/wire/packet_writer.h"
#include "standin/sockets.h"

namespace VXMediaTrans::standin {

namespace {

using platform::SocketKind;

constexpr size_t kMaxFrameBytes = 8 * 1024 * 1024;
/// A client that lets this much pile up has stopped reading.
constexpr size_t kMaxOutputBytes = 64 * 1024 * 1024;
// Bounds one round, so that a flood of datagrams can't keep the connections waiting.
constexpr int kMaxDatagramsPerRound = 256;
/// The listener and the UDP socket come before the connections in a wait.
constexpr size_t kServerSockets = 2;

// The same seed gives the same key, so a connection's number settles its key and runs can be
// repeated.
std::string makeSessionKey(u32 seed) {
    std::mt19937 random(seed);
    std::string key(kSessionKeyBytes, '\0');
    std::ranges::generate(key, [&random] { return static_cast<char>(random()); });
    return key;
}

}  // namespace

LoopbackServer::LoopbackServer(const ServerOptions& options)
    : m_options(options),
      m_listener(openServerSocket(SocketKind::kStream, {options.ip, options.tcpPort})),
      m_udp(openServerSocket(SocketKind::kDatagram, {options.ip, options.udpPort})),
      m_readBuffer(kMaxDatagramBytes) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::start() {
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void LoopbackServer::stop() {
    m_stopping = true;
    // The flag is set before the wake, so the thread sees it when its wait ends. The joinable test
    // lets stop be called again, or without a start.
    m_poller.wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LoopbackServer::send(const Peer& peer, u32 uri, const Marshallable& message) {
    std::string frame;
    if (marshalToString(message, uri, frame)) {
        sendBytes(peer, frame);
    }
}

void LoopbackServer::sendBytes(const Peer& peer, std::string_view bytes) {
    if (!peer.isTcp()) {
        if (m_udp.sendTo(bytes.data(), bytes.size(), peer.address).bytes < 0) {
            m_unsentDatagrams.fetch_add(1);
        }
        return;
    }
    // The lock must allow the same thread to take it again: run holds it while exchangeKeys gets
    // here.
    const auto guard = lock();
    const auto found = m_connections.find(peer.connection);
    if (found == m_connections.end()) {
        return;
    }
    Connection& connection = found->second;
    connection.output += bytes;
    if (connection.encryptor) {
        // Only the new bytes are encrypted. Whatever was still waiting has been through the stream
        // already, and a second pass would garble it.
        connection.encryptor->apply(std::span(connection.output).last(bytes.size()));
    }
    flush(connection);
    if (!connection.output.empty()) {
        // Output is left over, so a wait in progress has to start again with this socket watched
        // for writing.
        m_poller.wake();
    }
}

void LoopbackServer::disconnect(const Peer& peer) {
    const auto guard = lock();
    if (const auto found = m_connections.find(peer.connection); found != m_connections.end()) {
        // Only marks the connection, so its waiting output can still go out and loops over the
        // connections stay valid.
        found->second.closing = true;
        m_poller.wake();
    }
}

void LoopbackServer::disconnectAll() {
    const auto guard = lock();
    for (const auto& [id, connection] : m_connections) {
        disconnect(connection.peer);
    }
}

void LoopbackServer::run() {
    while (!m_stopping) {
        // The list is built and waited on without holding the lock throughout, so other threads
        // can send in the meantime.
        std::vector<platform::PollEntry> entries = watchedSockets();
        m_poller.wait(entries, kTickMs);

        const auto guard = lock();
        // Only this thread adds and removes connections, so they still line up with the entries.
        auto entry = entries.begin() + kServerSockets;
        for (auto& [id, connection] : m_connections) {
            if ((entry++)->readable) {
                read(connection);
            }
            flush(connection);
        }
        // Comes after the loop above, because a new connection has no entry in this round's list.
        acceptConnections();
        readDatagrams();
        removeEndedConnections();
        // Runs once a round with the lock held, so also when traffic or a wake ends the wait
        // before kTickMs is up.
        onTick();
    }
}

std::vector<platform::PollEntry> LoopbackServer::watchedSockets() const {
    std::vector<platform::PollEntry> entries{{m_listener.fd(), true}, {m_udp.fd(), true}};
    const auto guard = lock();
    for (const auto& [id, connection] : m_connections) {
        // Writing is watched only while output waits; an idle socket is nearly always writable and
        // would end each wait at once.
        entries.push_back({connection.socket.fd(), true, !connection.output.empty()});
    }
    return entries;
}

void LoopbackServer::acceptConnections() {
    platform::Endpoint address;
    while (std::optional<platform::Socket> socket = m_listener.accept(address)) {
        socket->setNoDelay(true);
        Connection& connection = m_connections[++m_lastConnection];
        connection.peer = {m_lastConnection, address};
        connection.socket = std::move(*socket);
        // With encryption on, exchangeKeys makes this call once the keys are in place.
        if (!m_options.encrypted) {
            onConnected(connection.peer);
        }
    }
}

void LoopbackServer::readDatagrams() {
    for (int count = 0; count < kMaxDatagramsPerRound; ++count) {
        Peer peer;
        const platform::IoResult result =
            m_udp.recvFrom(m_readBuffer.data(), m_readBuffer.size(), peer.address);
        if (result.error) {
            return;
        }
        const std::string_view frame(m_readBuffer.data(), static_cast<size_t>(result.bytes));
        // A datagram has to hold exactly one frame: one whose length field differs from its size
        // is dropped.
        if (!frame.empty() && peekFrameLength(frame.data(), frame.size()) == frame.size()) {
            onFrame(peer, frame);
        }
    }
}

void LoopbackServer::read(Connection& connection) {
    const platform::IoResult result =
        connection.socket.recv(m_readBuffer.data(), m_readBuffer.size());
    if (result.bytes <= 0) {
        // A transient error leaves the connection for a later round. Once set, broken stays set.
        connection.broken = connection.broken || !result.error.isTransient();
        return;
    }
    const std::span bytes(m_readBuffer.data(), static_cast<size_t>(result.bytes));
    // Decrypted before it is stored, so each byte passes through the stream once, even if its
    // frame takes several reads to arrive.
    if (connection.decryptor) {
        connection.decryptor->apply(bytes);
    }
    connection.input.append(bytes.data(), bytes.size());
    if (!takeUnframed(connection.peer, connection.input)) {
        takeFrames(connection);
    }
}

void LoopbackServer::takeFrames(Connection& connection) {
    std::string_view rest = connection.input;
    while (rest.size() >= PacketHeader::kLengthBytes && !connection.closing) {
        const size_t length = peekFrameLength(rest.data(), rest.size());
        // A length that doesn't go beyond its own field can't be a frame, and a 0 would keep this
        // loop on the same spot forever.
        if (length <= PacketHeader::kLengthBytes || length > kMaxFrameBytes) {
            connection.broken = true;
            return;
        }
        if (rest.size() < length) {
            // The start of an unfinished frame stays in the input until more bytes arrive.
            break;
        }
        if (m_options.encrypted && !connection.decryptor) {
            exchangeKeys(connection, rest.substr(0, length));
        } else {
            onFrame(connection.peer, rest.substr(0, length));
        }
        rest.remove_prefix(length);
    }
    // Handled frames are cut off in one go, since rest is a view into the input and must stay
    // valid during the loop. With 100 bytes and frames of 40 and 50, rest is 10 and 90 are erased.
    connection.input.erase(0, connection.input.size() - rest.size());
}

void LoopbackServer::exchangeKeys(Connection& connection, std::string_view request) {
    const std::string key = makeSessionKey(connection.peer.connection);
    const std::optional<std::string> answer = answerKeyRequest(request, key);
    if (!answer) {
        connection.closing = true;
        return;
    }
    // Has to come before the encryptor exists, as the client can't decrypt until it has read the
    // key from this answer.
    sendBytes(connection.peer, *answer);
    connection.decryptor.emplace(key);
    connection.encryptor.emplace(key);
    // Called last, so that whatever it sends is already encrypted.
    onConnected(connection.peer);
}

void LoopbackServer::flush(Connection& connection) {
    if (connection.output.empty()) {
        return;
    }
    if (connection.refusesOutput) {
        connection.output.clear();
        return;
    }
    const platform::IoResult result =
        connection.socket.send(connection.output.data(), connection.output.size());
    if (result.bytes > 0) {
        // The socket may take only part; the remainder waits for the next flush.
        connection.output.erase(0, static_cast<size_t>(result.bytes));
    } else if (connection.output.size() > kMaxOutputBytes) {
        connection.broken = true;
    } else if (!result.error.isTransient()) {
        // A client that has hung up may have sent more before it did: the end is for the reading
        // to find, once that input is used.
        connection.refusesOutput = true;
        connection.output.clear();
    }
}

void LoopbackServer::removeEndedConnections() {
    for (auto next = m_connections.begin(); next != m_connections.end();) {
        const Connection& connection = next->second;
        // A broken connection goes at once, a closing one only when its output has been sent or
        // dropped.
        if (connection.broken || (connection.closing && connection.output.empty())) {
            // Copied because the erase destroys the connection. onDisconnected runs after it, so a
            // send to this peer finds nothing and is ignored.
            const Peer peer = connection.peer;
            next = m_connections.erase(next);
            onDisconnected(peer);
        } else {
            ++next;
        }
    }
}

}  // namespace VXMediaTrans::standin
