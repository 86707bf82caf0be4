#include "standin/sockets.h"

#include <string>
#include <system_error>

#include "foundation/system/address_utils.h"

namespace VXMediaTrans::standin {

platform::Socket openServerSocket(platform::SocketKind kind, platform::Endpoint local) {
    const bool isStream = kind == platform::SocketKind::kStream;
    const auto require = [&](platform::SocketError error) {
        if (error) {
            throw std::system_error(error.code, std::generic_category(),
                                    std::string("cannot open ") + (isStream ? "TCP " : "UDP ") +
                                        ipToString(local.ip) + ":" + std::to_string(local.port));
        }
    };

    platform::Socket socket;
    require(socket.open(kind));
    require(socket.setNonBlocking());
    require(isStream ? socket.setReuseAddress(true)
                     : socket.setRecvBufferSize(kDatagramBufferBytes));
    if (!isStream) {
        // One socket sends to every peer, and on loopback the datagrams that wait in a narrow
        // path's queue (tc) count against its buffer: with the default one, a single slow peer
        // would leave the socket full and every other peer's datagrams refused. A server's
        // datagrams wait in the network, each path's on its own, and its socket takes them.
        require(socket.raiseSendBufferSize(kDatagramBufferBytes));
    }
    require(socket.bind(local));
    if (isStream) {
        require(socket.listen());
    }
    return socket;
}

}  // namespace VXMediaTrans::standin
