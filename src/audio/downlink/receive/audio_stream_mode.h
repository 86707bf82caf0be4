#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The way by which a stream's audio comes.
enum class AudioStreamMode : i32 {
    kFlv = 1,    ///< The first packet creates the receiver.
    kP2p = 2,    ///< Likewise; the slices have been repaired and freed of duplicates already.
    kProxy = 3,  ///< Only the subscription creates the receiver.
};

}  // namespace VXMediaTrans
