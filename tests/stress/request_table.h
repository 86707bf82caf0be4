#pragma once

#include <optional>
#include <span>
#include <string>

#include <vxmediatrans/module.h>
#include <vxmediatrans/types.h>

#include "protocol/wire/proxy_addr_info.h"
#include "standin/host.h"
#include "stress/random.h"

namespace VXMediaTrans::stress {

/// The ids that exist in a run. Valid requests name these; invalid ones name others.
struct KnownIds {
    static constexpr u32 kAppId = 10;
    static constexpr u64 kUid = 1001;
    static constexpr u64 kPublishedStreamId = 0x700000001;
    static constexpr u64 kWatchedStreamId = 0x700000002;
    static constexpr u64 kRtmpStreamId = 9;
    static constexpr u64 kFlvStreamId = 0x800000003;
    static constexpr const char* kPublishedName = "stress";
    static constexpr const char* kWatchedName = "watched";
    static constexpr const char* kFlvUrl = "http://127.0.0.1:8080/live.flv";
    static constexpr const char* kRtmpUrl = "rtmp://127.0.0.1:1935/live";
};

/// How a request may be sent, after the public headers.
enum class Route {
    kPosted,  ///< Queued; allowed inside a callback.
    kDirect,  ///< Carried out on the calling thread; never from a callback.
    kPull,    ///< An audio pull: a query that a callback may send.
};

/// What a generator needs of the run.
class RequestSender {
public:
    RequestSender(ITransMod& module, standin::Host& host, Random& random)
        : m_module(module), m_host(host), m_random(random) {}

    Random& random() { return m_random; }
    standin::Host& host() { return m_host; }
    void send(TransMessage& request) { m_module.call(&request); }

    /// The proxy that the run has up, if any.
    std::optional<ProxyAddrInfo> m_proxy;

    /// \name Values of either kind
    /// @{
    u64 streamId(bool valid);
    u32 appId(bool valid);
    u64 uid(bool valid);
    u32 stamp(bool valid);
    /// A block of host memory with random bytes, which the request hands to the module.
    u8* frame(u32 length);
    u32 frameLength(bool valid);
    /// @}

private:
    ITransMod& m_module;
    standin::Host& m_host;
    Random& m_random;
};

/// One kind of request and its generator of valid and invalid instances.
struct RequestKind {
    const char* m_name;
    Route m_route;
    /// It hands host memory over or gets some back, so it may only be sent while the module runs
    /// and the run knows it.
    bool m_handsMemory;
    void (*m_send)(RequestSender& sender, bool valid);
};

/// Every request of the public headers, and one of unknown codes.
std::span<const RequestKind> requestKinds();

}  // namespace VXMediaTrans::stress
