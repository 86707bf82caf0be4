#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include "foundation/system/address_utils.h"
#include "standin/sockets.h"
#include "support/certificate.h"
#include "support/eventually.h"

namespace VXMediaTrans {

/// Answers one request over TLS with given bytes, under the certificate that makeCertificate()
/// made in a folder, and ends the stream in order or as a server that dies does.
class TlsAnswerServer {
public:
    explicit TlsAnswerServer(const TempDir& certificate) {
        SSL_CTX_use_certificate_chain_file(m_context.get(), certificate.file("cert.pem").c_str());
        SSL_CTX_use_PrivateKey_file(m_context.get(), certificate.file("key.pem").c_str(),
                                    SSL_FILETYPE_PEM);
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_listener.localEndpoint().port) + path;
    }

    enum class Request { kRead, kLeftUnread };

    /// Reads the whole request first, so that the end of the stream is all that tells the two
    /// ends apart; or leaves it unread, so that the end of the TCP stream is a reset.
    void answerRequest(std::string_view bytes, Request request = Request::kRead) {
        platform::Endpoint peer;
        ASSERT_TRUE(
            eventually([&] { return (m_connection = m_listener.accept(peer)).has_value(); }));
        m_tls.reset(SSL_new(m_context.get()));
        SSL_set_fd(m_tls.get(), m_connection->fd());
        SSL_set_accept_state(m_tls.get());
        if (request == Request::kRead) {
            ASSERT_NO_FATAL_FAILURE(readRequest());
        } else {
            ASSERT_TRUE(eventually([&] { return SSL_do_handshake(m_tls.get()) == 1; }));
            ASSERT_TRUE(eventually([&] { return unreadBytes() > 0; })) << "no request came";
        }
        // A write that would block is repeated with the same bytes, as TLS wants it.
        while (!bytes.empty()) {
            const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 16384));
            int written = 0;
            ASSERT_TRUE(eventually([&] {
                written = SSL_write(m_tls.get(), bytes.data(), size);
                return written > 0;
            }));
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    /// Ends the stream as TLS does, with close_notify, or cuts the TCP stream without it. What was
    /// sent has reached the client before the socket closes, so that a reset loses none of it.
    void close(bool inOrder) {
        if (inOrder) {
            SSL_shutdown(m_tls.get());
        }
        EXPECT_TRUE(eventually([&] { return unsentBytes() == 0; }));
        m_tls.reset();
        m_connection.reset();
    }

private:
    void readRequest() {
        std::string request;
        ASSERT_TRUE(eventually([&] {
            char part[4096];
            const int received = SSL_read(m_tls.get(), part, sizeof part);
            request.append(part, static_cast<std::size_t>(std::max(received, 0)));
            return request.find("\r\n\r\n") != std::string::npos;
        }));
    }

    int unreadBytes() const {
        int bytes = 0;
        ioctl(m_connection->fd(), FIONREAD, &bytes);
        return bytes;
    }

    /// Sent and not yet acknowledged, or not sent yet.
    int unsentBytes() const {
        int bytes = 0;
        ioctl(m_connection->fd(), TIOCOUTQ, &bytes);
        return bytes;
    }

    struct Free {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
        void operator()(SSL* tls) const { SSL_free(tls); }
    };

    const platform::Socket m_listener =
        standin::openServerSocket(platform::SocketKind::kStream, {kLoopbackIp, 0});
    std::unique_ptr<SSL_CTX, Free> m_context{SSL_CTX_new(TLS_server_method())};
    std::optional<platform::Socket> m_connection;
    std::unique_ptr<SSL, Free> m_tls;
};

}  // namespace VXMediaTrans
