#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The channel of a video link on which a kind of message travels.
enum class VideoRoute {
    kNone,  ///< Not a message for the video proxies.
    kTcp,
    kUdp,
    kPreferUdp,  ///< UDP when it is ready, else TCP.
    kMedia,      ///< Like kPreferUdp, and counted as a media packet.
};

VideoRoute videoRouteOf(u32 uri);

}  // namespace VXMediaTrans
