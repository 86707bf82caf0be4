#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/counters.h"
#include "foundation/thread/x_thread.h"
#include "net/upnp/upnp_messages.h"
#include "platform/poller.h"

namespace VXMediaTrans {

/// Does the network work of one port mapping: finds the default gateway's service, and adds and
/// deletes the mapping there. It talks to that gateway alone, whatever the answers name.
///
/// `m_lock` guards the wanted and the made mapping; all else belongs to the thread.
class UpnpThread final : public XThread {
public:
    struct Mapping {
        u32 m_localIp = 0;
        u16 m_localPort = 0;
        u16 m_externalPort = 0;

        friend bool operator==(const Mapping&, const Mapping&) = default;
    };

    /// Starts the thread. A mapping that succeeds is posted as `UpnpPortMapResult`.
    explicit UpnpThread(u64 streamId);
    /// Deletes the mapping again, which takes 100 ms at most.
    ~UpnpThread() override;

    /// Replaces the mapping, unless it is this one. Another external port is taken if need be.
    /// Returns whether there is work to do.
    bool requestMapping(const Mapping& mapping);

private:
    static constexpr u32 kRecvFailureLogPeriod = 50;

    using Deadline = std::chrono::steady_clock::time_point;
    enum class Reply { kAwaited, kIgnored };

    void step(u32 now) override;
    void onThreadCreated() override;
    void onThreadExit() override;

    void doPortMapThread(Mapping wanted);
    bool checkIsSupportPortMapping();
    std::optional<std::string> searchGateway(const platform::Socket& socket);
    bool getDescription(const std::string& location);
    bool addPortMapping(Mapping& mapping);
    void deletePortMapping();
    /// Whether the gateway did what was asked; `answered`, if given, tells whether it answered.
    bool invokeCommand(const char* action, const std::string& arguments, Reply reply,
                       bool* answered = nullptr);

    std::optional<upnp::Url> parseGatewayUrl(const std::string& url) const;
    std::optional<std::string> httpExchange(u16 port, const std::string& request, Reply reply);
    std::optional<std::string> receiveResponse(const platform::Socket& socket);
    bool waitReadable(const platform::Socket& socket, Deadline deadline);

    const u64 m_streamId;
    platform::Poller m_poller;
    std::atomic<bool> m_cancelled = false;

    std::mutex m_lock;
    std::optional<Mapping> m_wanted;
    Mapping m_mapped;

    u32 m_gatewayIp = 0;
    EveryNth m_recvFailureLogs{kRecvFailureLogPeriod};
    std::string_view m_serviceType;
    std::optional<upnp::Url> m_controlUrl;  ///< Known once the gateway can map.
};

}  // namespace VXMediaTrans
