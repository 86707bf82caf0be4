#pragma once

#include <string_view>

#include "protocol/wire/packet_header.h"

namespace VXMediaTrans {

/// Cuts an input into frames by their length fields. A length that makes no sense takes the rest.
void forEachFrame(std::string_view input, auto visit) {
    while (!input.empty()) {
        const u32 length = peekFrameLength(input.data(), input.size());
        const std::string_view frame =
            length < PacketHeader::kSize ? input : input.substr(0, length);
        visit(frame);
        input.remove_prefix(frame.size());
    }
}

}  // namespace VXMediaTrans
