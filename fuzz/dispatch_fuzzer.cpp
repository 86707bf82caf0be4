// Cuts the input into frames and gives each to both dispatchers of a module that publishes one
// stream and watches another. Messages name addresses that the module connects to, so run it
// through scripts/isolated only.

#include <cstdint>

#include <vxmediatrans/user_info.h>

#include "frames.h"
#include "protocol/wire/packet_reader.h"
#include "support/dispatch_harness.h"

using namespace VXMediaTrans;

namespace {

constexpr u32 kMsPerInput = 20;

struct JoinedModule : DispatchHarness {
    JoinedModule() {
        host().stopRecording();
        joinWithStreams();
        module().getUserInfo()->setDelayStatisticsEnabled(true);
        passList(presenterList());
        passList(audienceList());
    }

    void feed(std::string_view frame) {
        fromProxy(frame);
        fromSignalLink(frame);
        // The one message that only the host can pass in.
        PacketReader reader(frame);
        reader.readHeader();
        if (reader.uri() == PPresenterGetProxyListRsp::kUri) {
            passList(VideoProxyListRequest::kPresenterAnswer, std::string(frame));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static JoinedModule s_module;

    forEachFrame({reinterpret_cast<const char*>(data), size},
                 [](std::string_view frame) { s_module.feed(frame); });
    s_module.host().clock().advance(kMsPerInput);
    return 0;
}
