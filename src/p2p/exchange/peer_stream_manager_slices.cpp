// The path of every slice: into the history, to its player, and on to the subscribers.

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"
#include "protocol/messages/slice.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

using Slice = P2PCdnStreamDataPacket;

constexpr u32 kMaxSlicesPerResendRequest = 64;
/// Counts against a sub-stream that is on the CDN for want of a peer.
constexpr u32 kForcedCdnPenaltyMs = 1000;

u32 subStreamOf(const Slice& slice) {
    return p2p::user().getSubStreamIndex(slice.m_sliceSeq);
}

bool isResent(const Slice& slice) {
    return slice.m_isDownlinkResend || slice.m_isResend;
}

void logArrival(const Slice& slice, u32 now) {
    if (p2p::isDebugLogOn()) {
        logMessage(kLogInfo,
                   "%s recv cdn slice sliceSeq:%llu ssid:%u uid:%llu bdup:%u from:%u bfast:%u "
                   "seqNum:%u framenum:%u frameId:%u now:%u bResend:%d%s",
                   LogTag::kP2pCdn, slice.m_sliceSeq, subStreamOf(slice), slice.m_uid,
                   slice.m_isDuplicated, static_cast<u32>(slice.m_source), slice.m_isFastAccess,
                   slice.m_indexInFrame, slice.m_packetCount, slice.m_frameId, now, isResent(slice),
                   slice.m_isDuplicated ? ".R" : "");
    }
}

}  // namespace

void PeerStreamManager::addP2PCdnStreamReceiver(u64 streamId,
                                                std::shared_ptr<SeqFlagsWindow> window) {
    m_cdnStreamReceivers.add(streamId, std::move(window));
}

bool PeerStreamManager::setStreamIndexState(PoolPtr<Slice> slice, u32 now) {
    const u64 streamId = slice->m_streamId;
    P2PCdnStreamReceiver* receiver = m_cdnStreamReceivers.get(streamId);
    P2PCdnDownlinkResender* resender = m_manager.getDownlinkResender(streamId);
    if (receiver == nullptr || resender == nullptr) {
        logMessage(kLogInfo, "%s recvP2PCdnSlice cannot find %s, streamId %llu", LogTag::kP2p,
                   receiver == nullptr ? "P2PCdnStreamReceiver" : "pDownlinkResender", streamId);
        return false;
    }
    const u64 seq = slice->m_sliceSeq;
    const u32 ssid = subStreamOf(*slice);
    slice->m_recvTime = now;
    const bool isInWindow = receiver->isInWindow(seq, now);
    const Arrival arrival = isInWindow ? receiver->markForwarded(seq) : Arrival::kLater;
    slice->m_isDuplicated = arrival != Arrival::kFirst;
    m_shareRateStatics.addRecv(ssid, static_cast<u32>(slice->m_payload.size()),
                               slice->m_source == SliceSource::kPeer, slice->m_isDuplicated);
    if (!isInWindow) {
        return false;
    }
    resender->checkDownlinkResend(*slice);
    checkExpectedPublisher(*slice, now);
    logArrival(*slice, now);
    if (slice->m_isDuplicated) {
        onDuplicateSlice(*receiver, *slice, arrival);
        return false;
    }

    resender->recvSliceData(*slice, now);
    playSlice(*slice, now);
    sampleDelay(ssid, slice->m_uid, isResent(*slice),
                isResent(*slice) ? std::nullopt : measureDelay(*slice));
    Slice* stored = receiver->add(seq, slice);
    if (stored == nullptr) {
        logMessage(kLogInfo, "%s innerAddSlicePacket faild. uid %llu.", LogTag::kP2p, slice->m_uid);
        return false;
    }
    countStoredSlice(*stored, now);
    forwardSlice(*receiver, *stored);
    return true;
}

bool PeerStreamManager::isOfFastAccessBacklog(const Slice& slice) const {
    return m_manager.isInFastAccess(m_streamId) &&
           slice.m_sliceSeq <= m_manager.getFirstSliceSeq(m_streamId);
}

void PeerStreamManager::checkExpectedPublisher(const Slice& slice, u32 now) {
    if (!m_manager.isCdnP2PMode()) {
        return;
    }
    m_cdnBaseIndex.updateSubStreamSeq(slice);
    if (m_smoothPlay || isResent(slice) || isOfFastAccessBacklog(slice)) {
        return;
    }
    const u32 ssid = subStreamOf(slice);
    const u64 sender = slice.m_uid;
    PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    const bool isExpected =
        publisher.m_status != Status::kNone &&
        (isCdnUid(sender) ? publisher.isCdnPublisher() : sender == publisher.m_uid);
    if (!isExpected) {
        const u64 oldSeq = publisher.getOldRecvSeq(slice.m_streamId);
        if (m_rmSubscribeLimiter.allow(sender, ssid, now) &&
            (oldSeq == kNoSliceSeq || slice.m_sliceSeq > oldSeq)) {
            sendRemoveSubscribe(sender, ssid);
        }
    } else if (publisher.isPublishing()) {
        publisher.m_lastRecvStamp = now;
    } else if (slice.m_source == SliceSource::kPeer) {
        // The answer was lost or overtaken. A slice of a running HTTP pull is no such answer.
        logMessage(kLogInfo, "%s recv subscribe res from %llu, ssid %u, status %u",
                   LogTag::kP2pSubscribe, sender, ssid, static_cast<u32>(publisher.m_status));
        addPublisher(sender, ssid, now, m_maxStreamDepth - 1);
    }
}

void PeerStreamManager::onDuplicateSlice(P2PCdnStreamReceiver& receiver, Slice& slice,
                                         Arrival arrival) {
    if (!isCdnUid(slice.m_uid)) {
        count(&P2PCdnStatics::addP2pRepeatFlow, slice.flowBytes());
    } else {
        count(&P2PCdnStatics::addCdnRepeatFlow, slice.flowBytes());
        if (slice.m_source == SliceSource::kCdnRange) {
            count(&P2PCdnStatics::addCdnResendDup);
        }
    }
    if (arrival == Arrival::kLater && !isResent(slice)) {
        return;
    }
    m_app.getVideoStatics().getVideoRecvStatics().addDuplicatedPacket();
    if (!isCdnUid(slice.m_uid)) {
        sampleCandidateDelay(subStreamOf(slice), slice.m_uid, measureDelay(slice));
    }
    // A copy that we pulled was not passed on; this one is.
    const Slice* stored = receiver.getPiece(slice.m_sliceSeq);
    if (stored != nullptr && isResent(*stored)) {
        forwardSlice(receiver, slice);
    }
}

void PeerStreamManager::countStoredSlice(const Slice& slice, u32 now) {
    const u32 ssid = subStreamOf(slice);
    if (m_subStreams[ssid].m_publisher.recordRecvSeq(slice.m_streamId, slice.m_sliceSeq) &&
        !m_smoothPlay && isReselectDue(ssid, now)) {
        resubscribeCdnStream(ssid, now);
    }
    m_recvCounter.add(1);
    if (!isCdnUid(slice.m_uid)) {
        count(&P2PCdnStatics::addP2pValidFlow, slice.flowBytes());
        return;
    }
    count(&P2PCdnStatics::addCdnValidFlow, slice.flowBytes());
    if (slice.m_source == SliceSource::kCdnRange) {
        count(&P2PCdnStatics::addRangeValidFlow, slice.flowBytes());
    }
}

void PeerStreamManager::sampleDelay(u32 ssid, u64 sender, bool isResent,
                                    std::optional<u32> delayMs) {
    SubStream& subStream = m_subStreams[ssid];
    PublisherInfo& publisher = subStream.m_publisher;
    if (delayMs) {
        const bool isForced = publisher.isPublishing() && publisher.isOnCdn();
        subStream.m_delays.addDelay(*delayMs + (isForced ? kForcedCdnPenaltyMs : 0));
        sampleCandidateDelay(ssid, sender, delayMs);
    }
    if (!isResent) {
        return;
    }
    ++subStream.m_resentCount;
    subStream.m_delays.addPenaltySample();
    if (publisher.isPublishing() && !publisher.isCdnPublisher()) {
        ++publisher.m_rsc;
        if (const u32 averageMs = subStream.m_delays.getDelayAverage();
            averageMs != kUnknownDelay) {
            sampleCandidateDelay(ssid, publisher.m_uid,
                                 averageMs + SubStreamDelayWindow::kPenaltyMs);
        }
    }
}

void PeerStreamManager::sampleCandidateDelay(u32 ssid, u64 sender, std::optional<u32> delayMs) {
    PublisherCandidate* candidate = m_peerSlots.findCandidate(ssid, sender);
    if (candidate != nullptr && delayMs) {
        candidate->updateStreamDelayByRecvPacket(ssid, *delayMs);
    }
}

std::set<u64> PeerStreamManager::collectTargets(u32 ssid, u64 streamId, u64 seq) const {
    std::set<u64> targets = m_subStreams[ssid].m_tree.collectReceivers(streamId, seq, false);
    m_subStreams[ssid].m_preSubscribers.getPreSubscriberVideo(streamId, seq, targets);
    return targets;
}

void PeerStreamManager::forwardSlice(P2PCdnStreamReceiver& receiver, Slice& slice) {
    const u64 seq = slice.m_sliceSeq;
    if (isResent(slice) || isOfFastAccessBacklog(slice) || !receiver.markRequested(seq)) {
        return;
    }
    const u32 ssid = subStreamOf(slice);
    const std::set<u64> targets = collectTargets(ssid, slice.m_streamId, seq);
    if (targets.empty()) {
        return;
    }
    m_shareRateStatics.addSent(ssid);
    for (const u64 uid : targets) {
        sendSlice(uid, slice);
    }
    if (p2p::isDebugLogOn()) {
        std::string uids;
        for (const u64 uid : targets) {
            uids += formatText("%llu, ", uid);
        }
        logMessage(kLogInfo, "%s send slice to peer %s seq %llu, ssid %u", LogTag::kP2pCdn,
                   uids.c_str(), seq, ssid);
    }
}

/// A slice always goes out under our uid, which its check byte covers.
void PeerStreamManager::sendSlice(u64 uid, Slice& slice) {
    const u64 sender = std::exchange(slice.m_uid, p2p::myUid());
    slice.sealWithCheckByte();
    sendToPeer(uid, slice);
    slice.m_uid = sender;
}

void PeerStreamManager::sendVideoToNewPeer(u64 uid, u32 ssid, const SeqsByStream& heldSeqs) {
    std::string text = "stream ";
    for (const auto& [streamId, heldSeq] : heldSeqs) {
        const P2PCdnStreamReceiver* receiver = m_cdnStreamReceivers.get(streamId);
        if (receiver == nullptr) {
            continue;
        }
        text += formatText("%llu-%llu ", streamId, heldSeq);
        for (Slice* slice : receiver->collectNewest(ssid, heldSeq)) {
            sendSlice(uid, *slice);
        }
    }
    logMessage(kLogInfo, "%s send video to new peer %llu %sssid %u", LogTag::kP2p, uid,
               text.c_str(), ssid);
}

void PeerStreamManager::onP2PResendSlice(const PP2PResendSlice& request) {
    const u64 uid = request.m_fromUid;
    const u64 streamId = request.m_streamId;
    const P2PCdnStreamReceiver* receiver = m_cdnStreamReceivers.get(streamId);
    const char* fault = !m_manager.isCdnP2PMode()                 ? " not p2p mode"
                        : isCdnUid(uid) || request.m_seqs.empty() ? "invalid param"
                        : receiver == nullptr                     ? "invalid receiver"
                                                                  : nullptr;
    if (fault != nullptr) {
        logMessage(kLogInfo, "%s recv resend from %llu streamId %llu,%s.", LogTag::kP2pSubscribe,
                   uid, streamId, fault);
        return;
    }
    if (findNode(uid) == nullptr) {
        logMessage(kLogInfo, "%s recv resend form %llu,streamId %llu,seq count:%u.",
                   LogTag::kP2pPublish, uid, streamId, static_cast<u32>(request.m_seqs.size()));
        return;
    }
    u32 sentCount = 0;
    for (const u64 seq : request.m_seqs) {
        Slice* slice = receiver->getPiece(seq);
        if (slice != nullptr && sentCount < kMaxSlicesPerResendRequest) {
            sendSlice(uid, *slice);
            logMessage(kLogInfo, "%s peer resend form %llu,streamId %llu,seq %llu,num:%u.",
                       LogTag::kP2pPublish, uid, streamId, seq, ++sentCount);
        }
    }
}

}  // namespace VXMediaTrans
