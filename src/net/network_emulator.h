#pragma once

#include <span>

#include <vxmediatrans/types.h>

#include "foundation/thread/x_thread.h"
#include "net/emulator_on_off_cycle.h"

namespace VXMediaTrans {

class LinkBase;
class SockAddr;
struct NetMsgInfo;

/// The place between the links and the connection layer where a test build can degrade traffic.
/// A filter that answers true has taken the packet over. Emulation is switched off: every packet
/// passes, the thread is never started, and any thread may call the hooks.
class NetworkEmulator final : public XThread {
public:
    NetworkEmulator();
    ~NetworkEmulator() override;

    void addLink(const LinkBase& /*link*/) {}
    void removeLink(const LinkBase& /*link*/) {}
    bool filterSend(i32 /*connId*/, std::span<const u8> /*packet*/, const SockAddr& /*peer*/) {
        return false;
    }
    bool filterRecv(const NetMsgInfo& /*message*/) { return false; }

private:
    static constexpr int kOpenNetworkEmulate = 0;
    static constexpr u32 kIntervalMs = 10;

    void step(u32 /*now*/) override {}

    EmulatorOnOffCycle m_burstCycle;
};

}  // namespace VXMediaTrans
