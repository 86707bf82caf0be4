#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The client platform code in login, report and meta data messages.
constexpr u32 getPlatformType() {
    return 3;
}

/// Whether the host wants the metric reports.
bool isHostSwitch407On();

/// Whether the host wants the periodic report of the module's threads.
bool isHostSwitch408On();

}  // namespace VXMediaTrans
