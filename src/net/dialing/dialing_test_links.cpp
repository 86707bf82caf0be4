#include "net/dialing/dialing_test_links.h"

#include "core/link_manager.h"
#include "core/threads/transport_thread.h"
#include "foundation/log.h"
#include "net/dialing/test_task_param.h"
#include "protocol/handlers/protocol_handler.h"
#include "protocol/messages/dialing.h"

namespace VXMediaTrans {

DialingTestLinks::DialingTestLinks()
    : m_udpLink(this, LinkManager::instance()->getProtocolHandler(), TransportThread::instance(),
                /*bindLocal=*/true) {}

DialingTestLinks::~DialingTestLinks() {
    logMessage(kLogInfo, "[%s] DialingTestLinks release ", kDialingTag);
    m_udpLink.close();
}

void DialingTestLinks::connectUdp(u32 ip, const std::vector<u16>& udpPorts) {
    m_udpPorts = udpPorts;
    m_udpLink.connect(ip, udpPorts);
}

void DialingTestLinks::sendVideoPorxyUdpPing(const PDialingTestUdpPing& ping) {
    if (!m_udpLink.isReady()) {
        logMessage(kLogInfo, "[%s] sendVideoPorxyUdpPing fail as isLinkOpened fail", kDialingTag);
        return;
    }
    m_udpLink.send(PDialingTestUdpPing::kUri, ping, /*force=*/true);
}

void DialingTestLinks::onChannelClosed(LinkBase& /*link*/) {
    logMessage(kLogInfo, "[%s] onChannelClosed", kDialingTag);
    logMessage(kLogInfo, "[%s] onChannelClosed UDP", kDialingTag);
}

void DialingTestLinks::onChannelConnected(LinkBase& link) {
    logMessage(kLogInfo, "[%s] onChannelConnected UDP", kDialingTag);
    link.onReady();  // there is no login
}

}  // namespace VXMediaTrans
