// The sending half of CConn: the output queue and its flush.

#include <algorithm>
#include <array>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "net/conn/conn.h"
#include "net/conn/link_layer.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kShortSendLogOneIn = 100;

}  // namespace

void CConn::send(NetBufferPtr buffer) {
    const auto lock = lockOutput();
    if (m_layers.empty()) {
        sendRaw(std::move(buffer));
    } else {
        m_layers.front()->send(std::move(buffer));
    }
}

bool CConn::hold(NetBufferPtr& buffer) {
    if (isTcp() || !m_layers.empty()) {
        return false;
    }
    const auto lock = lockOutput();
    if (!isActive() || buffer->bytes().empty()) {
        return false;
    }
    if (makeRoomInOutput()) {
        m_output.push_back(std::move(buffer));
        m_holdsBatch = true;
    }
    return true;
}

void CConn::flushHeld() {
    flush();
}

// Held datagrams were given to the connection before it closed or failed, and a send without a
// batch would have sent them then: they leave now, ahead of the end.
void CConn::sendHeld() {
    if (m_holdsBatch) {
        flush();
    }
}

void CConn::sendRaw(NetBufferPtr buffer) {
    const auto lock = lockOutput();
    if (!isActive() || buffer->bytes().empty() || !makeRoomInOutput()) {
        return;
    }
    m_output.push_back(std::move(buffer));
    flush();
}

bool CConn::makeRoomInOutput() {
    if (m_output.size() <= kMaxQueuedBuffers) {
        return true;
    }
    if (isCipherStream()) {
        logMessage(kLogWarning,
                   "[netio] CConn::sendRaw send queue of an encrypted link is full, connId:%d",
                   m_connId);
        onError();
        return false;
    }
    // The rest of a buffer that is partly written must follow, or the peer loses the framing.
    const bool frontBegun = m_output.front()->m_offset != 0;
    m_output.erase(m_output.begin() + (frontBegun ? 1 : 0));
    return true;
}

bool CConn::isCipherStream() const {
    return std::ranges::any_of(m_layers, &LinkLayer::isCipherStream);
}

void CConn::onSend() {
    if (!isActive()) {
        return;
    }
    if (m_status == Status::kConnecting) {
        finishConnect();
    } else {
        flush();
    }
}

void CConn::flush() {
    const auto lock = lockOutput();
    // A write during a TCP connect would swallow the error that tells how the connect ended.
    const bool canWrite = !isTcp() || m_status == Status::kConnected;
    m_holdsBatch = false;
    if (!isTcp()) {
        flushDatagrams();
    }
    while (canWrite && isActive() && !m_output.empty()) {
        NetBuffer& front = *m_output.front();
        if (!(isTcp() ? sendTcp(front) : sendUdp(front))) {
            break;
        }
        m_output.pop_front();
    }
    updateEvents();
}

/// Returns whether the buffer is done with. A broken connection is left for the read to report.
bool CConn::sendTcp(NetBuffer& buffer) {
    const platform::IoResult result = realSend(buffer);
    if (result.bytes >= 0) {
        buffer.m_offset += static_cast<u32>(result.bytes);
        return buffer.m_offset == buffer.bytes().size();
    }
    if (result.error.isTransient()) {
        return false;
    }
    u32 leftOut = 0;
    if (m_sendErrors.pass(leftOut, host::tickCount(), kSendErrorLogSpanMs)) {
        logMessage(kLogInfo,
                   "[netio] CConn::sendTcp WSAGetLastError != WSAEWOULDBLOCK, link maybe broken! "
                   "connId:%d, lastErrCode %u",
                   m_connId, result.error.code);
    }
    return true;
}

/// Sends the queued datagrams several to a system call; the last one, or one that the socket
/// refused, is left to the single send.
void CConn::flushDatagrams() {
    while (isActive() && m_output.size() > 1 && sendDatagramBatch()) {
    }
}

/// Returns whether the socket may take more.
bool CConn::sendDatagramBatch() {
    constexpr std::size_t kMaxBatch = 32;
    std::array<platform::Datagram, kMaxBatch> datagrams;
    std::array<int, kMaxBatch> sentBytes{};
    const std::size_t count = std::min(kMaxBatch, m_output.size());
    for (std::size_t i = 0; i < count; ++i) {
        const NetBuffer& buffer = *m_output[i];
        datagrams[i] = {buffer.bytes().data(), buffer.bytes().size(),
                        destinationOf(buffer).endpoint()};
    }
    const platform::BatchResult result =
        m_socket.sendToMany(std::span(datagrams).first(count), sentBytes);
    if (result.sent == 0) {
        return false;  // the single send meets the same error and deals with it
    }
    for (std::size_t i = 0; i < result.sent; ++i) {
        onUdpSent(*m_output.front(), {sentBytes[i], {}});
        m_output.pop_front();
    }
    return result.sent == count;
}

/// Returns whether the buffer is done with.
bool CConn::sendUdp(const NetBuffer& buffer) {
    return onUdpSent(buffer, realSend(buffer));
}

bool CConn::onUdpSent(const NetBuffer& buffer, platform::IoResult result) {
    if (result.error.isTransient()) {
        return false;
    }
    const auto length = static_cast<int>(buffer.bytes().size());
    if (result.error) {
        u32 leftOut = 0;
        if (m_sendErrors.pass(leftOut, host::tickCount(), kSendErrorLogSpanMs)) {
            logMessage(kLogError,
                       "[netio] CConn::sendUdp WSAGetLastError != WSAEWOULDBLOCK, link maybe "
                       "broken! connId:%d, lastErrCode %u",
                       m_connId, result.error.code);
        }
    } else if (result.bytes != length && randomBelow(kShortSendLogOneIn) == 0) {
        const SockAddr& destination = destinationOf(buffer);
        logMessage(
            kLogError,
            "[netio] CConn::sendUdp exception udp send result.(connId:%u fd:%d %s:%hu)(%d!=%d)",
            m_connId, m_socket.fd(), destination.ipText().c_str(), destination.getHostPort(),
            result.bytes, length);
    }
    return true;
}

platform::IoResult CConn::realSend(const NetBuffer& buffer) {
    const std::span<const u8> unsent = buffer.bytes().subspan(buffer.m_offset);
    return isTcp()
               ? m_socket.send(unsent.data(), unsent.size())
               : m_socket.sendTo(unsent.data(), unsent.size(), destinationOf(buffer).endpoint());
}

const SockAddr& CConn::destinationOf(const NetBuffer& buffer) const {
    return buffer.m_peer.getIp() != 0 ? buffer.m_peer : m_remoteAddr;
}

}  // namespace VXMediaTrans
