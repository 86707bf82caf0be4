// The proxy cache file, which anything on the machine may have damaged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/wire/pack.h"
#include "video/link/video_proxy_cache.h"

using namespace VXMediaTrans;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const auto records = VideoProxyCache::parse({reinterpret_cast<const char*>(data), size});
    if (!records) {
        return 0;
    }
    // What was accepted can be logged, and comes back whole when it is written again.
    const auto reread = VideoProxyCache::parse(packToString(*records));
    if (!reread ||
        VideoProxyCache::dumpCacheIpInfos(*reread) != VideoProxyCache::dumpCacheIpInfos(*records)) {
        std::abort();
    }
    return 0;
}
