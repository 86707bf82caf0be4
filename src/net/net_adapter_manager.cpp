#include "net/net_adapter_manager.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "platform/net_adapters.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kRefreshIntervalMs = 5000;

bool isUsable(const platform::IfAddr& address) {
    return (address.flags & platform::IfAddr::kUp) != 0 &&
           (address.flags & platform::IfAddr::kLoopback) == 0;
}

}  // namespace

NetAdapterManager::NetAdapterManager()
    : XThread("vx netadapter manager", kRefreshIntervalMs, false) {
    queryAdapter();
    startThread();
}

NetAdapterManager::~NetAdapterManager() {
    stop();
}

NetAdapterManager::Adapters NetAdapterManager::getAdapters() const {
    const std::lock_guard lock(m_lock);
    return m_adapters;
}

bool NetAdapterManager::hasWirelessAdapter() const {
    const std::lock_guard lock(m_lock);
    return m_hasWireless;
}

void NetAdapterManager::step(u32 /*now*/) {
    queryAdapter();
    clearWake();
}

void NetAdapterManager::queryAdapter() {
    const auto addresses = platform::getIfAddrs();
    if (!addresses) {
        logMessage(kLogInfo, "queryAdapter failed");
        return;
    }

    Adapters adapters;
    bool hasWireless = false;
    for (const platform::IfAddr& address : *addresses) {
        if (!isUsable(address)) {
            continue;
        }
        logMessage(kLogInfo, "queryAdapter, name:%s, flag:%u, ip:%s, netmask:%s",
                   address.name.c_str(), address.flags, ipToBracketString(address.ip).c_str(),
                   ipToBracketString(address.netmask).c_str());
        adapters[address.name] = address.ip;
        hasWireless = hasWireless || platform::isWirelessAdapter(address.name);
    }

    const std::lock_guard lock(m_lock);
    m_adapters = std::move(adapters);
    m_hasWireless = hasWireless;
}

}  // namespace VXMediaTrans
