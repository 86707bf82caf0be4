#pragma once

#include <functional>
#include <map>
#include <type_traits>

#include "core/requests/request_records.h"
#include "foundation/stats/flow_counter.h"

namespace VXMediaTrans {

/// Runs queued request records: each handler turns its arguments into calls on the managers.
///
/// The transport and media-task threads dispatch at the same time. The table is read-only after
/// construction and the counter locks itself.
class RequestHandler {
public:
    RequestHandler();
    ~RequestHandler();

    /// Runs the record's handler, which may move the arguments out. The caller keeps the record.
    void dispatch(TransMessage& record);

    /// Logs once a minute how many records of each type were run.
    void onTimer(u32 now);

private:
    enum class Guard {
        kNone,
        kJoined,  ///< Outside a channel the request is dropped in silence.
    };

    struct Entry {
        Guard m_guard = Guard::kNone;
        std::function<void(TransMessage&)> m_run;
    };

    template <class Args>
    void add(Guard guard, void (*handler)(Args&)) {
        using Queued = QueuedRequest<std::remove_const_t<Args>>;
        m_handlers[Queued::kType] = {guard, [handler](TransMessage& record) {
                                         handler(static_cast<Queued&>(record).m_args);
                                     }};
    }

    /// These are accepted and have no effect.
    template <class... Args>
    void ignore() {
        (add(
             Guard::kNone, +[](const Args&) {}),
         ...);
    }

    void addAudioHandlers();
    void addChannelHandlers();
    void addConfigHandlers();
    void addOnDemandHandlers();
    void addRtmpHandlers();
    void addStreamHandlers();
    void addVideoHandlers();

    void printCountsIfDue(u32 now);

    std::map<u32, Entry> m_handlers;
    FlowCounter m_requestCounter;
};

}  // namespace VXMediaTrans
