#include "net/upnp/upnp.h"

#include "foundation/log.h"
#include "net/upnp/upnp_thread.h"

namespace VXMediaTrans {

Upnp::Upnp(u64 streamId) : m_thread(std::make_unique<UpnpThread>(streamId)) {}

Upnp::~Upnp() = default;

void Upnp::startPortMapping(u32 localIp, u16 localPort, u16 recommendedPort) {
    if (m_thread->requestMapping({localIp, localPort, recommendedPort})) {
        m_mapped = false;
    }
    logMessage(kLogInfo, "%s startPortMapping localip %u localport %u recommMapPort %u",
               LogTag::kUpnp, localIp, localPort, recommendedPort);
}

void Upnp::onUpnpPortMapResult(u16 localPort, u16 externalPort) {
    logMessage(kLogInfo, "%s onUpnpPortMapResult localport %u, mappingport %u", LogTag::kUpnp,
               localPort, externalPort);
    m_mapped = true;
}

}  // namespace VXMediaTrans
