#include "net/network_emulator.h"

#include "foundation/log.h"

namespace VXMediaTrans {

NetworkEmulator::NetworkEmulator() : XThread("vx network emulate", kIntervalMs, false) {
    logMessage(kLogInfo, "NetworkEmulator create NetworkEmulator kOpenNetworkEmulate=%d",
               kOpenNetworkEmulate);
}

NetworkEmulator::~NetworkEmulator() {
    stop();
    logMessage(kLogInfo, "end of NetworkEmulator destruction");
}

}  // namespace VXMediaTrans
