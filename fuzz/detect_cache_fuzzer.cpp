// The file with the verdict on the audio proxies, which anything on the machine may have damaged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/link/probing/detect_cache.h"
#include "protocol/wire/pack.h"

using namespace VXMediaTrans;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Whatever is accepted was really in the file.
    const auto record = DetectCache::parse(bytes);
    if (record && !bytes.starts_with(packToString(*record))) {
        std::abort();
    }
    return 0;
}
