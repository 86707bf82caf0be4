// The receiving half of CConn: reads and framing, all on the IO thread.

#include <array>
#include <memory>

#include "foundation/host.h"
#include "foundation/log.h"
#include "net/conn/conn.h"
#include "net/conn/link_layer.h"
#include "protocol/wire/packet_header.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kLengthBytes = PacketHeader::kLengthBytes;
/// A flood on one UDP socket must not keep the loop from the others; the rest waits one pass.
constexpr u32 kMaxDatagramsPerPass = 1024;
/// Datagrams taken with one call. Each slot holds the largest datagram, so none is ever cut short.
constexpr u32 kDatagramsPerRead = 8;
// Eight slots of this size make 524288 bytes for each thread that reads datagrams.
constexpr u32 kDatagramSlotBytes = 65536;

/// Where the IO thread reads datagrams, for every connection. Pages that no datagram reached are
/// never touched, so most of it costs no memory.
std::span<platform::DatagramSlot> datagramSlots() {
    thread_local std::unique_ptr<u8[]> t_space;
    thread_local std::array<platform::DatagramSlot, kDatagramsPerRead> t_slots;
    if (!t_space) {
        // Allocated without being written, which is what leaves the unused pages untouched. The
        // slots are shared by the thread's connections and filled again by the next read, so their
        // contents last only until then.
        t_space = std::make_unique_for_overwrite<u8[]>(kDatagramsPerRead * kDatagramSlotBytes);
        for (u32 i = 0; i < kDatagramsPerRead; ++i) {
            t_slots[i] = {.data = t_space.get() + i * kDatagramSlotBytes,
                          .capacity = kDatagramSlotBytes,
                          .size = 0,
                          .source = {}};
        }
    }
    return t_slots;
}

u32 frameLength(std::span<const u8> bytes) {
    return peekFrameLength(bytes.data(), bytes.size());
}

/// A frame larger than the input buffer could never be completed.
bool isValidLength(u32 length) {
    // The length counts its own field, so a frame must be longer than that. The lower bound also
    // keeps deliverStreamFrames() moving: a length of 0 would never advance it.
    return length > kLengthBytes && length <= BlockBuf::kMaxSize;
}

}  // namespace

// One batch per thread; its m_conn is null except while a connection reads.
thread_local CConn::RecvBatch CConn::t_recvBatch;

void CConn::onRecv() {
    if (!isActive()) {
        return;
    }
    // The first event on a connecting socket settles the connect and reads nothing; data is left
    // for a later call. The batch is not open yet, so these notices go to the sink directly.
    if (m_status == Status::kConnecting) {
        finishConnect();
        return;
    }
    // Everything this read posts reaches the sink in one call, so that its thread wakes once for
    // all of it, and carries one reading of the clock.
    t_recvBatch.m_conn = this;
    t_recvBatch.m_time = host::tickCount();
    try {
        readAll();
    } catch (...) {
        // Also needed on an exception: it delivers what was collected and clears m_conn. Otherwise
        // later posts from this thread would still be put in the batch.
        flushRecvBatch();
        throw;
    }
    flushRecvBatch();
}

void CConn::readAll() {
    if (!isTcp() && m_layers.empty()) {
        readDatagrams();
        return;
    }
    // A stream gets one read per pass and the rest waits in the socket. Datagrams behind layers
    // are read singly, up to the limit. isActive() is checked each time because a delivery may
    // fail the connection, or another thread may close it.
    const u32 maxReads = isTcp() ? 1 : kMaxDatagramsPerPass;
    for (u32 reads = 0; reads < maxReads && isActive(); ++reads) {
        if (!readOnce()) {
            break;
        }
    }
}

// A UDP socket without layers: its datagrams go out as they are, so they need not pass through the
// input buffer, and one call takes several. A short batch shows that the socket is empty.
void CConn::readDatagrams() {
    const std::span<platform::DatagramSlot> slots = datagramSlots();
    for (u32 reads = 0; reads < kMaxDatagramsPerPass && isActive();) {
        const platform::IoResult result = m_socket.recvMany(slots);
        // Usually a transient error meaning that nothing is left, which onRecvError() passes over
        // in silence.
        if (result.bytes < 1) {
            onRecvError(result, m_remoteAddr);
            return;
        }
        const auto count = static_cast<u32>(result.bytes);
        for (const platform::DatagramSlot& slot : slots.first(count)) {
            const SockAddr source(slot.source);
            // An empty datagram is legal on UDP. It is logged and ignored, and the others of the
            // batch are still delivered.
            if (slot.size == 0) {
                onRecvError({0, {}}, source);
            } else {
                deliverDatagram({static_cast<const u8*>(slot.data), slot.size}, source);
            }
        }
        // Only full batches come round again, so the limit of 1024 is met exactly after 128 calls.
        reads += count;
        if (count < slots.size()) {
            return;
        }
    }
}

void CConn::flushRecvBatch() {
    // Cleared before the sink is called, so that anything it makes this connection post goes out
    // directly instead of growing the vector being handed over.
    t_recvBatch.m_conn = nullptr;
    if (!t_recvBatch.m_messages.empty()) {
        // m_sink needs no null check: post() drops messages when there is no sink, so the batch
        // would be empty.
        m_sink->onRecvPackets(t_recvBatch.m_messages);
        t_recvBatch.m_messages.clear();
    }
}

bool CConn::readOnce() {
    // Preset to the remote address because a TCP read does not fill in a source; on UDP recvFrom()
    // is given it to overwrite.
    platform::Endpoint endpoint = m_remoteAddr.endpoint();
    const platform::IoResult result = realRecv(m_input.freeSpace(), endpoint);
    const SockAddr source(endpoint);
    if (result.bytes < 1) {
        onRecvError(result, source);
        return false;
    }

    const auto count = static_cast<u32>(result.bytes);
    m_input.commit(count);
    if (m_layers.empty()) {
        deliverFrames(source);
    } else {
        // The layer gets the whole buffer, which may still hold bytes of earlier reads, and
        // `count` says how many at its end are new.
        m_layers.back()->onData(m_input, count, source);
    }
    return true;
}

platform::IoResult CConn::realRecv(std::span<u8> space, platform::Endpoint& source) {
    return isTcp() ? m_socket.recv(space.data(), space.size())
                   : m_socket.recvFrom(space.data(), space.size(), source);
}

// Sorts a read that gave no data into three cases: transient errors are dropped silently, harmless
// UDP results are logged, and the rest end the connection through onError().
void CConn::onRecvError(platform::IoResult result, const SockAddr& source) {
    if (result.error.isTransient()) {
        return;
    }
    const std::string ip = source.ipText();
    logMessage(kLogInfo,
               "[netio] debug-info CConn::onRecv m_input.read failed, connId:%d, addr:%s, port:%d, "
               "sockType:%s, nrecv:%d, errno:%d",
               m_connId, ip.c_str(), source.getHostPort(), isTcp() ? "tcp" : "udp", result.bytes,
               result.error.code);
    // With 0 bytes, UDP returns here, as that was an empty datagram, while TCP goes on, as the
    // peer has ended the stream. With a negative count, isIgnoreSocketErrno() decides.
    if (result.bytes < 0 ? isIgnoreSocketErrno(result.error, source) : !isTcp()) {
        return;
    }
    if (result.bytes == 0) {
        logMessage(kLogInfo,
                   "[netio] CConn::onRecvError tcp peer orderly shutdown the connect.(connId:%d ip "
                   "%s port %d) %s",
                   m_connId, ip.c_str(), source.getHostPort(), stackName());
    } else if (isTcp()) {
        // A reset, or any other end but the peer's FIN: what it sent last may not all be here.
        markCut();
    }
    logMessage(kLogInfo,
               "[netio] debug-info CConn::onRecvError Failed to read from socket.(connId:%d nrecv "
               "%d errno %d socktype %d ip %s) %s",
               m_connId, result.bytes, result.error.code, static_cast<int>(m_sockType), ip.c_str(),
               stackName());
    // Comes after markCut(), since onError() puts m_isCut into the message it posts.
    onError();
}

// A UDP socket can report that a destination is unreachable for a datagram sent earlier. That ends
// the connection only if it concerns the remote address; on TCP no error is ignored here.
bool CConn::isIgnoreSocketErrno(platform::SocketError error, const SockAddr& source) const {
    if (!isTcp() && error.isUnreachable() && source.differs(m_remoteAddr)) {
        return true;  // about a datagram to some other peer
    }
    logMessage(kLogInfo,
               "[netio] CConn::isIgnoreSocketErrno socket receive fatal error.(connId:%d errno %d "
               "sockType %d ip %s port %d) %s",
               m_connId, error.code, static_cast<int>(m_sockType), source.ipText().c_str(),
               source.getHostPort(), stackName());
    return false;
}

void CConn::deliverFrames(const SockAddr& source) {
    if (isTcp()) {
        deliverStreamFrames();
    } else {
        deliverDatagram(m_input.bytes(), source);
        // A datagram is whole or worthless, so nothing of it is kept for the next read, unlike the
        // tail of a stream.
        m_input.clear();
    }
}

// Posts the complete frames and keeps the tail. With 250 bytes holding frames of 100, 100 and 100,
// two are posted, `rest` ends at 50 bytes, and consume(200) moves those to the front for the next
// read to extend.
void CConn::deliverStreamFrames() {
    std::span<const u8> rest = m_input.bytes();
    while (rest.size() >= kLengthBytes) {
        const u32 length = frameLength(rest);
        if (!isValidLength(length)) {
            logMessage(kLogInfo,
                       "[netio] debug-info CConn::_onData wrong length of a packet!!! connId:%u, "
                       "len %u buf_size %d %s",
                       m_connId, length, static_cast<int>(rest.size()), stackName());
            // After a bad length the start of the next frame cannot be found, so the stream is
            // given up. Frames already posted stand.
            onError();
            break;
        }
        if (rest.size() < length) {
            break;
        }
        postBytes(NetMsgType::kPacket, rest.first(length), m_remoteAddr);
        rest = rest.subspan(length);
    }
    // Done once, after the loop: `rest` points into the buffer, and consuming moves the bytes it
    // refers to.
    m_input.consume(m_input.size() - static_cast<u32>(rest.size()));
}

// A datagram must hold exactly one frame: 100 bytes that announce 90 or 110 are dropped. The
// connection lives on, because the next datagram starts afresh.
void CConn::deliverDatagram(std::span<const u8> datagram, const SockAddr& source) {
    const auto size = static_cast<u32>(datagram.size());
    const u32 length = frameLength(datagram);
    if (size < kLengthBytes) {
        logMessage(kLogInfo,
                   "[netio] CConn::_onData UDP Error: udp packet size < 4, drop it. connId:%u, "
                   "size %d %s",
                   m_connId, size, stackName());
    } else if (length != size) {
        logMessage(
            kLogInfo,
            "[netio] CConn::_onData wrong length of a packet!!! connId:%u, len %u buf_size %d %s",
            m_connId, length, size, stackName());
    } else {
        postBytes(NetMsgType::kPacket, datagram, source);
    }
}

// Checks no frame length, so on TCP a message may hold part of a frame or several. The input is
// emptied even when a short datagram is dropped.
void CConn::deliverUnframed(const SockAddr& source) {
    if (!isTcp() && m_input.size() < kLengthBytes) {
        logMessage(kLogInfo,
                   "[netio] CConn::_onDataDirect UDP Error: udp packet size < 4, drop it. "
                   "connId:%u, size %d %s",
                   m_connId, m_input.size(), stackName());
    } else {
        postBytes(NetMsgType::kRawData, m_input.bytes(), source);
    }
    m_input.clear();
}

void CConn::deliverCarriedFrame(std::span<const u8> bytes) {
    const u32 length = frameLength(bytes);
    // A bad frame is only logged and skipped, as the outer framing is still intact. Bytes after
    // the frame are ignored: 120 bytes announcing 100 post the first 100.
    if (!isValidLength(length) || length > bytes.size()) {
        logMessage(kLogInfo,
                   "[netio] CConn::_onMsgOOB wrong length of a MSG_OOB packet!!! connId:%u, len %u "
                   "buf_size %d",
                   m_connId, length, static_cast<int>(bytes.size()));
        return;
    }
    postBytes(NetMsgType::kPacket, bytes.first(length), m_remoteAddr);
}

// Only looks, and consumes nothing. If the input announces 100 bytes, 60 present give 0, and 100
// or 130 give 100. A bad length gives no value and does not fail the connection; that is left to
// the caller. On UDP the answer is always 0.
std::optional<u32> CConn::tryPartitionPkt() {
    if (!isTcp() || m_input.size() < kLengthBytes) {
        return 0;
    }
    const u32 length = frameLength(m_input.bytes());
    if (!isValidLength(length)) {
        logMessage(kLogInfo,
                   "[netio] CConn::tryPartitionPkt: wrong length of a packet!!! connId:%u, len %u "
                   "buf_size %d",
                   m_connId, length, m_input.size());
        return std::nullopt;
    }
    if (m_input.size() < length) {
        logMessage(
            kLogInfo,
            "[netio] CConn::tryPartitionPkt, data is not enough, connId:%u, len %u buf_size %d",
            m_connId, length, m_input.size());
        return 0;
    }
    return length;
}

void CConn::postBytes(NetMsgType type, std::span<const u8> bytes, const SockAddr& source) {
    NetBufferPtr buffer = NetBufferPool::alloc(bytes);
    // Within a batch all buffers share the time taken at the start of the read; outside one the
    // clock is read for each.
    buffer->m_time = isBatching() ? t_recvBatch.m_time : host::tickCount();
    buffer->m_peer = source;
    post(type, std::move(buffer));
}

}  // namespace VXMediaTrans
