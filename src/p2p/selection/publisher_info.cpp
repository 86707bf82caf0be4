/*
 * Tracks the publisher of one sub-stream through its states, together with the highest sequence
 * received per stream. addPublishing() starts a subscription, confirmPublisher() checks an answer
 * without changing anything, and setPublishing() completes the switch. The sequences outlive
 * reset(), so a successor can go on from where the last publisher stopped; only clearSeqs() drops
 * both sets.
 */
#include "p2p/selection/publisher_info.h"

#include <algorithm>

#include "core/config/media_trans_config.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "p2p/p2p_context.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kPeerTimeoutMs = 5000;
constexpr u32 kCdnTimeoutMs = 10000;
constexpr u64 kMaxSubscriberLead = 100000;

}  // namespace

void PublisherInfo::addPublishing(u64 uid, u32 ssid, u32 now, bool force, bool compete) {
    m_uid = uid;
    m_status = Status::kSubscribing;
    m_lastRecvStamp = now;
    m_stateStamp = now;
    m_retryStamp = now;
    m_force = force;
    m_compete = compete;
    logMessage(kLogInfo, "%s add publishing, ssid %u uid %lld now %u bForce %u bComSubscribe %u",
               LogTag::kP2pSubscribe, ssid, static_cast<i64>(uid), now, force, compete);
}

bool PublisherInfo::confirmPublisher(u64 uid, u32 ssid) const {
    const u64 answerer = normalizeUid(uid);
    if (answerer == m_uid && m_status != Status::kNone) {
        // A repeated answer from the current publisher is refused quietly; an answer from someone
        // else is logged.
        return m_status == Status::kSubscribing;
    }
    logMessage(kLogInfo, "%s failed to add publisher, %llu-%llu-%u-%u", LogTag::kP2pCdn, m_uid,
               answerer, static_cast<u32>(m_status), ssid);
    return false;
}

void PublisherInfo::setPublishing(u32 now, u32 reselectBase) {
    m_status = Status::kPublishing;
    m_lastRecvStamp = now;
    // From here on the stamp is the base for isReselectDue() and no longer the start of the
    // subscription. With a base of 1000 and an interval of 5000, choosing again is due from 6000.
    m_stateStamp = reselectBase;
}

void PublisherInfo::reset() {
    // Building a fresh object returns every other field to its default, including ones added
    // later. A new field that has to survive must be moved across here.
    PublisherInfo fresh;
    fresh.m_recvSeqs = std::move(m_recvSeqs);
    fresh.m_oldRecvSeqs = std::move(m_oldRecvSeqs);
    *this = std::move(fresh);
}

u64 PublisherInfo::normalizeUid(u64 uid) const {
    const bool standsForCdn =
        uid == kCdnProxyUid && isOnCdn() && p2p::config().getSupportCompeteSubscribe();
    return standsForCdn ? kCdnUid : uid;
}

u32 PublisherInfo::timeoutMs() const {
    return isCdnPublisher() ? kCdnTimeoutMs : kPeerTimeoutMs;
}

bool PublisherInfo::isReselectDue(u32 intervalMs, u32 now) const {
    return isPublishing() && seqNotOlder(now, m_stateStamp + intervalMs);
}

bool PublisherInfo::recordRecvSeq(u64 streamId, u64 seq) {
    const auto [entry, isFirst] = m_recvSeqs.try_emplace(streamId, seq);
    // The first sequence of a stream counts as progress whatever its value; a duplicate or an
    // older one does not.
    if (!isFirst && seq <= entry->second) {
        return false;
    }
    entry->second = seq;
    return true;
}

void PublisherInfo::saveRecvSeqs(u64 uid, Status status) {
    // Uid and status are passed in, so the result does not depend on whether the fields have been
    // reset already. For a CDN publisher, or one that never got to publishing, the old set is
    // emptied.
    m_oldRecvSeqs = !isCdnUid(uid) && status == Status::kPublishing ? m_recvSeqs : SeqsByStream();
}

void PublisherInfo::clearSeqs() {
    m_recvSeqs.clear();
    m_oldRecvSeqs.clear();
}

u64 PublisherInfo::getRecvSeq(u64 streamId) const {
    return valueOr(m_recvSeqs, streamId, kNoSliceSeq);
}

u64 PublisherInfo::getOldRecvSeq(u64 streamId) const {
    return valueOr(m_oldRecvSeqs, streamId, kNoSliceSeq);
}

SeqsByStream PublisherInfo::mergeRecvSeqs() const {
    SeqsByStream merged = m_recvSeqs;
    // Only streams in the current set appear in the result. If that has 500 for a stream and the
    // old set 520, the result is 520.
    for (auto& [streamId, seq] : merged) {
        seq = std::max(seq, valueOr(m_oldRecvSeqs, streamId));
    }
    return merged;
}

void PublisherInfo::verifyNewSubscriberSeqs(SeqsByStream& seqs) const {
    for (auto& [streamId, seq] : seqs) {
        const u64 ownSeq = getRecvSeq(streamId);
        // The comparison comes before the subtraction, which would wrap for a subscriber behind
        // us. With 5000 here, a claim of 105000 stands and 105001 is lowered to 5000.
        if (seq != kNoSliceSeq && seq > ownSeq && seq - ownSeq > kMaxSubscriberLead) {
            logMessage(kLogInfo, "%s !!!bug in func %s %llu %llu", LogTag::kP2p,
                       "VXMediaTrans::PublisherInfo::verifyNewSubscriberSeqs", seq, ownSeq);
            seq = ownSeq;
        }
    }
}

}  // namespace VXMediaTrans
