#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>

#include "foundation/thread/timer_handler.h"
#include "net/conn/conn.h"
#include "net/conn/openssl_proxy.h"

namespace VXMediaTrans {

/// A TCP connection that carries TLS. It reports "connected" only once the server has shown a
/// certificate for the host that the system's roots vouch for (SSL_CERT_FILE and SSL_CERT_DIR
/// name others). A handshake that fails reports nothing: the link's time-out ends it.
///
/// A timer on the transport thread steps the handshake, and the socket rests outside the IO loop
/// meanwhile. The output lock guards the TLS object, for reads too.
class SSLConn final : public CConn {
public:
    static void initSSLLibrary();
    static void deInitSSLLibrary();

    SSLConn(IoEngine& engine, std::string host);
    ~SSLConn() override;

    bool init(const ConnParams& params) override;
    int connect(u32 ip, u16 port) override;
    void close() override;

private:
    template <class T>
    using OpenSslPtr = protocol::opensslproxy::OpenSslPtr<T>;

    void onConnected() override;
    platform::IoResult realSend(const NetBuffer& buffer) override;
    platform::IoResult realRecv(std::span<u8> space, platform::Endpoint& source) override;
    bool isCipherStream() const override { return true; }

    bool attachSocket();
    bool expectHost();
    void onConnectTimer();
    bool stepHandshake();
    void showErrorMsg(int errorCode) const;
    void logCertificate() const;

    const std::string m_host;
    std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> m_socketMethod{nullptr, BIO_meth_free};
    OpenSslPtr<SSL_CTX> m_ctx;
    OpenSslPtr<SSL> m_ssl;
    bool m_tcpConnected = false;
    bool m_handshakeDone = false;
    bool m_refusalTold = false;
    u32 m_handshakeTries = 0;
    TimerBinding m_handshakeTimer;
};

}  // namespace VXMediaTrans
