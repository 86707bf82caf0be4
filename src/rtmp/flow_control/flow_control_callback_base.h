#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Receives the bitrate that a flow-control policy has chosen.
class FlowControlCallbackBase {
public:
    virtual ~FlowControlCallbackBase() = default;
    virtual void onFlowControl(i32 bitrateBps) = 0;
};

}  // namespace VXMediaTrans
