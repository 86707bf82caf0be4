/*
 * Exchanges a session key when the link connects, then encrypts what is sent and decrypts what
 * arrives. onConnected sends the public key, and awaitAnswer collects the reply and starts both
 * ciphers before the layers above hear of the connection. The state decides what each call does
 * with its data, and a failure is final.
 */
#include "net/conn/link_layer_enc.h"

#include <string>

#include "foundation/log.h"
#include "net/conn/conn.h"
#include "protocol/wire/message.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans {

namespace {

constexpr u32 SESSIONKEY_LENGTH = 16;
constexpr u32 kMinAnswerBytes = 28;
constexpr u32 kKeyOffset = PacketHeader::kSize + sizeof(u16);
constexpr u32 kUnusedBytesAfterKey = 2;

struct PExchangeKeyReq : Message<PExchangeKeyReq> {
    std::string m_modulus;
    std::string m_exponent;

    static void fields(auto& io, auto& self) { io(self.m_modulus, self.m_exponent); }
};

}  // namespace

LinkLayerEnc::LinkLayerEnc(CConn& conn, const EncLayerDesc& desc)
    : LinkLayer(conn), m_uris(desc), m_rsa(protocol::opensslproxy::acquireRsaKey()) {}

void LinkLayerEnc::send(NetBufferPtr buffer) {
    // The cipher's position moves on with each buffer, so buffers must go down in the order in
    // which they are encrypted. CConn::send holds the output lock around both steps.
    if (m_state == State::kEstablished) {
        m_sendKey.apply(buffer->bytes());
        LinkLayer::send(std::move(buffer));
    }
}

void LinkLayerEnc::onConnected() {
    // The uri is logged as its upper part and its low byte: 2567 shows as 10 7.
    logMessage(kLogInfo, "[netio] LinkLayerEnc::onConnected uri %u %u.\n", m_uris.requestUri >> 8,
               m_uris.requestUri & 0xff);
    // The constructor accepts a missing key; it is noticed here. Past this point m_rsa is set,
    // which startCiphers relies on.
    if (!m_rsa) {
        fail();
        return;
    }
    PExchangeKeyReq request;
    request.m_modulus = m_rsa->modulus();
    request.m_exponent = m_rsa->exponent();
    std::string frame;
    marshalToString(request, m_uris.requestUri, frame);

    m_state = State::kRequestSent;
    // The base send is called by name, since this class's own send drops everything until the
    // exchange is done.
    LinkLayer::send(
        NetBufferPool::alloc({reinterpret_cast<const u8*>(frame.data()), frame.size()}));
    conn().notifyConnState(ConnState::kKeyRequestSent);
}

void LinkLayerEnc::onData(BlockBuf& input, u32 count, const SockAddr& source) {
    switch (m_state) {
        case State::kNew:
            logMessage(
                kLogInfo,
                "[netio] LinkLayerEnc::onData, Error: but status == STATUS_NEW, connId %d.\n",
                conn().connId());
            fail();
            break;
        case State::kRequestSent:
            awaitAnswer(input, count, source);
            break;
        case State::kEstablished:
            decryptAndPassUp(input, count, source);
            break;
        case State::kFailed:
            // Input that comes after a failure is dropped, so that it does not pile up.
            input.clear();
            break;
    }
}

void LinkLayerEnc::awaitAnswer(BlockBuf& input, u32 count, const SockAddr& source) {
    const std::optional<u32> length = conn().tryPartitionPkt();
    // Zero means that the answer is not complete yet, so the bytes stay in the input for the next
    // call. An empty optional is not equal to zero and goes on to fail().
    if (length == 0U) {
        return;
    }
    if (!length || !acceptAnswer(input.bytes().first(*length), count)) {
        fail();
        return;
    }

    // Set before the notifications, so that a send made from within them is encrypted rather than
    // dropped.
    m_state = State::kEstablished;
    logMessage(kLogInfo, "[netio] LinkLayerEnc::onData, RSA done. connId %d.\n", conn().connId());
    conn().notifyConnState(ConnState::kKeyExchangeDone);
    LinkLayer::onConnected();

    input.consume(*length);
    // Bytes that came along behind the answer are already encrypted. With an answer of 100 bytes
    // in an input of 130, the last 30 are decrypted here.
    if (input.size() != 0) {
        decryptAndPassUp(input, input.size(), source);
    }
}

bool LinkLayerEnc::acceptAnswer(std::span<const u8> answer, u32 count) {
    Unpack reader(answer.data(), answer.size());
    PacketHeader header;
    u16 keyLength = 0;
    reader(header, keyLength);

    const auto length = static_cast<u32>(answer.size());
    // A 64-byte key makes this the header plus 68 bytes: two for the count, the key, and two
    // unused. The test below keeps both subspans inside the answer.
    const u32 ownLength = kKeyOffset + keyLength + kUnusedBytesAfterKey;
    if (length < kMinAnswerBytes || header.m_uri != m_uris.responseUri || ownLength > length) {
        logMessage(
            kLogInfo,
            "[netio] LinkLayerEnc::onData, Error: auth failed, nrecv %d resUri %u localUri %u",
            count, header.m_uri, m_uris.responseUri);
        return false;
    }
    if (!startCiphers(answer.subspan(kKeyOffset, keyLength))) {
        return false;
    }
    // The clear frame is delivered before the state becomes established, and so ahead of
    // kKeyExchangeDone.
    if (length > ownLength) {
        logMessage(kLogInfo,
                   "[netio] LinkLayerEnc, get OOB MSG from PExchangeKeyRes, connId %d pExRes->len "
                   "%u OOB_MSG->len %u.\n",
                   conn().connId(), length, length - ownLength);
        conn().deliverCarriedFrame(answer.subspan(ownLength));
    }
    return true;
}

bool LinkLayerEnc::startCiphers(std::span<const u8> encryptedKey) {
    const auto sessionKey = m_rsa->decrypt(encryptedKey);
    if (!sessionKey || sessionKey->size() != SESSIONKEY_LENGTH) {
        logMessage(kLogInfo,
                   "[netio] LinkLayerEnc::onData, Error: num != SESSIONKEY_LENGTH, num %d "
                   "SESSIONKEY_LENGTH %u.\n",
                   sessionKey ? static_cast<int>(sessionKey->size()) : -1, SESSIONKEY_LENGTH);
        return false;
    }
    // Both directions start from the same key but need a cipher each, as their streams advance
    // independently.
    return m_sendKey.setKey(*sessionKey) && m_recvKey.setKey(*sessionKey);
}

void LinkLayerEnc::decryptAndPassUp(BlockBuf& input, u32 count, const SockAddr& source) {
    // Earlier bytes of the input were decrypted when they came. With 10 left over and 30 new, only
    // the last 30 go through the cipher; a second pass would spoil the rest and shift the stream.
    m_recvKey.apply(input.bytes().last(count));
    LinkLayer::onData(input, count, source);
}

void LinkLayerEnc::fail() {
    m_state = State::kFailed;
    conn().onError();
}

}  // namespace VXMediaTrans
