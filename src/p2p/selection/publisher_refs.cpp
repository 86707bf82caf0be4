/*
 * Counts how often each publisher is in use and reports the total for ordinary peers after a
 * change to one of them. addRef() and release() work in single steps, while erase() drops a
 * publisher's whole count at once.
 */
#include "p2p/selection/publisher_refs.h"

#include "foundation/log.h"
#include "p2p/p2p_context.h"
#include "p2p/sub_stream.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {

void PublisherRefs::addRef(u64 uid) {
    ++m_refs[uid];
    reportPeerRefs(uid);
}

bool PublisherRefs::release(u64 uid, u32 ssid) {
    const auto entry = m_refs.find(uid);
    if (entry == m_refs.end()) {
        logMessage(kLogInfo, "%s failed to rm publisher2 %llu, ssid %u", LogTag::kP2p, uid, ssid);
        return false;
    }
    logMessage(kLogInfo, "%s rm publisher %llu, ssid %u", LogTag::kP2p, uid, ssid);
    // An entry goes with its last reference, so the map holds no zero counts.
    if (--entry->second == 0) {
        m_refs.erase(entry);
    }
    reportPeerRefs(uid);
    return true;
}

void PublisherRefs::erase(u64 uid) {
    if (m_refs.erase(uid) != 0) {
        reportPeerRefs(uid);
    }
}

void PublisherRefs::reportPeerRefs(u64 changedUid) const {
    if (isCdnUid(changedUid)) {
        return;
    }
    // This sums references, not distinct peers: one peer with three and another with one report 4.
    u32 peerRefs = 0;
    for (const auto& [uid, count] : m_refs) {
        peerRefs += isCdnUid(uid) ? 0 : count;
    }
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kPeerCount, peerRefs);
}

}  // namespace VXMediaTrans
