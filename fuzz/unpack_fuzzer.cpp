// Reads the input as a frame header and as the body of every message. Whatever is accepted must be
// writable again.

#include <cstdint>
#include <cstdlib>

#include "protocol/wire/packet_reader.h"
#include "support/message_layouts.h"

using namespace VXMediaTrans;

namespace {

void checkBody(std::string_view bytes, Marshallable& message) {
    if (unpackFromString(bytes, message) && packToString(message).empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    PacketReader reader(data, size);
    reader.readHeader();
    if (!reader.body().hasError() && reader.length() != peekFrameLength(data, size)) {
        std::abort();
    }

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MessageLayouts::forEach([bytes](Marshallable&& message) { checkBody(bytes, message); });
    return 0;
}
