/*
 * Finds a stream's collector under the shared lock, lets it record data or gather events, and
 * hands gathered events to the host after the lock is released. A ticket, taken before that
 * release, marks each such delivery as in flight. Removal takes the collector out of the map under
 * the exclusive lock, notes the next ticket, waits for the lower ones and only then destroys the
 * collector. Where both locks are held, m_lock is taken first and m_deliveryLock inside it.
 */
#include "stats/report/report_callback_manager.h"

#include <mutex>

#include "foundation/log.h"
#include "foundation/pending_events.h"
#include "stats/report/report_callbacker.h"

namespace VXMediaTrans {

ReportCallbackManager::ReportCallbackManager() = default;

ReportCallbackManager::~ReportCallbackManager() {
    std::unique_lock lock(m_lock);
    auto left = std::move(m_callbackers);
    // A moved-from map is valid but not certain to be empty. Clearing it makes sure that a call
    // coming back from a host callback below finds no collector.
    m_callbackers.clear();
    const u64 gathered = nextDelivery();
    lock.unlock();
    awaitDeliveries(gathered);

    for (auto& [streamId, callbacker] : left) {
        logMessage(
            kLogError,
            "ReportCallbackManager ~ReportCallbackManager fail, streamId = %llu has not erase",
            streamId);
        callbacker.reset();
    }
}

void ReportCallbackManager::addReportCallbacker(u64 streamId, StreamType streamType) {
    std::unique_lock lock(m_lock);
    const bool isNew = !m_callbackers.contains(streamId);
    if (isNew) {
        m_callbackers.emplace(streamId, std::make_unique<ReportCallbacker>(streamId, streamType));
    }
    const auto size = static_cast<int>(m_callbackers.size());
    lock.unlock();

    if (!isNew) {
        logMessage(kLogError,
                   "ReportCallbackManager addReportCallbacker fali, streamId = %llu has exist",
                   streamId);
        return;
    }
    logMessage(kLogInfo,
               "ReportCallbackManager addReportCallbacker success, streamId = %llu, streamType = "
               "%d, size = %d",
               streamId, static_cast<int>(streamType), size);
}

void ReportCallbackManager::removeReportCallbacker(u64 streamId) {
    std::unique_lock lock(m_lock);
    // extract() unlinks the entry without destroying the collector. The handle owns it from here,
    // so its destructor can run after the lock is released.
    auto entry = m_callbackers.extract(streamId);
    const auto size = static_cast<int>(m_callbackers.size());
    // Read under the exclusive lock: whoever gathered events from this stream took a ticket before
    // letting go of the shared lock, so that ticket is lower than this one.
    const u64 gathered = nextDelivery();
    // The final reports call the host, which must not hold up the writers of other streams.
    lock.unlock();

    if (entry.empty()) {
        logMessage(
            kLogError,
            "ReportCallbackManager removeReportCallbacker fali, streamId = %llu has not exist",
            streamId);
        return;
    }
    // Events of the stream that a tick or an event report has gathered go to the host first.
    awaitDeliveries(gathered);
    entry.mapped().reset();
    logMessage(kLogInfo,
               "ReportCallbackManager removeReportCallbacker success, streamId = %llu, size = %d",
               streamId, size);
}

template <typename Action>
bool ReportCallbackManager::withCallbacker(u64 streamId, Action action) {
    // Shared, so several threads may be inside the same collector at once, and it has to guard its
    // own data. `action` must not add or remove collectors, which would wait for this very lock,
    // nor keep the reference after it returns.
    const std::shared_lock lock(m_lock);
    const auto entry = m_callbackers.find(streamId);
    if (entry == m_callbackers.end()) {
        return false;
    }
    action(*entry->second);
    return true;
}

void ReportCallbackManager::addReportData(u64 streamId, ReportKey key, u64 value) {
    if (!withCallbacker(streamId, [&](auto& stream) { stream.addReportData(key, value); })) {
        logMessage(kLogError,
                   "ReportCallbackManager addReportData fali, streamId = %llu has not exist, key = "
                   "%d, value = %llu",
                   streamId, static_cast<int>(key), value);
    }
}

void ReportCallbackManager::addReportDataByType(StreamType streamType, ReportKey key, u64 value) {
    // With no collector of the type, nothing is written and nothing is logged.
    const std::shared_lock lock(m_lock);
    for (const auto& [streamId, callbacker] : m_callbackers) {
        if (streamType == StreamType::kAny || streamType == callbacker->getStreamType()) {
            callbacker->addReportData(key, value);
        }
    }
}

void ReportCallbackManager::addReportStringData(u64 streamId, ReportTextKey key,
                                                const std::string& text) {
    if (!withCallbacker(streamId, [&](auto& stream) { stream.addReportStringData(key, text); })) {
        logMessage(kLogError,
                   "ReportCallbackManager addReportStringData fali, streamId = %llu has not exist, "
                   "key = %d, value = %s",
                   streamId, static_cast<int>(key), text.c_str());
    }
}

void ReportCallbackManager::addReportDimension(u64 streamId, DimensionKey key,
                                               const std::string& text) {
    if (!withCallbacker(streamId, [&](auto& stream) { stream.addReportDimension(key, text); })) {
        logMessage(kLogError,
                   "ReportCallbackManager addReportDimension fali, streamId = %llu has not exist, "
                   "key = %d, value = %s",
                   streamId, static_cast<int>(key), text.c_str());
    }
}

// Needed for string literals: without this overload a `const char*` would convert to bool rather
// than to std::string, and the dimension would read "1". The bool overload below also ends up here
// with its "1" or "0".
void ReportCallbackManager::addReportDimension(u64 streamId, DimensionKey key, const char* text) {
    addReportDimension(streamId, key, std::string(text));
}

void ReportCallbackManager::addReportDimension(u64 streamId, DimensionKey key, bool flag) {
    addReportDimension(streamId, key, flag ? "1" : "0");
}

void ReportCallbackManager::addReportDimension(u64 streamId, DimensionKey key, i32 number) {
    addReportDimension(streamId, key, std::to_string(number));
}

void ReportCallbackManager::addReportDimension(u64 streamId, DimensionKey key, u32 number) {
    addReportDimension(streamId, key, std::to_string(number));
}

void ReportCallbackManager::addReportDimension(u64 streamId, DimensionKey key, u64 number) {
    addReportDimension(streamId, key, std::to_string(number));
}

void ReportCallbackManager::reportUserEventData(const UserEventData& event) {
    PendingEvents report;
    u64 ticket = 0;
    const bool found = withCallbacker(event.m_streamId, [&](const ReportCallbacker& stream) {
        stream.reportLoadEvent(event.m_actType, event.m_value, event.m_values, event.m_extraText,
                               report);
        // Taken while the shared lock is still held. Any later, a removal could slip in between,
        // miss this delivery and send the stream's final reports ahead of the event.
        ticket = beginDelivery();
    });
    if (!found) {
        logMessage(kLogError,
                   "ReportCallbackManager reportUserEventData fali, streamId = %llu has not exist",
                   event.m_streamId);
        return;
    }
    report.deliver();
    endDelivery(ticket);
}

void ReportCallbackManager::onTimer(u32 now) {
    PendingEvents events;
    u64 ticket = 0;
    {
        const std::shared_lock lock(m_lock);
        for (const auto& [streamId, callbacker] : m_callbackers) {
            events.append(callbacker->onTimer(now));
        }
        // One ticket covers the whole tick, so removing one stream waits for the events of all
        // streams in it.
        ticket = beginDelivery();
    }
    events.deliver();
    endDelivery(ticket);
}

u64 ReportCallbackManager::beginDelivery() {
    const std::scoped_lock lock(m_deliveryLock);
    const u64 ticket = m_nextDelivery++;
    m_deliveries.emplace(ticket, std::this_thread::get_id());
    return ticket;
}

void ReportCallbackManager::endDelivery(u64 ticket) {
    {
        const std::scoped_lock lock(m_deliveryLock);
        m_deliveries.erase(ticket);
    }
    // Wakes all waiters, since several removals may be waiting for different tickets.
    m_deliveryEnded.notify_all();
}

u64 ReportCallbackManager::nextDelivery() {
    const std::scoped_lock lock(m_deliveryLock);
    return m_nextDelivery;
}

void ReportCallbackManager::awaitDeliveries(u64 upTo) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_deliveryLock);
    // With `upTo` at 5 and tickets 3, 4 and 6 in flight, this waits for 3 and 4 and ignores 6; the
    // map's order lets the loop stop there. A ticket of this thread is passed over, because it
    // ends only after the callback that led here returns, and waiting for it would never finish.
    m_deliveryEnded.wait(lock, [&] {
        for (auto it = m_deliveries.begin(); it != m_deliveries.end() && it->first < upTo; ++it) {
            if (it->second != self) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace VXMediaTrans
