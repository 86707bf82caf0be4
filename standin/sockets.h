#pragma once

#include <cstddef>

#include "platform/socket.h"

namespace VXMediaTrans::standin {

/// Room for any datagram.
inline constexpr size_t kMaxDatagramBytes = 65536;
/// What a datagram socket's buffers are asked to hold each way.
inline constexpr int kDatagramBufferBytes = 4 * 1024 * 1024;

/// A non-blocking socket bound to the endpoint, and listening when it is a stream socket; port 0
/// lets the system choose. Throws std::system_error when the endpoint cannot be had.
platform::Socket openServerSocket(platform::SocketKind kind, platform::Endpoint local);

}  // namespace VXMediaTrans::standin
