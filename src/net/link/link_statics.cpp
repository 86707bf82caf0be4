/*
 * Keeps one link's packet counts, round-trip samples and connection times behind a single mutex.
 * Sends, receives and RTT samples add to the counters, and the getters take the lock and hand out
 * copies. The connect and disconnect calls drive the time accounting, in which a stamp of 0 means
 * "not in that state", and they also restart the packet counts. The mutex is not recursive, so a
 * method that holds it must release it before it calls another that locks.
 */
#include "net/link/link_statics.h"

#include <algorithm>
#include <utility>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kRttWindowSamples = 20;
constexpr u32 kMaxPlausibleRttMs = 600000;

}  // namespace

LinkStatics::LinkStatics() : m_rttWindow(kRttWindowSamples), m_timeBase(host::tickCount()) {}

// The sample window, the last RTT, the histogram and the packet counts are left alone, so getRtt()
// still averages samples taken before the reset.
void LinkStatics::reset() {
    const u32 now = host::tickCount();
    const std::lock_guard lock(m_lock);
    m_rttSummary.reset();
    m_reconnectAttempts = 0;
    m_disconnectedTotal = 0;
    m_disconnectCount = 0;
    m_recvTimeoutCount = 0;
    m_timeBase = now;
    // A running state goes on from now and a zero stamp stays zero, so the reset never changes
    // whether the link counts as connected.
    if (m_connectedSince != 0) {
        m_connectedSince = now;
    }
    if (m_disconnectedSince != 0) {
        m_disconnectedSince = now;
    }
}

// The three counters rise together but are cleared separately, so each reader can restart its own
// without disturbing the others.
void LinkStatics::countSend() {
    const std::lock_guard lock(m_lock);
    ++m_packets.sendTotal;
    ++m_packets.sendCountB;
    ++m_packets.sendCountC;
}

void LinkStatics::countRecv() {
    const std::lock_guard lock(m_lock);
    ++m_packets.recvTotal;
    ++m_packets.downlink.received;
    ++m_packets.every20s.received;
    ++m_packets.serverStat.received;
}

void LinkStatics::resetLossStatics() {
    logMessage(kLogInfo, " LinkStatics::resetLossStatics ");
    const std::lock_guard lock(m_lock);
    // This clears the owner's value and the windows' start marks too, so the next take of each
    // window reports the server's whole total as sent.
    m_packets = {};
}

u32 LinkStatics::getRecvCount() const {
    return read(m_packets.recvTotal);
}

void LinkStatics::clearRecvTotal() {
    write(m_packets.recvTotal, 0);
}

u32 LinkStatics::getSendCount() const {
    return read(m_packets.sendTotal);
}

u32 LinkStatics::getSendCountB() const {
    return read(m_packets.sendCountB);
}

void LinkStatics::clearSendCountB() {
    write(m_packets.sendCountB, 0);
}

u32 LinkStatics::getSendCountC() const {
    return read(m_packets.sendCountC);
}

void LinkStatics::clearSendCountC() {
    write(m_packets.sendCountC, 0);
}

void LinkStatics::setOwnerValue(u32 value) {
    write(m_packets.ownerValue, value);
}

u32 LinkStatics::getOwnerValue() const {
    return read(m_packets.ownerValue);
}

LinkStatics::DownlinkCounts LinkStatics::takeDownlinkRecvCount(u32 serverSentTotal) {
    return take(m_packets.downlink, serverSentTotal);
}

LinkStatics::DownlinkCounts LinkStatics::takeRecvCount20s(u32 serverSentTotal) {
    return take(m_packets.every20s, serverSentTotal);
}

LinkStatics::DownlinkCounts LinkStatics::takeServerStatRecvCount(u32 serverSentTotal) {
    return take(m_packets.serverStat, serverSentTotal);
}

void LinkStatics::addRtt(u32 rttMs, u32 stamp) {
    if (rttMs > kMaxPlausibleRttMs) {
        return;
    }
    // Finds the first bound not below the sample: 30 falls in bucket 0, 31 in bucket 1 and 3001 in
    // bucket 14. The last bound is the largest u32, so the index always stays inside the array.
    const auto bucket = std::ranges::lower_bound(kRttBucketBoundsMs, rttMs);
    const std::lock_guard lock(m_lock);
    ++m_rttDistributes[static_cast<size_t>(bucket - kRttBucketBoundsMs.begin())];
    m_rttWindow.add(rttMs, stamp);
    m_lastRtt = rttMs;
    m_rttSummary.add(rttMs);
}

u32 LinkStatics::getRtt() const {
    const std::lock_guard lock(m_lock);
    return m_rttWindow.getAverage(0);
}

u32 LinkStatics::getLastRtt() const {
    const std::lock_guard lock(m_lock);
    return m_rttWindow.empty() ? 0 : m_lastRtt;
}

u32 LinkStatics::getFirstRtt() const {
    const std::lock_guard lock(m_lock);
    return m_rttWindow.sumFirst(1);
}

u32 LinkStatics::getRttAverageWithin(u32 spanMs, u32 now, u32& count) const {
    const std::lock_guard lock(m_lock);
    return m_rttWindow.getAverageWithin(now, spanMs, count);
}

u32 LinkStatics::getRttMin() const {
    const std::lock_guard lock(m_lock);
    return m_rttSummary.min();
}

u32 LinkStatics::getRttMax() const {
    const std::lock_guard lock(m_lock);
    return m_rttSummary.max();
}

u32 LinkStatics::getRttCount() const {
    const std::lock_guard lock(m_lock);
    return m_rttSummary.count();
}

u32 LinkStatics::getRttAverage() const {
    const std::lock_guard lock(m_lock);
    return m_rttSummary.average();
}

LinkStatics::RttDistributes LinkStatics::getRttDistributes() const {
    const std::lock_guard lock(m_lock);
    return m_rttDistributes;
}

void LinkStatics::resetRttDistributes() {
    logMessage(kLogInfo, "resetRttDistributes m_rttDistributes %p",
               static_cast<const void*>(&m_rttDistributes));
    const std::lock_guard lock(m_lock);
    m_rttDistributes = {};
}

void LinkStatics::onLinkConnected(u32 now) {
    std::unique_lock lock(m_lock);
    const bool wasConnected = m_connectedSince != 0;
    // Adds the gap that ends here. With a time base of 1000, a first connect at 1500 adds 500; a
    // disconnect at 4000 and a connect at 4300 add 300, making 800. A repeated connect adds
    // nothing.
    if (m_disconnectedSince != 0) {
        m_disconnectedTotal += now - m_disconnectedSince;
    } else if (!wasConnected) {
        m_disconnectedTotal += now - m_timeBase;
    }
    m_connectedSince = now;
    m_disconnectedSince = 0;
    // resetLossStatics() takes the same lock, so holding it here would deadlock.
    lock.unlock();

    if (!wasConnected) {
        resetLossStatics();
    }
}

void LinkStatics::onLinkDisconnected(u32 now) {
    {
        const std::lock_guard lock(m_lock);
        m_disconnectedSince = now;
        m_connectedSince = 0;
    }
    resetLossStatics();
}

u32 LinkStatics::getDisconnectedTime() const {
    const u32 now = host::tickCount();
    const std::lock_guard lock(m_lock);
    // The open gap is added on the fly and not stored. Before the first connect or disconnect, all
    // the time since the base counts.
    if (m_disconnectedSince != 0) {
        return m_disconnectedTotal + now - m_disconnectedSince;
    }
    return m_connectedSince != 0 ? m_disconnectedTotal : now - m_timeBase;
}

void LinkStatics::countReconnectAttempt() {
    const std::lock_guard lock(m_lock);
    // Attempts made before the first disconnect are not counted, as the stamp is still 0 then.
    if (m_disconnectedSince != 0) {
        ++m_reconnectAttempts;
    }
}

u32 LinkStatics::getReconnectAttempts() const {
    return read(m_reconnectAttempts);
}

u32 LinkStatics::incDisconnectCount() {
    const std::lock_guard lock(m_lock);
    return ++m_disconnectCount;
}

u32 LinkStatics::getDisconnectCount() const {
    return read(m_disconnectCount);
}

void LinkStatics::setLastRecvTime(u32 time) {
    write(m_lastRecvTime, time);
}

bool LinkStatics::isRecvTimeout(u32 timeoutMs, u32 now) const {
    const u32 last = read(m_lastRecvTime);
    // A stamp of 0 means no receive time is set. Without the order check, a `now` taken just
    // before `last` would wrap: 4990 - 5000 gives 4294967286, a false timeout.
    return last != 0 && seqNewer(now, last) && now - last > timeoutMs;
}

void LinkStatics::incRecvTimeoutCount() {
    const std::lock_guard lock(m_lock);
    ++m_recvTimeoutCount;
}

u32 LinkStatics::getRecvTimeoutCount() const {
    return read(m_recvTimeoutCount);
}

// The field comes by reference so that it is loaded under the lock; callers must not hold the lock
// already.
u32 LinkStatics::read(const u32& field) const {
    const std::lock_guard lock(m_lock);
    return field;
}

void LinkStatics::write(u32& field, u32 value) {
    const std::lock_guard lock(m_lock);
    field = value;
}

LinkStatics::DownlinkCounts LinkStatics::take(RecvWindow& window, u32 serverSentTotal) {
    const std::lock_guard lock(m_lock);
    // Reads the old window and opens the next in one locked step, so no packet is lost or counted
    // twice between them. With a start mark of 100 and 45 received, a total of 150 returns 50 sent
    // and 45 received, and the next window starts at 150.
    const RecvWindow closed = std::exchange(window, {0, serverSentTotal});
    return {serverSentTotal - closed.serverSentAtStart, closed.received};
}

}  // namespace VXMediaTrans
