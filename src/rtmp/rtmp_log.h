#pragma once

#include "foundation/text/sdk_logger.h"

namespace VXMediaTrans {

inline constexpr char kRtmpUploadTag[] = "RtmpUpload";

/// The logger of the RTMP push. No line may hold a URL or a play path: they carry the stream key.
inline SdkLogger& rtmpLog() {
    return SdkLogger::instance();
}

}  // namespace VXMediaTrans
