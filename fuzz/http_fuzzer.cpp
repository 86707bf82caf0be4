// Parses the input as HTTP responses, in blocks whose size is its first byte.

#include <cstdint>

#include "support/http_probe.h"

using namespace VXMediaTrans;

// One client takes every block, and its callback may reset it and parse a new location in the
// middle of that feed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Adding one keeps the loop below moving: byte 0 gives blocks of 1, byte 255 blocks of 256.
    const size_t blockSize = data[0] + size_t{1};
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    HttpProbe client(nullptr);
    client.m_afterHeaders = [&client] {
        // A copy, so the text stays valid through the reset that follows.
        const std::string location = client.getLocation();
        if (!location.empty()) {
            client.closeAndReset();
            client.splitUrl(location);
            client.parseUrl(location);
        }
    };
    for (size_t offset = 0; offset < input.size(); offset += blockSize) {
        client.onBinData(input.substr(offset, blockSize));
    }
    return 0;
}
