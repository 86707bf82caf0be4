// Gives the input to a TCP connection as the bytes of its server. The first byte chooses the size
// of each read, the second whether they are plain frames, a key exchange answer, or frames behind
// a sound key exchange.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "foundation/system/address_utils.h"
#include "net/conn/conn.h"
#include "net/conn/openssl_proxy.h"
#include "protocol/wire/packet_header.h"
#include "standin/key_exchange.h"
#include "standin/sockets.h"

using namespace VXMediaTrans;

namespace {

enum class Mode { kPlainFrames, kKeyAnswer, kEncryptedFrames, kCount };

/// Holds the connection to what it promises: whole frames, and silence after an error.
class CheckingSink : public INetMsgSink {
public:
    bool hasFailed() const { return m_failed; }

    void onRecvPacket(const NetMsgInfo& info, NetBufferPtr buffer) override {
        if (info.m_type == NetMsgType::kPacket) {
            const auto bytes = buffer->bytes();
            if (m_failed || peekFrameLength(bytes.data(), bytes.size()) != bytes.size()) {
                std::abort();
            }
        }
        m_failed |= info.m_type == NetMsgType::kError;
    }

private:
    bool m_failed = false;
};

/// A connection whose reads and writes are in memory.
class ScriptedConn : public CConn {
public:
    using CConn::CConn;

    std::string_view m_toRead;
    std::string m_written;
    size_t m_readSize = 1;

private:
    platform::IoResult realSend(const NetBuffer& buffer) override {
        m_written.append(buffer.bytes().begin(), buffer.bytes().end());
        return {static_cast<int>(buffer.bytes().size()), {}};
    }

    platform::IoResult realRecv(std::span<u8> space, platform::Endpoint&) override {
        const size_t count = std::min({space.size(), m_toRead.size(), m_readSize});
        std::copy_n(m_toRead.begin(), count, space.begin());
        m_toRead.remove_prefix(count);
        return {static_cast<int>(count), {}};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const auto s_keptKey = protocol::opensslproxy::acquireRsaKey();
    if (size < 2) {
        return 0;
    }
    const auto mode = static_cast<Mode>(data[1] % static_cast<int>(Mode::kCount));
    std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    const platform::Socket listener =
        standin::openServerSocket(platform::SocketKind::kStream, {kLoopbackIp, 0});
    CheckingSink sink;
    ConnParams params;
    params.sink = &sink;
    if (mode != Mode::kPlainFrames) {
        params.layers.emplace_back(EncLayerDesc{standin::kKeyRequestUri, standin::kKeyAnswerUri});
    }
    IoEngine engine;
    ScriptedConn conn(engine);
    conn.m_readSize = data[0] + size_t{1};
    conn.init(params);
    conn.connect(kLoopbackIp, listener.localEndpoint().port);
    conn.onSend();

    if (mode == Mode::kEncryptedFrames) {
        const std::string sessionKey(standin::kSessionKeyBytes, 'k');
        standin::Rc4Stream(sessionKey).apply(stream);
        stream.insert(0, standin::answerKeyRequest(conn.m_written, sessionKey).value_or(""));
    }
    conn.m_toRead = stream;
    while (!conn.m_toRead.empty() && !sink.hasFailed()) {
        conn.onRecv();
    }
    return 0;
}
