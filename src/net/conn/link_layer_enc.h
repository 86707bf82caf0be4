#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "net/conn/link_layer.h"
#include "net/conn/openssl_proxy.h"
#include "net/conn_params.h"

namespace VXMediaTrans {

/// The proxies' link encryption. This side sends its RSA public key in clear, the server answers
/// with a session key encrypted under it, and from then on one RC4 stream runs in each direction.
///
///     request   header, u16-counted modulus, u16-counted exponent (both big-endian)
///     answer    header, u16-counted encrypted key, two unused bytes, optionally one clear frame
///
/// It is weak and authenticates nobody; it exists because the servers speak it.
class LinkLayerEnc final : public LinkLayer {
public:
    LinkLayerEnc(CConn& conn, const EncLayerDesc& desc);

    /// Drops the buffer until the exchange is done.
    void send(NetBufferPtr buffer) override;
    void onConnected() override;
    void onData(BlockBuf& input, u32 count, const SockAddr& source) override;
    bool isCipherStream() const override { return true; }

private:
    enum class State { kNew, kRequestSent, kEstablished, kFailed };

    void awaitAnswer(BlockBuf& input, u32 count, const SockAddr& source);
    bool acceptAnswer(std::span<const u8> answer, u32 count);
    bool startCiphers(std::span<const u8> encryptedKey);
    void decryptAndPassUp(BlockBuf& input, u32 count, const SockAddr& source);
    void fail();

    const EncLayerDesc m_uris;
    const std::shared_ptr<const protocol::opensslproxy::RsaKey> m_rsa;
    /// Becoming established publishes the send cipher to the sending threads.
    std::atomic<State> m_state{State::kNew};
    protocol::opensslproxy::Rc4 m_sendKey;
    protocol::opensslproxy::Rc4 m_recvKey;
};

}  // namespace VXMediaTrans
