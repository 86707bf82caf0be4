// This viewer's place in the distribution trees, for the proxy and for the log.

#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;

// Takes the fixed bias out of the average again. The marker for an unknown delay is passed
// through, since subtracting from it would make it look like a measured value.
u32 unbiasedDelay(const SubStreamDelayWindow& delays) {
    const u32 delayMs = delays.getPenalisedAverage();
    return delayMs == kUnknownDelay ? delayMs : delayMs - StreamRater::kDelayBiasMs;
}

std::string listText(const std::set<u64>& uids) {
    std::string text;
    for (const u64 uid : uids) {
        text += std::to_string(uid) + ' ';
    }
    return text;
}

}  // namespace

// Picks a due time 1 to m_spreadSeconds seconds ahead, so that viewers asked together do not all
// answer at once: a spread of 30 gives 1000 to 30000 ms. A spread of 0 schedules nothing and
// leaves a pending dump as it is; any other replaces it.
void PeerStreamManager::scheduleTreeDump(const PDumpP2pTree& request) {
    if (request.m_spreadSeconds != 0) {
        const u32 seconds = 1 + randomBelow(request.m_spreadSeconds);
        m_treeDump = {request.m_requestId, host::tickCount() + seconds * 1000};
    }
}

void PeerStreamManager::sendTreeDumpIfDue(u32 now) {
    // Compared as a sequence because the tick count wraps. With a due time of 500 just past the
    // wrap and a present tick of 4294967000, a plain comparison would send too early.
    if (!m_treeDump || !seqNotOlder(now, m_treeDump->m_dueTime)) {
        return;
    }
    PP2PDumpTree dump;
    dump.m_requestId = m_treeDump->m_id;
    dump.m_uid = p2p::myUid();
    dump.m_uplinkBw = getUplinkBw();
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        SubStreamTreeEntry& entry = dump.m_subStreams[ssid];
        entry.m_publisherUid = m_subStreams[ssid].m_publisher.m_uid;
        entry.m_delay = unbiasedDelay(m_subStreams[ssid].m_delays);
        // A publisher without a score in the slot table leaves both sums at their defaults.
        if (const PeerScore* score = m_peerSlots.findPeer(entry.m_publisherUid)) {
            entry.m_sentSum = score->getSentSum();
            entry.m_recvSum = score->getRecvSum();
        }
    }
    sendToPeer(kCdnProxyUid, dump);
    // Dropping the request makes sure that it is answered once and not on every later call.
    m_treeDump.reset();
    logMessage(kLogInfo, "%s send old dumpP2pTree", LogTag::kP2p);
}

// Lists the sub-streams whose publisher is, or is not, the CDN. Called once with each value of
// ofCdn, it covers every sub-stream exactly once.
std::string PeerStreamManager::describePublishers(bool ofCdn, u32 now) const {
    std::string text;
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        const SubStream& subStream = m_subStreams[ssid];
        const PublisherInfo& publisher = subStream.m_publisher;
        if (publisher.isCdnPublisher() == ofCdn) {
            // If the average is below the bias, the unsigned difference wraps; the signed cast
            // turns it back into a small negative number.
            text += formatText("{%u: %llu bSub %u lastRcv %u rsc %u delay %d}", ssid,
                               publisher.m_uid, publisher.isPublishing(),
                               now - publisher.m_lastRecvStamp, subStream.m_resentCount,
                               static_cast<i32>(unbiasedDelay(subStream.m_delays)));
        }
    }
    return text;
}

// Logging also starts new counting periods: the share rate statistics restart and the resent
// counts return to zero. An extra call therefore shortens the period that the next dump covers.
void PeerStreamManager::dumpDebugInfo(u32 now) {
    std::string depths;
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        depths += std::to_string(m_subStreams[ssid].m_depth) + ' ';
    }
    logMessage(kLogInfo,
               "%s P2P Debug %llu streamId %llu type %u publishers %u uplinkBw %u uplinkStrNum %u "
               "remainBw %u stream depth: [%s]",
               kTag, p2p::myUid(), m_streamId, m_streamType, m_publisherRefs.size(), getUplinkBw(),
               m_curUplinkStreamNum, getRemainUplink(), depths.c_str());
    logMessage(kLogInfo, "%s%s", kTag, m_shareRateStatics.dumpAndRestart().c_str());
    logMessage(kLogInfo, "%s p2p peer publisher, status [%s]", kTag,
               describePublishers(false, now).c_str());
    logMessage(kLogInfo, "%s p2p cdn publisher, status [%s]", kTag,
               describePublishers(true, now).c_str());

    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        SubStream& subStream = m_subStreams[ssid];
        // Cleared only here, after both publisher lists above have printed the count.
        subStream.m_resentCount = 0;
        std::string text = "to " + listText(subStream.m_tree.getSubscribers());
        // The tree members are listed only when cycle detection is not left to the server.
        if (!p2p::config().getSupportServerCycleDetect()) {
            text += "tree " + listText(subStream.m_tree.getMembers());
        }
        logMessage(kLogInfo, "%s ssid %u, %s", kTag, ssid, text.c_str());
    }
    // The node manager is dereferenced, so it must exist whenever a dump is made.
    m_subscriberInfo.dump(*nodes());
}

}  // namespace VXMediaTrans
