#pragma once

#include <atomic>
#include <memory>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class UpnpThread;

/// Asks the home router to forward one UDP port, so that peers can reach this viewer, and takes the
/// mapping back when it goes. Used on the transport thread; any thread may ask isPortMapped().
class Upnp {
public:
    /// The result comes back as a request that carries this stream id.
    explicit Upnp(u64 streamId);
    ~Upnp();

    void startPortMapping(u32 localIp, u16 localPort, u16 recommendedPort);
    void onUpnpPortMapResult(u16 localPort, u16 externalPort);
    bool isPortMapped() const { return m_mapped; }

private:
    std::unique_ptr<UpnpThread> m_thread;
    std::atomic<bool> m_mapped = false;
};

}  // namespace VXMediaTrans
