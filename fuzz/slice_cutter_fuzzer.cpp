// Gives the input to a running module as the body of a P2P stream's long pull, in blocks whose size
// is its first byte. Run it through scripts/isolated.

#include <cstdint>

#include "cdn/slices/p2p_cdn_long_http.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/sub_stream.h"
#include "support/p2p_session.h"
#include "support/running_module.h"

using namespace VXMediaTrans;

namespace {

constexpr u32 kMsPerInput = 50;

struct JoinedModule : RunningModule {
    JoinedModule() {
        host().stopRecording();
        join();
    }
};

void pull(std::string_view body, size_t blockSize) {
    P2PCdnParam params;
    params.m_subStream = kFullStreamKey;
    P2PCdnLongHttp link(*p2p::manager().getP2PReceiver(p2p_session::kStreamId), params, 0);
    link.closeAndReset();
    link.onBinData("HTTP/1.1 200 OK\r\nSet-Cookie: c\r\n\r\n");
    for (size_t offset = 0; offset < body.size(); offset += blockSize) {
        link.onBinData(body.substr(offset, blockSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static JoinedModule s_module;
    if (size == 0) {
        return 0;
    }
    // Opening the stream again starts it afresh. Nothing listens there.
    p2p_session::openStream(s_module, "http://127.0.0.1:1/live");
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    s_module.onTransportThread([&] { pull(body, data[0] + size_t{1}); });
    s_module.host().clock().advance(kMsPerInput);
    s_module.host().videoFrames().clear();
    s_module.host().audioFrames().clear();
    return 0;
}
