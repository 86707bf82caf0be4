#pragma once

#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace vxhost {

/// Throws for an error status of libavformat or libavcodec.
inline void check(int status, const std::string& what) {
    if (status < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, reason, sizeof(reason));
        throw std::runtime_error(what + ": " + reason);
    }
}

}  // namespace vxhost
