#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "foundation/system/address_utils.h"
#include "standin/sockets.h"
#include "support/eventually.h"

namespace VXMediaTrans {

/// Answers one request with given bytes, and keeps the connection until it is told to close.
class OneAnswerServer {
public:
    u16 port() const { return m_listener.localEndpoint().port; }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

    void answer(const std::string& bytes) {
        platform::Endpoint peer;
        ASSERT_TRUE(
            eventually([&] { return (m_connection = m_listener.accept(peer)).has_value(); }));
        char first = 0;  // the rest stays unread, so that closing resets the connection
        ASSERT_TRUE(eventually([&] { return m_connection->recv(&first, 1).bytes == 1; }));
        ASSERT_TRUE(sendMore(bytes));
    }

    /// Reads the whole request first, so that closing after the answer ends the connection in
    /// order.
    void answerRequest(const std::string& bytes) {
        platform::Endpoint peer;
        ASSERT_TRUE(
            eventually([&] { return (m_connection = m_listener.accept(peer)).has_value(); }));
        std::string request;
        ASSERT_TRUE(eventually([&] {
            char part[4096];
            const int received = m_connection->recv(part, sizeof part).bytes;
            request.append(part, static_cast<std::size_t>(std::max(received, 0)));
            return request.find("\r\n\r\n") != std::string::npos;
        }));
        ASSERT_TRUE(sendMore(bytes));
    }

    /// Sends more of the answer, whole; false once the client has gone.
    bool sendMore(std::string_view bytes) {
        while (!bytes.empty()) {
            const platform::IoResult sent = m_connection->send(bytes.data(), bytes.size());
            if (sent.bytes > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent.bytes));
            } else if (!sent.error.isTransient()) {
                return false;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    /// Waits until the client has taken all that was sent, so that a reset loses none of it.
    void waitUntilTaken() const {
        ASSERT_TRUE(eventually([&] {
            int unsent = 0;
            ioctl(m_connection->fd(), TIOCOUTQ, &unsent);
            return unsent == 0;
        }));
    }

    void close() { m_connection.reset(); }

private:
    const platform::Socket m_listener =
        standin::openServerSocket(platform::SocketKind::kStream, {kLoopbackIp, 0});
    std::optional<platform::Socket> m_connection;
};

}  // namespace VXMediaTrans
