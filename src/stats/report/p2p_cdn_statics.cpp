/*
 * Records the P2P counts of one stream, some of them in two places: the shared report data under
 * the stream's id, and the current period of this object. The period is changed only under the
 * lock.
 */
#include "stats/report/p2p_cdn_statics.h"

#include "foundation/log.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "protocol/messages/cdn_proxy.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {

void P2PCdnStatics::add(ReportKey key, u32 amount) {
    // Done before the lock is taken, so the lock covers the period alone.
    p2p::reports().addReportData(m_receiver.getStreamId(), key, amount);
    const std::lock_guard lock(m_lock);
    // The key must not lie beyond kNotFullCount, where the array ends.
    m_period.m_byKey[static_cast<u32>(key)] += amount;
}

void P2PCdnStatics::count(u32 Period::*counter, u32 amount) {
    const std::lock_guard lock(m_lock);
    m_period.*counter += amount;
}

void P2PCdnStatics::sample(SampleWindowStat Period::*window, u32 value) {
    const std::lock_guard lock(m_lock);
    (m_period.*window).add(value);
}

void P2PCdnStatics::set(ReportKey key, u32& member, u32 value) {
    p2p::reports().addReportData(m_receiver.getStreamId(), key, value);
    // Needs no lock, because these members belong to the transport thread.
    member = value;
}

void P2PCdnStatics::addSubStreamDelay(u32 index, u32 delayMs) {
    if (index >= kMaxSubStreams) {
        return;
    }
    const std::lock_guard lock(m_lock);
    smoothDelay(m_period.m_subStreamDelays[index], delayMs);
}

void P2PCdnStatics::changeSpeaker() {
    logMessage(kLogInfo, "changeSpeaker");
    const std::lock_guard lock(m_lock);
    m_period.m_subStreamDelays.fill(0);
}

void P2PCdnStatics::updateNodes(const std::vector<PeerNodeRecord>& nodes) {
    const std::lock_guard lock(m_lock);
    for (const PeerNodeRecord& node : nodes) {
        // A set, so a peer listed repeatedly counts once.
        m_period.m_listedPeers.insert(node.m_uid);
    }
}

}  // namespace VXMediaTrans
