/*
 * Asks the host's settings anew at each call; any value other than 0 means on.
 */
#include "foundation/system/host_switches.h"

#include "foundation/host.h"

namespace VXMediaTrans {

bool isHostSwitch407On() {
    return host::settings().getConfig(SettingKey::kDetailedReports, 0) != 0;
}

bool isHostSwitch408On() {
    return host::settings().getConfig(SettingKey::kThreadReport, 0) != 0;
}

}  // namespace VXMediaTrans
