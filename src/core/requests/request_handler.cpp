/*
 * Builds a table from request type to handler once, then looks up and runs one entry for each
 * record. Dispatch counts a record before the lookup, so records without a handler and records
 * dropped by the join guard are counted too. The summary is printed from both dispatch and the
 * timer, so it still comes out when no request arrives.
 */
#include "core/requests/request_handler.h"

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"

namespace VXMediaTrans {

// Each add takes its key from the handler's argument type and assigns into the map, so of two
// handlers for one request type the later one would win.
RequestHandler::RequestHandler() {
    addAudioHandlers();
    addChannelHandlers();
    addConfigHandlers();
    addOnDemandHandlers();
    addRtmpHandlers();
    addStreamHandlers();
    addVideoHandlers();
}

RequestHandler::~RequestHandler() {
    logMessage(kLogInfo, "end of RequestHandler destruction");
}

void RequestHandler::dispatch(TransMessage& record) {
    m_requestCounter.add(record.m_type, 0, 0);
    printCountsIfDue(host::lastTickCount());

    const auto found = m_handlers.find(record.m_type);
    if (found == m_handlers.end()) {
        logMessage(kLogInfo, "failed to find request handler for %u", record.m_type);
        return;
    }
    const Entry& entry = found->second;
    // The join state is read when the record runs, not when it was queued, so a request posted
    // before a leave can be dropped after it.
    if (entry.m_guard == Guard::kNone || VXUserInfo::instance()->isChannelJoined()) {
        entry.m_run(record);
    }
}

void RequestHandler::onTimer(u32 now) {
    printCountsIfDue(now);
}

void RequestHandler::printCountsIfDue(u32 now) {
    if (m_requestCounter.isPeriodOver(now)) {
        m_requestCounter.printTimes(LogTag::kRequest, now);
    }
}

}  // namespace VXMediaTrans
