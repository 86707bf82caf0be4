/*
 * Keeps count of the bytes sent upstream and answers from it whether more may go out now. Senders
 * ask canSend() and then book what they sent with addSendFlow(), which feeds the one-second sum,
 * the rate buckets and the counts for audio and for each link. onTimer() closes a second: it moves
 * those counts into the history that toString() prints and empties the one-second sum. All state
 * is guarded by m_mutex, and the private helpers expect it to be held.
 */
#include "video/uplink/send_flow_monitor.h"

#include <algorithm>
#include <utility>

#include "core/link_manager.h"
#include "foundation/host.h"
#include "foundation/keep_last.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSecondMs = 1000;
constexpr u32 kBucketMs = 50;
constexpr std::size_t kPastFlowCount = 16;
constexpr u32 kAssumedAudioFlow = 192;
constexpr u32 kBytesPerKilobit = 125;

void appendKilobitsByLink(StringBuilder& text, const std::map<u32, u32>& bytesByLink) {
    text.appendString("[");
    for (const auto& [linkId, bytes] : bytesByLink) {
        text.appendFormat("%u:%u,", linkId, bytes / kBytesPerKilobit);
    }
    text.appendString("]:");
}

}  // namespace

void SendFlowMonitor::addSendFlow(u32 bytes, u32 now, bool isAudio, u32 linkId) {
    const std::lock_guard lock(m_mutex);
    expire(now);
    // Comes before the test for 0 bytes, so that an empty call can still close a bucket that has
    // run its time.
    addToRateBucket(bytes, now);
    if (bytes == 0) {
        return;
    }
    m_sendRecords.push_back({bytes, now});
    m_lastSendFlow += bytes;
    m_linkBytes[linkId] += bytes;
    m_audioBytes += isAudio ? bytes : 0;
}

void SendFlowMonitor::expire(u32 now) {
    // A record from after now counts as very old.
    while (!m_sendRecords.empty() && now - m_sendRecords.front().m_time >= kSecondMs) {
        m_lastSendFlow -= m_sendRecords.front().m_bytes;
        m_sendRecords.pop_front();
    }
}

void SendFlowMonitor::addToRateBucket(u32 bytes, u32 now) {
    if (m_bucketStart == 0) {
        m_bucketStart = now;
    }
    // A bucket closes with the first call more than 50 ms after its start, and the next one starts
    // at that call. Idle time thus leaves a gap and no empty buckets.
    if (seqNewer(now, m_bucketStart + kBucketMs)) {
        m_rateBuckets.add(std::exchange(m_bucketBytes, 0), m_bucketStart);
        m_bucketStart = now;
    }
    m_bucketBytes += bytes;
}

u32 SendFlowMonitor::nextSendId(u32 now) {
    const std::lock_guard lock(m_mutex);
    if (now != m_sendIdTick) {
        m_sendIdTick = now;
        ++m_sendIdEpoch;
        m_sendIdIndex = 0;
    }
    // With epoch 3, the third packet of a tick gets index 2 and the id 196610. Both halves are 16
    // bits wide and wrap to 0.
    return u32{m_sendIdEpoch} << 16 | m_sendIdIndex++;
}

// Reserves nothing: until addSendFlow() books the bytes, another caller gets the same answer. The
// minimum bitrate, turned from bits into bytes, is the floor of the budget. An exact fit passes:
// 99000 sent plus 1000 fits a budget of 100000.
bool SendFlowMonitor::canSend(u32 bytes, u32 now) {
    // Read before locking, to keep foreign calls out from under m_mutex.
    const u32 leastBudget = host::settings().getMinBitrate() / 8;
    const std::lock_guard lock(m_mutex);
    expire(now);
    return m_sendBudget == 0 || m_lastSendFlow + bytes <= std::max(m_sendBudget, leastBudget);
}

void SendFlowMonitor::setSendBudget(u32 bytesPerSecond) {
    const std::lock_guard lock(m_mutex);
    if (bytesPerSecond != 0) {
        m_sendBudget = bytesPerSecond;
    }
}

u32 SendFlowMonitor::getSendBudget() const {
    const std::lock_guard lock(m_mutex);
    return m_sendBudget;
}

void SendFlowMonitor::setBitRate(u32 bitsPerSecond) {
    const std::lock_guard lock(m_mutex);
    m_bitRate = bitsPerSecond;
}

u32 SendFlowMonitor::getLastSendFlow() const {
    const std::lock_guard lock(m_mutex);
    return m_lastSendFlow;
}

u32 SendFlowMonitor::getAvgAudioFlowWithin(u32 now, u32 spanMs) const {
    const std::lock_guard lock(m_mutex);
    u32 seconds = 0;
    return m_audioFlows.getAverageWithin(now, spanMs, seconds);
}

u32 SendFlowMonitor::getMaxAudioFlow() const {
    const std::lock_guard lock(m_mutex);
    return m_audioFlows.getMax(kAssumedAudioFlow);
}

u32 SendFlowMonitor::getSendRate(u32 now, u32 spanMs) const {
    const std::lock_guard lock(m_mutex);
    u32 buckets = 0;
    const u64 average = m_rateBuckets.getAverageWithin(now, spanMs, buckets);
    // Average times count restores the sum of the buckets, which is then spread over the whole
    // span, gaps included. Two buckets of 5000 bytes on average in 1000 ms give 80000 bits per
    // second. The bucket still open is not in it.
    return spanMs == 0 ? 0 : static_cast<u32>(average * buckets * 8 * kSecondMs / spanMs);
}

void SendFlowMonitor::toString(StringBuilder& text) {
    const std::lock_guard lock(m_mutex);
    text.appendFormat(
        "lastSendFlow %u kbps avgAudioFlow %u kbps maxAudioFlow %u kbps minAudioFlow %u kbps "
        "pastFlows %zu [",
        m_lastSendFlow / kBytesPerKilobit, m_audioFlows.getAverage() / kBytesPerKilobit,
        m_audioFlows.getMax() / kBytesPerKilobit, m_audioFlows.getMin() / kBytesPerKilobit,
        m_pastFlows.size());
    for (const PastFlowRecord& second : m_pastFlows) {
        appendKilobitsByLink(text, second.m_linkSendRates);
        appendKilobitsByLink(text, second.m_linkBytes);
        text.appendFormat("%u ", second.m_bitRate / 1000);
    }
    text.appendString("] kbps");
    // The next call then shows just the seconds that follow. Without calls, onTimer() keeps the
    // last 16.
    m_pastFlows.clear();
}

void SendFlowMonitor::onTimer(u32 now) {
    // Fetched before locking, since the link manager must not be called under m_mutex.
    auto linkSendRates = LinkManager::instance()->getVideoLinkManager()->getLinkSendRates();
    const std::lock_guard lock(m_mutex);
    // A second without audio adds no sample, so silence does not pull the average down.
    if (m_audioBytes != 0) {
        m_audioFlows.add(std::exchange(m_audioBytes, 0), now);
    }
    pushKeepingLast(m_pastFlows,
                    {std::move(linkSendRates), std::exchange(m_linkBytes, {}), m_bitRate},
                    kPastFlowCount);
    // The budget starts afresh with each tick, even for bytes sent less than a second ago.
    m_sendRecords.clear();
    m_lastSendFlow = 0;
}

// Lifts the send limit, which setSendBudget() cannot do as it ignores 0. The send id counters run
// on, so ids do not start over.
void SendFlowMonitor::reset() {
    logMessage(kLogInfo, "%s SendFlowMonitor::reset", LogTag::kUpFlowCtrl);
    const std::lock_guard lock(m_mutex);
    m_sendBudget = 0;
    m_sendRecords.clear();
    m_lastSendFlow = 0;
    m_audioBytes = 0;
    m_linkBytes.clear();
    m_pastFlows.clear();
    m_audioFlows.clear();
    m_rateBuckets.clear();
}

}  // namespace VXMediaTrans
