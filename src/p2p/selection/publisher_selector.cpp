/*
 * Weighs the candidate publishers of one sub-stream and settles on a peer, the CDN or the CDN
 * proxy. `selectPublisher` gets a verdict on each candidate from `checkCandidate`, hands the
 * acceptable peers to `choosePeer`, and lets an accepted proxy override the result when the
 * request allows competing. `choosePeer` thins out a crowd, takes the lowest score among the peers
 * on Wi-Fi, and falls back to `kCdnUid` when an estimated CDN score is lower still. A lower score
 * is better throughout. `shouldSwitch` is a separate comparison with a safety margin, which
 * `selectPublisher` does not apply.
 */
#include "p2p/selection/publisher_selector.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/config/media_trans_config.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "foundation/text/text_utils.h"
#include "p2p/p2p_context.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

using Candidates = std::vector<const PublisherCandidate*>;

/// Of more candidates than this, the worst tenth by delay and by loss is dropped.
constexpr std::size_t kCrowdSize = 10;
constexpr u32 kHarmlessDeliveryPercent = 99;
/// The CDN is taken to be this much slower than the quickest peer, on a clean but short record.
constexpr u32 kCdnHandicapMs = 300;
constexpr u32 kCdnReferencePackets = 10;
constexpr u32 kSwitchMarginMs = 50;

/// The outcome of checking one candidate, as the log and the heart report name it.
struct Verdict {
    // Goes into the one log line of a selection; the other text is the dimension counted in the
    // report. They differ for some verdicts: an accepted CDN logs "ac" like a peer but is counted
    // apart as "cdn_ac".
    const char* m_logText;
    const char* m_reportText;
    bool m_acceptable = false;
};
constexpr Verdict kBackingOff{"rt", "reject"};
constexpr Verdict kTooFar{"rtt", "rtt"};
constexpr Verdict kBelowBwBar{"bw", "bw"};
constexpr Verdict kExcluded{"cc", "ignore"};
constexpr Verdict kFarBehind{"bs", "bs"};
constexpr Verdict kFarAhead{"ss", "ss"};
constexpr Verdict kAcceptedCdn{"ac", "cdn_ac", true};
constexpr Verdict kAccepted{"ac", "ac", true};

// An unknown delay stays unknown: it is a marker, and adding to it would turn it into some other
// number.
u32 addToDelay(u32 delayMs, u32 extraMs) {
    return delayMs == kUnknownDelay ? delayMs : delayMs + extraMs;
}

void countOutcome(const SelectionRequest& request, const char* text) {
    p2p::reports().addReportDimension(request.m_streamId, DimensionKey::kPublisherSelection, text);
}

/// Compares our place in the stream with where the peer should be by now.
Verdict checkSeqDistance(const PeerScore& peer, const SelectionRequest& request) {
    const MediaTransConfig& config = p2p::config();
    // With no sequence on either side there is nothing to compare, so the candidate passes. The
    // sync stamp must also be older than now, or the unsigned elapsed time below would wrap to a
    // huge value.
    if (!config.getSupportMaxSeqVaild() || request.m_ownSeq == 0 || peer.m_syncedSeq == 0 ||
        !seqNewer(request.m_now, peer.m_syncedStamp)) {
        return kAccepted;
    }
    // Bits per second become megabits sent since the sync: at 2,000,000 bit/s and 500 ms this is
    // 1.0, so the estimate moves on by one times the configured slice number.
    const double megabits = request.m_codeRate / 1e6 * (request.m_now - peer.m_syncedStamp) / 1e3;
    const u64 estimate =
        peer.m_syncedSeq + saturatingCast<u64>(megabits * config.getPreSecondSliceNum());
    // The larger side is found first so that neither unsigned subtraction can wrap. Each direction
    // has its own limit: own 1000 against an estimate of 900 means the peer is 100 behind, own 900
    // against 1000 that it is 100 ahead.
    if (request.m_ownSeq > estimate) {
        return request.m_ownSeq - estimate > config.getMySeqNumInterval() ? kFarBehind : kAccepted;
    }
    return estimate - request.m_ownSeq > config.getEstimateSeqNumInterval() ? kFarAhead : kAccepted;
}

Verdict checkCandidate(const PublisherCandidate& candidate, const SelectionRequest& request) {
    const PeerScore& peer = candidate.getPeerScore();
    // The first failing check names the verdict, so the order decides what is reported. Backing
    // off comes before the CDN test and thus rules out the CDN too, while the limits on round
    // trip, bandwidth, exclusion and sequence apply to peers only.
    if (candidate.isBackingOff()) {
        return kBackingOff;
    }
    if (isCdnUid(candidate.getUid())) {
        return kAcceptedCdn;
    }
    if (request.m_rttLimitMs < peer.getAvgRtt()) {
        return kTooFar;
    }
    if (request.m_uplinkBw < peer.m_bwBar) {
        return kBelowBwBar;
    }
    if (request.m_excluded.contains(candidate.getUid())) {
        return kExcluded;
    }
    return checkSeqDistance(peer, request);
}

bool hasLowerDelay(const PublisherCandidate* left, const PublisherCandidate* right) {
    return StreamRater::calcDelayScore(left->getDelayAverage()) <
           StreamRater::calcDelayScore(right->getDelayAverage());
}

bool hasLowerLoss(const PublisherCandidate* left, const PublisherCandidate* right) {
    return left->getPeerScore().getLossScore() < right->getPeerScore().getLossScore();
}

/// Leaves the candidates sorted by loss.
std::set<u64> dropWorstOfCrowd(Candidates& candidates, std::string& line) {
    std::set<u64> dropped;
    const auto drop = [&](const PublisherCandidate* candidate) {
        dropped.insert(candidate->getUid());
        line += ", " + std::to_string(candidate->getUid());
    };
    // Both sorts put the worst last, so the same end position serves both: of 25 candidates, 25 /
    // 10 = 2 are taken from the back each time. Sorting moves elements without reallocating, so
    // the iterator stays valid. The set merges a candidate that is worst in both orders.
    const auto worstEnd =
        candidates.rbegin() + static_cast<std::ptrdiff_t>(candidates.size() / kCrowdSize);

    line += "delay";
    std::stable_sort(candidates.begin(), candidates.end(), hasLowerDelay);
    std::for_each(candidates.rbegin(), worstEnd, drop);

    line += ", lossRate";
    std::stable_sort(candidates.begin(), candidates.end(), hasLowerLoss);
    // The walk from the lossiest stops at the first that delivers well enough, so fewer than a
    // tenth, or none, may go for loss.
    const auto lossyEnd = std::find_if(candidates.rbegin(), worstEnd, [](const auto* candidate) {
        return candidate->getPeerScore().deliversAtLeast(kHarmlessDeliveryPercent);
    });
    std::for_each(candidates.rbegin(), lossyEnd, drop);
    return dropped;
}

bool isWorseThanCdn(const PublisherCandidate& best, const Candidates& all, std::string& line) {
    // Needs a non-empty list, which the caller ensures by having found a best peer. The quickest
    // is sought among all acceptable peers, even those dropped or not on Wi-Fi. If it has 80 ms,
    // the CDN is scored as 380 ms with 10 of 10 packets received.
    const PublisherCandidate* quickest = *std::min_element(all.begin(), all.end(), hasLowerDelay);
    const u32 cdnDelayMs = addToDelay(quickest->getDelayAverage(), kCdnHandicapMs);
    line += formatText("bad %u, ", cdnDelayMs);
    return StreamRater::calcScore(cdnDelayMs, kCdnReferencePackets, kCdnReferencePackets) <
           best.getScore();
}

/// `kCdnUid` when none will do.
u64 choosePeer(Candidates peers, const SelectionRequest& request, std::string& line) {
    const std::set<u64> dropped =
        peers.size() > kCrowdSize ? dropWorstOfCrowd(peers, line) : std::set<u64>();
    line += ", strNetState";
    const PublisherCandidate* best = nullptr;
    // Peers off Wi-Fi are only logged. On equal scores the earlier one stays: the one with less
    // loss after a crowd was sorted, otherwise the one with the lower uid.
    for (const PublisherCandidate* peer : peers) {
        if (peer->getNetState() != NetState::kWifi) {
            line += formatText(", %llu:%u", peer->getUid(), peer->getNetState());
        } else if (!dropped.contains(peer->getUid()) &&
                   (best == nullptr || peer->getScore() < best->getScore())) {
            best = peer;
        }
    }
    if (best == nullptr) {
        return kCdnUid;
    }
    if (isWorseThanCdn(*best, peers, line)) {
        countOutcome(request, "too_bad");
        return kCdnUid;
    }
    return best->getUid();
}

// A peer counts as seen even if its verdict was a refusal, so "has_peer" tells that peers existed
// but none was chosen.
const char* outcomeText(u64 best, bool sawPeer) {
    if (best == kCdnUid) {
        return sawPeer ? "select_force_has_peer" : "select_force_not_peer";
    }
    return best == kCdnProxyUid ? "select_compete" : "select_to_peer";
}

}  // namespace

// The first uid is the map key, the second goes to the candidate's constructor.
void PublisherSelector::addCandidate(u64 uid, const PeerScore& peerScore) {
    m_candidates.try_emplace(uid, uid, peerScore);
}

PublisherCandidate* PublisherSelector::findCandidate(u64 uid) {
    return findValue(m_candidates, uid);
}

void PublisherSelector::checkFailedTimeouts(u32 ssid, u32 now) {
    for (auto& [uid, candidate] : m_candidates) {
        candidate.checkFailedTimeout(ssid, now);
    }
}

std::optional<u64> PublisherSelector::selectPublisher(const SelectionRequest& request) const {
    std::string line;
    Candidates peers;
    bool sawPeer = false;
    bool cdnAccepted = false;
    bool competeAccepted = false;
    for (const auto& [uid, candidate] : m_candidates) {
        const Verdict verdict = checkCandidate(candidate, request);
        const PeerScore& score = candidate.getPeerScore();
        line +=
            formatText("%llu-%u-%u-%u-%u-%s, ", uid, candidate.getDelayAverage(),
                       score.getSentSum(), score.getRecvSum(), score.m_bwBar, verdict.m_logText);
        countOutcome(request, verdict.m_reportText);
        sawPeer |= !isCdnUid(uid);
        // The CDN and its proxy are kept out of the peer list, because they are not ranked by
        // score; only whether they were accepted matters later.
        if (uid == kCdnUid) {
            cdnAccepted = verdict.m_acceptable;
        } else if (uid == kCdnProxyUid) {
            competeAccepted = verdict.m_acceptable;
        } else if (verdict.m_acceptable) {
            peers.push_back(&candidate);
        }
    }

    const u64 bestPeer = choosePeer(std::move(peers), request, line);
    // An accepted proxy wins over even a good peer. The peer choice has run by then, so its log
    // text and its "too_bad" count appear all the same.
    const u64 best = request.m_mayCompete && competeAccepted ? kCdnProxyUid : bestPeer;
    countOutcome(request, outcomeText(best, sawPeer));
    // `kCdnUid` also stands for "no peer chosen", so it is a real answer only if the CDN was
    // itself a candidate and was accepted.
    const bool found = best != kCdnUid || cdnAccepted;
    line += formatText(", best %llu, old %llu, rsc %u, %s, %s", best, request.m_oldUid,
                       request.m_resentCount, best == request.m_oldUid ? "stay" : "change",
                       boolText(found));
    logMessage(kLogInfo, "%s select publisher, ssid %u, upBw %u, mode %u, pNum %u, %s",
               LogTag::kP2pSubscribe, request.m_ssid, request.m_uplinkBw, request.m_mayCompete,
               static_cast<u32>(m_candidates.size()), line.c_str());
    return found ? std::optional(best) : std::nullopt;
}

bool PublisherSelector::shouldSwitch(u64 newUid, u64 currentUid) const {
    const bool involvesCdn = isCdnUid(newUid) || isCdnUid(currentUid);
    if (involvesCdn && p2p::config().getSupportCompeteSubscribe()) {
        return true;
    }
    const PublisherCandidate* challenger = findValue(m_candidates, newUid);
    const PublisherCandidate* current = findValue(m_candidates, currentUid);
    // A current publisher that is no longer a candidate gives way to any known challenger; an
    // unknown challenger never wins.
    if (challenger == nullptr || current == nullptr) {
        return challenger != nullptr;
    }
    // The challenger is scored as if it were slower by the margin, which keeps two similar
    // publishers from alternating. Between peers, one with 100 ms is scored at 150 ms and must
    // still be strictly better. A change to or from the CDN needs the configured extra as well.
    const u32 marginMs = kSwitchMarginMs + (involvesCdn ? p2p::config().getMuchBetterDelay() : 0);
    return challenger->getScoreWithDelay(addToDelay(challenger->getDelayAverage(), marginMs)) <
           current->getScore();
}

}  // namespace VXMediaTrans
