#include "p2p/exchange/p2p_cdn_sub_stream_manager.h"

#include <bit>

#include <vxmediatrans/requests/stream.h>

#include "core/config/media_trans_config.h"
#include "foundation/log.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/p2p_cdn_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;

u32 countOf(u64 mask) {
    return static_cast<u32>(std::popcount(mask));
}

}  // namespace

bool P2PCdnSubStreamManager::pullSubStream(u32 index, SubStreamSource source) {
    m_hasDemands = true;
    logMessage(kLogInfo, "%s pull subStream streamId %llu ssid %u type %u", kTag, m_streamId, index,
               static_cast<u32>(source));
    if (index >= p2p::subStreamCount()) {
        logMessage(kLogInfo, "%s Error! pullSubStream ssid :%u", kTag, index);
        return false;
    }
    m_wanted[index] = source;
    return true;
}

void P2PCdnSubStreamManager::stopSubStream(u32 index) {
    m_hasDemands = true;
    if (index < kMaxSubStreams) {
        m_wanted[index].reset();
    }
}

void P2PCdnSubStreamManager::refresh(u64 baseIndex) {
    const u32 streamType = m_manager.getStreamType(m_streamId);
    logMessage(kLogInfo, "P2PCdnSubStreamManager refresh streamType %u,streamId %llu", streamType,
               m_streamId);
    if (streamType == StreamKind::kUnknown) {
        return;
    }
    if (!m_hasDemands) {
        logMessage(kLogInfo, "%s Error! Can NOT find streamId %llu Slice %llu", kTag, m_streamId,
                   baseIndex);
        return;
    }

    const Plan plan = makePlan();
    if (PeerNodeManager* nodes = m_manager.getPeerNodeManager(m_streamId)) {
        nodes->sendSubscribeList(plan.m_newlyForced, SubStreamSource::kForce);
        nodes->sendSubscribeList(plan.m_fixed, SubStreamSource::kFixed);
    }
    const bool startsFixedPull = plan.m_fixedMask != 0 && !m_fixedPulled;
    if (startsFixedPull) {
        m_manager.startPullSubStream(m_streamId, baseIndex, p2p::subStreamCount(),
                                     plan.m_fixedMask);
        m_fixedPulled = true;
    }
    if (plan.m_normalMask == m_pulledMask && !startsFixedPull) {
        logMessage(kLogInfo, "%s do NOT need to refresh, streamId %llu old sub %llu new sub %llu",
                   kTag, m_streamId, m_pulledMask, plan.m_normalMask);
        return;
    }
    replacePull(plan, baseIndex);
}

P2PCdnSubStreamManager::Plan P2PCdnSubStreamManager::makePlan() {
    PeerStreamManager* streams = m_manager.getPeerStreamManager(m_streamId);
    Plan plan;
    for (u8 index = 0; index < p2p::subStreamCount(); ++index) {
        if (!m_wanted[index]) {
            continue;
        }
        const SubStreamSource source = *m_wanted[index];
        const bool isFixed = source == SubStreamSource::kFixed;
        const bool hasOwnLink = isFixed && p2p::config().getSupportForceLink();
        (hasOwnLink ? plan.m_fixedMask : plan.m_normalMask) |= u64{1} << index;
        if (isFixed) {
            plan.m_fixed.insert(index);
        } else if (source == SubStreamSource::kForce) {
            plan.m_newlyForced.insert(index);
            m_wanted[index] = SubStreamSource::kUnknown;
        }
        if (streams != nullptr && source != SubStreamSource::kUnknown) {
            streams->setSubStreamSource(index, source);
        }
    }
    return plan;
}

void P2PCdnSubStreamManager::replacePull(const Plan& plan, u64 baseIndex) {
    const u32 count = p2p::subStreamCount();
    const u64 mask = plan.m_normalMask;
    if (mask != 0) {
        m_manager.startPullSubStream(m_streamId, baseIndex, count, mask);
        if (P2PCdnStatics* statics = m_manager.getP2PCdnStatics(m_streamId)) {
            statics->addRefreshSubStreamSample(count - countOf(mask | plan.m_fixedMask));
        }
    }
    if (m_manager.isPullingFullStream(m_streamId)) {
        m_manager.stopPullFullStream(m_streamId);
    } else if (m_pulledMask != 0 && m_pulledMask != mask) {
        m_manager.stopPullSubStream(m_streamId, m_pulledMask);
    }
    logMessage(kLogInfo,
               "%s refresh cdn stream, streamId:%llu,stop %llu,start count:%u %llu,httplink:%u.",
               kTag, m_streamId, m_pulledMask, countOf(mask), mask,
               m_manager.getLongHttpLinkCount(m_streamId));
    m_pulledMask = mask;
}

}  // namespace VXMediaTrans
