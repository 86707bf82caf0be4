#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/system/address_utils.h"
#include "platform/poller.h"

namespace VXMediaTrans::standin {

/// What one direction of a path does to datagrams; by default nothing.
struct Impairment {
    double lossRate = 0;  ///< From 0 to 1.
    u32 delayMs = 0;
    u32 jitterMs = 0;  ///< Up to this much more delay, evenly spread; it reorders datagrams.
    /// From 0 to 1: a datagram that comes through goes twice, the copy with a delay of its own.
    double duplicateRate = 0;
    u32 rateKbps = 0;      ///< Of payload; 0 is unlimited.
    u32 maxQueueMs = 200;  ///< A datagram that would wait longer for the rate limit is dropped.
    /// Drops chosen datagrams besides. It runs on the relay's thread and must not call the relay.
    std::function<bool(std::string_view datagram)> drops = nullptr;
};

/// A UDP relay that stands in for a bad network, in real time. Clients send to port() in place of
/// the server's; each gets a socket of its own towards the server, as behind a NAT. With the same
/// seed the same positions in each direction's sequence of datagrams are lost. Any thread may call
/// it; the lock guards the two paths.
class LossyRelay {
public:
    enum class Direction { kUplink, kDownlink };  ///< Up is towards the server.

    struct Counts {
        u64 received = 0;
        u64 lost = 0;  ///< By chance or by choice.
        u64 duplicated = 0;
        u64 overflowed = 0;  ///< Dropped by the rate limit.
        u64 forwarded = 0;
    };

    /// Throws std::system_error when the local endpoint cannot be had.
    explicit LossyRelay(platform::Endpoint server, u32 seed = 1,
                        platform::Endpoint local = {kLoopbackIp, 0});
    ~LossyRelay();

    u16 port() const { return m_front.localEndpoint().port; }

    /// Applies to the datagrams that arrive from now on.
    void impair(Direction direction, Impairment impairment);
    void impairBoth(const Impairment& impairment);
    Counts counts(Direction direction) const;

private:
    using Clock = std::chrono::steady_clock;

    struct Path {
        Impairment impairment;
        std::mt19937 random;
        /// Apart from `random`, so that duplicates leave a seed's pattern of losses as it is.
        std::mt19937 duplicates;
        Clock::time_point busyUntil;
        Counts counts;

        /// When the datagram comes out at the far end, once or twice; never when it is dropped.
        std::vector<Clock::time_point> admit(std::string_view datagram, Clock::time_point now);
    };

    struct InFlight {
        Direction direction;
        platform::Endpoint client;
        std::string bytes;
    };

    void run();
    int msUntilNextDue() const;
    void receive(const platform::Socket& socket, std::optional<platform::Endpoint> downlinkClient);
    void forwardDue();
    const platform::Socket& socketOf(platform::Endpoint client);
    Path& path(Direction direction) { return m_paths[static_cast<size_t>(direction)]; }

    const platform::Endpoint m_server;
    const platform::Socket m_front;
    platform::Poller m_poller;
    std::vector<char> m_readBuffer;
    std::map<platform::Endpoint, platform::Socket> m_clients;
    std::multimap<Clock::time_point, InFlight> m_inFlight;

    mutable std::mutex m_lock;
    std::array<Path, 2> m_paths;

    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace VXMediaTrans::standin
