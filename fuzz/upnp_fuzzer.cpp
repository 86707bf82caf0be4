// Reads the input as a gateway's answer to the search, and as its description.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "net/upnp/upnp_messages.h"

using namespace VXMediaTrans;

namespace {

/// Whatever the gateway says, it must not be able to add a line to a request.
void checkRequestLines(const std::string& url) {
    constexpr int kLines = 4;
    const auto parsed = upnp::parseHttpUrl(url);
    if (parsed && std::ranges::count(upnp::descriptionRequest(*parsed), '\n') != kLines) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view response(reinterpret_cast<const char*>(data), size);
    const upnp::Url location = upnp::parseHttpUrl("http://10.0.0.1/desc.xml").value();

    upnp::parseHttpStatus(response);
    checkRequestLines(upnp::findLocation(response).value_or(""));
    checkRequestLines(upnp::findControlUrl(response, location, upnp::kServiceTypes.back()));
    return 0;
}
