#include "net/conn/ssl_conn.h"

#include <array>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "platform/thread.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kHandshakeStepMs = 100;
constexpr u32 kMaxHandshakeSteps = 51;
constexpr size_t kTextBytes = 256;

using Text = std::array<char, kTextBytes>;

Text errorText(unsigned long error) {
    Text text{};
    ERR_error_string_n(error, text.data(), text.size());
    return text;
}

Text nameText(const X509_NAME* name) {
    Text text{};
    X509_NAME_oneline(name, text.data(), static_cast<int>(text.size()));
    return text;
}

const char* describeSslError(int errorCode) {
    switch (errorCode) {
        case SSL_ERROR_SSL:
            return "connect: Protocol Error, SSL_ERROR_SSL";
        case SSL_ERROR_WANT_READ:
            return "connect: Read Error, SSL_ERROR_WANT_READ";
        case SSL_ERROR_WANT_WRITE:
            return "connect: Write Error, SSL_ERROR_WANT_WRITE";
        case SSL_ERROR_WANT_X509_LOOKUP:
            return "connect error: X509 lookup, SSL_ERROR_WANT_X509_LOOKUP";
        case SSL_ERROR_SYSCALL:
            return "connect: Error in system call, SSL_ERROR_SYSCALL";
        case SSL_ERROR_ZERO_RETURN:
            return "connect returned 0, SSL_ERROR_ZERO_RETURN";
        case SSL_ERROR_WANT_CONNECT:
            return "connect: Error connect, SSL_ERROR_WANT_CONNECT";
        case SSL_ERROR_WANT_ACCEPT:
            return "connect: Error accept, SSL_ERROR_WANT_ACCEPT";
        default:
            return "Failed SSL connect";
    }
}

bool wouldBlock(int errorCode) {
    return errorCode == SSL_ERROR_WANT_READ || errorCode == SSL_ERROR_WANT_WRITE;
}

/// OpenSSL 3 reports the end of the TCP stream before a close_notify as an error of its own.
bool isEndWithoutCloseNotify(int errorCode) {
    return errorCode == SSL_ERROR_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

unsigned long threadId() {
    return static_cast<unsigned long>(platform::currentThreadId());
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE in the host when the peer has
// gone. These three let it use platform::Socket instead.

const platform::Socket& socketOf(BIO* bio) {
    return *static_cast<const platform::Socket*>(BIO_get_data(bio));
}

int writeToSocket(BIO* bio, const char* data, int size) {
    const platform::IoResult result = socketOf(bio).send(data, static_cast<size_t>(size));
    BIO_clear_retry_flags(bio);
    if (result.error.isTransient()) {
        BIO_set_retry_write(bio);
    }
    return result.bytes;
}

int readFromSocket(BIO* bio, char* data, int capacity) {
    const platform::IoResult result = socketOf(bio).recv(data, static_cast<size_t>(capacity));
    BIO_clear_retry_flags(bio);
    if (result.error.isTransient()) {
        BIO_set_retry_read(bio);
    } else if (result.bytes == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    }
    return result.bytes;
}

long controlSocket(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    if (command == BIO_CTRL_EOF) {
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    }
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace

void SSLConn::initSSLLibrary() {
    logMessage(kLogInfo, "SSLConn initSSLLibrary");
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void SSLConn::deInitSSLLibrary() {
    // The host may be using OpenSSL too, and it cannot be initialised twice: it stays up.
    logMessage(kLogInfo, "SSLConn deInitSSLLibrary");
}

SSLConn::SSLConn(IoEngine& engine, std::string host)
    : CConn(engine), m_host(std::move(host)), m_handshakeTimer([this] { onConnectTimer(); }) {
    logMessage(kLogInfo, "new SSLConn this:%p", static_cast<void*>(this));
}

SSLConn::~SSLConn() {
    logMessage(kLogInfo, "~SSLConn this:%p, tid:%lu connid=%u", static_cast<void*>(this),
               threadId(), connId());
}

bool SSLConn::init(const ConnParams& params) {
    m_ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!m_ctx) {
        const unsigned long error = ERR_get_error();
        logMessage(kLogError, "SSLConn SSL_CTX_new failed, connid=%u error:%d(%s).", connId(),
                   static_cast<int>(error), errorText(error).data());
        return false;
    }
    SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(m_ctx.get());
    // Without renegotiation a write never has to wait for a read.
    SSL_CTX_set_options(m_ctx.get(), SSL_OP_NO_RENEGOTIATION);
    m_ssl.reset(SSL_new(m_ctx.get()));
    return CConn::init(params);
}

int SSLConn::connect(u32 ip, u16 port) {
    logMessage(kLogInfo, "SSLConn connect, this:%p, connId:%d, tid:%lu.", static_cast<void*>(this),
               connId(), threadId());
    if (!m_ssl || !attachSocket()) {
        logMessage(kLogError, "SSLConn connect connId:%u failed, SSL=NULL", connId());
        return -1;
    }
    if (!expectHost()) {
        logMessage(kLogError, "SSLConn connect connId:%u failed, no usable host name", connId());
        return -1;
    }
    SSL_set_connect_state(m_ssl.get());
    CConn::connect(ip, port);
    m_handshakeTimer.start(kHandshakeStepMs);
    return 0;
}

bool SSLConn::attachSocket() {
    m_socketMethod.reset(BIO_meth_new(BIO_TYPE_SOURCE_SINK, "vxmediatrans socket"));
    if (!m_socketMethod) {
        return false;
    }
    BIO_meth_set_write(m_socketMethod.get(), writeToSocket);
    BIO_meth_set_read(m_socketMethod.get(), readFromSocket);
    BIO_meth_set_ctrl(m_socketMethod.get(), controlSocket);

    BIO* bio = BIO_new(m_socketMethod.get());
    if (bio == nullptr) {
        return false;
    }
    BIO_set_data(bio, const_cast<platform::Socket*>(&socket()));
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl.get(), bio, bio);
    return true;
}

bool SSLConn::expectHost() {
    if (m_host.empty()) {
        return false;  // OpenSSL would take it as "check nothing"
    }
    X509_VERIFY_PARAM* expected = SSL_get0_param(m_ssl.get());
    if (isDottedIPv4(m_host)) {
        return X509_VERIFY_PARAM_set1_ip_asc(expected, m_host.c_str()) == 1;
    }
    return X509_VERIFY_PARAM_set1_host(expected, m_host.data(), m_host.size()) == 1 &&
           SSL_set_tlsext_host_name(m_ssl.get(), m_host.c_str()) == 1;
}

void SSLConn::onConnectTimer() {
    if (!stepHandshake()) {
        m_handshakeTimer.stop();
    }
}

/// Returns whether another step is to follow.
bool SSLConn::stepHandshake() {
    const auto lock = lockOutput();
    if (!isActive()) {
        return false;
    }
    ERR_clear_error();
    const int result = m_tcpConnected ? SSL_do_handshake(m_ssl.get()) : -1;
    if (result > 0) {
        logMessage(kLogInfo, "SSLConn onConnectTimer SSL_do_handshake connId:%u return:%d .",
                   connId(), result);
        m_handshakeDone = true;
        setPaused(false);
        return false;
    }

    const int errorCode =
        m_tcpConnected ? SSL_get_error(m_ssl.get(), result) : SSL_ERROR_WANT_CONNECT;
    // A refused certificate fails every further step too; the link learns why at once, and its
    // time-out still ends the connection.
    const long verifyResult = SSL_get_verify_result(m_ssl.get());
    if (errorCode == SSL_ERROR_SSL && verifyResult != X509_V_OK && !m_refusalTold) {
        m_refusalTold = true;
        notifyCertificateRefused(static_cast<i32>(verifyResult));
    }
    const bool goOn = ++m_handshakeTries < kMaxHandshakeSteps;
    if (goOn) {
        logMessage(kLogInfo,
                   "SSLConn onConnectTimer SSL_do_handshake waiting, connId:%u return:%d.",
                   connId(), result);
    } else {
        logMessage(
            kLogError,
            "SSLConn onConnectTimer SSL_do_handshake try too much time, connId:%u return:%d.",
            connId(), result);
    }
    showErrorMsg(errorCode);
    return goOn;
}

void SSLConn::onConnected() {
    {
        const auto lock = lockOutput();
        m_tcpConnected = true;
        if (!m_handshakeDone) {
            setPaused(true);
            return;
        }
        logMessage(kLogInfo, "SSLConn onConnected finish connId:%u .", connId());
        logCertificate();
    }
    CConn::onConnected();
}

/// Writes all of the buffer or none; a refused write is repeated later with the same buffer.
platform::IoResult SSLConn::realSend(const NetBuffer& buffer) {
    ERR_clear_error();
    const int result =
        SSL_write(m_ssl.get(), buffer.bytes().data(), static_cast<int>(buffer.bytes().size()));
    if (result > 0) {
        return {result, {}};
    }
    const int errorCode = SSL_get_error(m_ssl.get(), result);
    logMessage(kLogError, "SSLConn::realSend failed, ret:%d, err_status:%d connid=%u", result,
               errorCode, connId());
    showErrorMsg(errorCode);
    return {-1, wouldBlock(errorCode) ? platform::SocketError::wouldBlock()
                                      : platform::SocketError::brokenProtocol()};
}

/// The space holds a whole record, so no decrypted byte stays behind where the IO loop would not
/// see it. The TLS stream ends in order with the peer's close_notify alone: a TCP stream that
/// ends without it was cut, by a server that died or by someone on the way, and what came of it
/// may be short.
platform::IoResult SSLConn::realRecv(std::span<u8> space, platform::Endpoint& /*source*/) {
    const auto lock = lockOutput();
    ERR_clear_error();
    const int result = SSL_read(m_ssl.get(), space.data(), static_cast<int>(space.size()));
    if (result > 0) {
        return {result, {}};
    }
    const int errorCode = SSL_get_error(m_ssl.get(), result);
    if (errorCode == SSL_ERROR_ZERO_RETURN) {
        return {0, {}};
    }
    if (wouldBlock(errorCode)) {
        return {-1, platform::SocketError::wouldBlock()};
    }
    // Whatever else ends the stream, it has not ended in order.
    markCut();
    if (isEndWithoutCloseNotify(errorCode)) {
        logMessage(kLogWarning,
                   "SSLConn::realRecv connId:%u the TCP stream ended without close_notify: the "
                   "TLS stream is cut",
                   connId());
        ERR_clear_error();
        return {-1, platform::SocketError::brokenProtocol()};
    }
    logMessage(kLogError, "SSLConn::realRecv failed, connId:%u ret:%d, err_status:%d", connId(),
               result, errorCode);
    showErrorMsg(errorCode);
    return {-1, platform::SocketError::brokenProtocol()};
}

void SSLConn::close() {
    logMessage(kLogInfo, "SSLConn close, this:%p, connId:%d, tid:%lu.", static_cast<void*>(this),
               connId(), threadId());
    m_handshakeTimer.stop();

    const auto lock = lockOutput();
    if (m_handshakeDone && isActive()) {
        SSL_shutdown(m_ssl.get());
        ERR_clear_error();
    }
    CConn::close();
}

/// Leaves the thread's error queue empty: whatever uses OpenSSL next on this thread, for another
/// connection or for the host, must not take these errors for its own.
void SSLConn::showErrorMsg(int errorCode) const {
    const Text text = errorText(ERR_get_error());
    ERR_clear_error();
    logCertificate();
    logMessage(kLogError, "SSLConn::showErrorMsg %s", text.data());
    if (errorCode != SSL_ERROR_NONE) {
        logMessage(kLogError, "SSLConn::showErrorMsg connId:%u, %s, err_code:%d.", connId(),
                   describeSslError(errorCode), errorCode);
    }
}

void SSLConn::logCertificate() const {
    const int verifyMode = SSL_CTX_get_verify_mode(m_ctx.get());
    const X509* certificate = SSL_get0_peer_certificate(m_ssl.get());
    if (certificate == nullptr) {
        logMessage(kLogWarning,
                   "SSLConn No certificate information,connid=%u verify_mode:%d, verify_result:%d",
                   connId(), verifyMode, static_cast<int>(SSL_get_verify_result(m_ssl.get())));
        return;
    }
    logMessage(kLogInfo,
               "SSLConn Digital certificate information, connid=%u SSL_get_version:%s, "
               "x509_version:v%d, verify_mode:%d, Certificate:%s, Issuer:%s",
               connId(), SSL_get_version(m_ssl.get()),
               static_cast<int>(X509_get_version(certificate)), verifyMode,
               nameText(X509_get_subject_name(certificate)).data(),
               nameText(X509_get_issuer_name(certificate)).data());
}

}  // namespace VXMediaTrans
