#pragma once

#include <map>
#include <mutex>
#include <string>

#include <vxmediatrans/types.h>

#include "foundation/thread/x_thread.h"

namespace VXMediaTrans {

/// Keeps the list of usable network adapters fresh on a thread of its own, which runs from
/// construction on. Any thread may read the list; the lock guards it.
class NetAdapterManager final : public XThread {
public:
    /// Adapter name to IPv4 address (network byte order).
    using Adapters = std::map<std::string, u32>;

    NetAdapterManager();
    ~NetAdapterManager() override;

    /// The adapters that are up, have an IPv4 address and are not loopback.
    Adapters getAdapters() const;
    /// Whether one of getAdapters() is a Wi-Fi device.
    bool hasWirelessAdapter() const;

private:
    void step(u32 now) override;
    void queryAdapter();

    mutable std::mutex m_lock;
    Adapters m_adapters;
    bool m_hasWireless = false;
};

}  // namespace VXMediaTrans
