/*
 * Carries datagrams between clients and one server on a single thread, with each direction spoiled
 * by its own settings. Each round waits for input or the next due time, reads the sockets, lets
 * Path::admit() give every datagram its departure times, and sends what has come due from a
 * multimap ordered by time. The client sockets and the datagrams in flight belong to that thread
 * alone, so the lock covers just the settings, generators and counters of the two paths.
 */
#include "standin/lossy_relay.h"

#include <algorithm>

#include "standin/sockets.h"

namespace VXMediaTrans::standin {

namespace {

using platform::SocketKind;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kIdleWaitMs = 1000;
constexpr int kMaxDatagramsPerRound = 64;

/// From 0 up to 1, the same with every standard library.
double drawFraction(std::mt19937& random) {
    // Dividing by max + 1 keeps the result below 1, so a rate of 1 hits every datagram and, with
    // the strict comparison in admit(), a rate of 0 hits none.
    return static_cast<double>(random()) / (static_cast<double>(std::mt19937::max()) + 1);
}

// At 1 kbps a byte takes 8 ms; 1200 bytes at 1000 kbps take 9600 microseconds. The rate must not
// be 0, which admit() checks first.
microseconds timeOnWire(size_t bytes, u32 rateKbps) {
    constexpr size_t kMicrosecondsPerByteAtOneKbps = 8000;
    return microseconds(bytes * kMicrosecondsPerByteAtOneKbps / rateKbps);
}

}  // namespace

LossyRelay::LossyRelay(platform::Endpoint server, u32 seed, platform::Endpoint local)
    : m_server(server),
      m_front(openServerSocket(SocketKind::kDatagram, local)),
      m_readBuffer(kMaxDatagramBytes) {
    // Seeded before the thread starts, so no lock is needed. Seed 1 gives 1 and 0xFFFFFFFE for
    // losses, 2 and 0xFFFFFFFD for duplicates.
    path(Direction::kUplink).random.seed(seed);
    path(Direction::kDownlink).random.seed(~seed);
    path(Direction::kUplink).duplicates.seed(seed + 1);
    path(Direction::kDownlink).duplicates.seed(~seed - 1);
    m_thread = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    m_stopping = true;
    // Comes after the flag is set; without it the thread could sleep on for up to kIdleWaitMs
    // before join() returns. Datagrams not yet due are discarded.
    m_poller.wake();
    m_thread.join();
}

void LossyRelay::impair(Direction direction, Impairment impairment) {
    const std::lock_guard lock(m_lock);
    path(direction).impairment = std::move(impairment);
}

// Takes the lock once for each direction, so a round may run in between with just the uplink
// changed.
void LossyRelay::impairBoth(const Impairment& impairment) {
    impair(Direction::kUplink, impairment);
    impair(Direction::kDownlink, impairment);
}

LossyRelay::Counts LossyRelay::counts(Direction direction) const {
    const std::lock_guard lock(m_lock);
    return m_paths[static_cast<size_t>(direction)].counts;
}

void LossyRelay::run() {
    while (!m_stopping) {
        std::vector<platform::PollEntry> entries{{m_front.fd(), true}};
        for (const auto& [client, socket] : m_clients) {
            entries.push_back({socket.fd(), true});
        }
        // Waits without the lock, so that impair() and counts() are not held up meanwhile.
        m_poller.wait(entries, msUntilNextDue());

        const std::lock_guard lock(m_lock);
        receive(m_front, std::nullopt);
        for (const auto& [client, socket] : m_clients) {
            receive(socket, client);
        }
        forwardDue();
    }
}

int LossyRelay::msUntilNextDue() const {
    if (m_inFlight.empty()) {
        return kIdleWaitMs;
    }
    // Rounds up: 0.4 ms left would otherwise become a wait of 0, and the loop would spin until the
    // datagram is due.
    const auto left = std::chrono::ceil<milliseconds>(m_inFlight.begin()->first - Clock::now());
    return static_cast<int>(std::clamp<i64>(left.count(), 0, kIdleWaitMs));
}

void LossyRelay::receive(const platform::Socket& socket,
                         std::optional<platform::Endpoint> downlinkClient) {
    const Direction direction = downlinkClient ? Direction::kDownlink : Direction::kUplink;
    // The cap keeps one busy socket from holding up the others and the datagrams that are due.
    for (int count = 0; count < kMaxDatagramsPerRound; ++count) {
        platform::Endpoint source;
        const platform::IoResult result =
            socket.recvFrom(m_readBuffer.data(), m_readBuffer.size(), source);
        if (result.error) {
            return;
        }
        const std::string_view datagram(m_readBuffer.data(), static_cast<size_t>(result.bytes));
        for (const Clock::time_point due : path(direction).admit(datagram, Clock::now())) {
            m_inFlight.emplace(
                due, InFlight{direction, downlinkClient.value_or(source), std::string(datagram)});
        }
    }
}

std::vector<LossyRelay::Clock::time_point> LossyRelay::Path::admit(std::string_view datagram,
                                                                   Clock::time_point now) {
    ++counts.received;
    // Both are drawn for every datagram, so that one setting does not shift the other's pattern.
    const bool unlucky = drawFraction(random) < impairment.lossRate;
    const auto jitter = std::chrono::duration_cast<microseconds>(milliseconds(impairment.jitterMs) *
                                                                 drawFraction(random));
    if (unlucky || (impairment.drops && impairment.drops(datagram))) {
        ++counts.lost;
        return {};
    }

    Clock::time_point departure = now;
    if (impairment.rateKbps != 0) {
        // With maxQueueMs at 200, a backlog of exactly 200 ms still gets in. A datagram dropped
        // here leaves busyUntil alone.
        if (busyUntil - now > milliseconds(impairment.maxQueueMs)) {
            ++counts.overflowed;
            return {};
        }
        // Starting from now at the earliest means an idle link saves up no credit. With 5 ms of
        // backlog, a 9.6 ms datagram departs after 14.6 ms.
        busyUntil = std::max(busyUntil, now) + timeOnWire(datagram.size(), impairment.rateKbps);
        departure = busyUntil;
    }
    const Clock::time_point arrival = departure + milliseconds(impairment.delayMs);
    std::vector<Clock::time_point> arrivals = {arrival + jitter};
    // A duplicate takes no time on the rate-limited link, as busyUntil has moved just once.
    if (impairment.duplicateRate > 0 && drawFraction(duplicates) < impairment.duplicateRate) {
        ++counts.duplicated;
        arrivals.push_back(arrival +
                           std::chrono::duration_cast<microseconds>(
                               milliseconds(impairment.jitterMs) * drawFraction(duplicates)));
    }
    return arrivals;
}

void LossyRelay::forwardDue() {
    const Clock::time_point now = Clock::now();
    while (!m_inFlight.empty() && m_inFlight.begin()->first <= now) {
        // Extracting the node hands over the bytes without a copy. Datagrams with equal times
        // leave in the order they were admitted.
        const auto due = m_inFlight.extract(m_inFlight.begin());
        const auto& [direction, client, bytes] = due.mapped();
        if (direction == Direction::kUplink) {
            socketOf(client).sendTo(bytes.data(), bytes.size(), m_server);
        } else {
            m_front.sendTo(bytes.data(), bytes.size(), client);
        }
        ++path(direction).counts.forwarded;
    }
}

const platform::Socket& LossyRelay::socketOf(platform::Endpoint client) {
    // The first uplink datagram of a client creates a closed socket here, which is then opened on
    // a port of its own and kept, so that replies arriving there can be matched to the client.
    platform::Socket& socket = m_clients[client];
    if (!socket.isOpen()) {
        socket = openServerSocket(SocketKind::kDatagram, {m_front.localEndpoint().ip, 0});
    }
    return socket;
}

}  // namespace VXMediaTrans::standin
