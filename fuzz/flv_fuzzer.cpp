// Gives the input to a running module as the body of an FLV pull, in blocks whose size is its
// first byte. Run it through scripts/isolated.

#include <cstdint>

#include "cdn/flv/flv_receiver.h"
#include "foundation/host.h"
#include "support/running_module.h"

using namespace VXMediaTrans;

namespace {

constexpr u64 kStream = 7;
constexpr u32 kMsPerInput = 50;

struct JoinedModule : RunningModule {
    JoinedModule() {
        host().stopRecording();
        join();
    }
};

void pull(std::string_view body, size_t blockSize) {
    FlvStreamParams params;
    params.m_uid = 5;
    FlvReceiver receiver(StreamKind::kFlv, kStream);
    receiver.setFlvParam(params);
    receiver.onBinData("HTTP/1.1 200 OK\r\n\r\n");
    for (size_t offset = 0; offset < body.size(); offset += blockSize) {
        receiver.getFlvStreamHandler().appendData(body.substr(offset, blockSize),
                                                  host::tickCount());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static JoinedModule s_module;
    if (size != 0) {
        const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
        s_module.onTransportThread([&] { pull(body, data[0] + size_t{1}); });
        s_module.host().clock().advance(kMsPerInput);
    }
    return 0;
}
