#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "stats/report/report_key.h"

namespace VXMediaTrans {

class ReportCallbacker;

/// A one-off event that is reported under the "act" name of its stream's kind.
struct UserEventData {
    u64 m_streamId = 0;
    std::string m_actType;
    u64 m_value = 0;
    std::vector<u64> m_values;  ///< Reported as "value1", "value2" and so on.
    std::string m_extraText;    ///< Reported as "exp_string" unless it is empty.
};

/// The sink through which every part of the module hands per-stream data to the reports. It keeps
/// one collector per stream; a write for a stream that has none is logged and dropped.
///
/// Any thread may call. Writes and the tick share `m_lock`; adding and removing a collector take
/// it exclusively, so a collector never goes while a call is inside it. The events of a tick or of
/// an event report go to the host, on the caller's thread and in their order, once `m_lock` is
/// released: the host may call anything from such a callback, this manager too. Log lines and the
/// host's answers to a collector's queries still come under the lock. A removal from another
/// thread waits, without `m_lock`, until the events already gathered for its stream have reached
/// the host, so none comes after its final reports; a removal from such a callback does not.
class ReportCallbackManager {
public:
    ReportCallbackManager();
    ~ReportCallbackManager();

    /// Creates the stream's collector. A stream that has one keeps it, and its type.
    void addReportCallbacker(u64 streamId, StreamType streamType);
    /// Ends the stream's collector, which sends its final reports.
    void removeReportCallbacker(u64 streamId);

    void addReportData(u64 streamId, ReportKey key, u64 value);
    /// Writes to every collector of a type, or to all for `StreamType::kAny`.
    void addReportDataByType(StreamType streamType, ReportKey key, u64 value);
    void addReportStringData(u64 streamId, ReportTextKey key, const std::string& text);

    void addReportDimension(u64 streamId, DimensionKey key, const std::string& text);
    void addReportDimension(u64 streamId, DimensionKey key, const char* text);
    void addReportDimension(u64 streamId, DimensionKey key, bool flag);
    void addReportDimension(u64 streamId, DimensionKey key, i32 number);
    void addReportDimension(u64 streamId, DimensionKey key, u32 number);
    void addReportDimension(u64 streamId, DimensionKey key, u64 number);

    void reportUserEventData(const UserEventData& event);

    /// The once-a-second work of every collector, in the order of their stream ids.
    void onTimer(u32 now);

private:
    /// Runs `action` on the stream's collector under the shared lock. False when there is none.
    template <typename Action>
    bool withCallbacker(u64 streamId, Action action);

    /// Notes a delivery of gathered events; called under `m_lock`. Returns its ticket.
    u64 beginDelivery();
    void endDelivery(u64 ticket);
    /// The ticket the next delivery will get; called under `m_lock`.
    u64 nextDelivery();
    /// Waits until the deliveries with tickets before `upTo` have ended, but those of this thread.
    void awaitDeliveries(u64 upTo);

    std::shared_mutex m_lock;
    std::map<u64, std::unique_ptr<ReportCallbacker>> m_callbackers;

    /// Taken under `m_lock` or alone; nothing is called under it.
    std::mutex m_deliveryLock;
    std::condition_variable m_deliveryEnded;
    u64 m_nextDelivery = 0;
    /// The deliveries in flight, by ticket, with the thread that makes each.
    std::map<u64, std::thread::id> m_deliveries;
};

}  // namespace VXMediaTrans
