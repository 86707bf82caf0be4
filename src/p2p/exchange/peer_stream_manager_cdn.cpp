// The sub-streams that this viewer brings in from the CDN for everyone: those fixed at the end of
// smooth play, and those it wins by competing before the proxy.

#include <numeric>
#include <span>

#include "core/config/media_trans_config.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;
// Bits per second, the unit of the code rates that the tables below are compared with.
constexpr u32 kMbps = 1000000;
/// An uplink a little above the proxy's minimum competes in one of so many choices.
constexpr u32 kBorderlineCompeteOdds = 5;

struct RateBand {
    u32 m_fromBps;
    u32 (MediaTransConfig::*m_setting)() const;
};

// Ordered from the highest threshold down, because settingFor takes the first band that fits. The
// last band must start at 0, or a low code rate would find no band and settingFor would
// dereference the end of the table.
constexpr RateBand kFixedCountBands[] = {
    {10 * kMbps, &MediaTransConfig::getFixedCdnStreamNum10M},
    {8 * kMbps, &MediaTransConfig::getFixedCdnStreamNum8M},
    {6 * kMbps, &MediaTransConfig::getFixedCdnStreamNum6M},
    {4 * kMbps, &MediaTransConfig::getFixedCdnStreamNum4M},
    {3 * kMbps, &MediaTransConfig::getFixedCdnStreamNum3M},
    {0, &MediaTransConfig::getFixedCdnStreamNum},
};

// The bands stop at 8 Mbps here but at 10 Mbps in the table above. A 12 Mbps stream thus pairs the
// 10M fixed count with the 8M sub-stream count.
constexpr RateBand kSubStreamCountBands[] = {
    {8 * kMbps, &MediaTransConfig::getMaxSubstreamNum8M},
    {6 * kMbps, &MediaTransConfig::getMaxSubstreamNum6M},
    {4 * kMbps, &MediaTransConfig::getMaxSubstreamNum4M},
    {0, &MediaTransConfig::getMaxSubstreamNum},
};

// Picks the band with the highest threshold that the code rate reaches: 5 Mbps passes over the
// bands above it and takes the 4M setting. A rate of exactly 4 Mbps takes that one too.
u32 settingFor(std::span<const RateBand> bands, u32 codeRate) {
    const auto band = std::find_if(bands.begin(), bands.end(), [codeRate](const RateBand& each) {
        return codeRate >= each.m_fromBps;
    });
    return (p2p::config().*band->m_setting)();
}

/// The setting is in tenths of the stream, of which a richer stream gives fewer.
u32 initialUplinkStreamNum(u32 codeRate) {
    if (!p2p::isOnUnmeteredNetwork()) {
        return 0;
    }
    const u32 tenths = p2p::config().getDefaultUplinkStreamNum();
    const u32 reduction = codeRate < 4 * kMbps ? 0 : codeRate < 8 * kMbps ? 1 : 2;
    // The inner minimum keeps the unsigned subtraction from wrapping when the setting is smaller
    // than the reduction. With a setting of 6, a 5 Mbps stream and 10 sub-streams, this gives (6 -
    // 1) * 10 / 10 = 5. The division comes last, so that small settings are not rounded down to
    // nothing.
    return (tenths - std::min(tenths, reduction)) * p2p::subStreamCount() / 10;
}

}  // namespace

// Ends smooth play once its time is over, then looks for a publisher for each sub-stream without
// one. Both can happen in one call, since finishSmoothPlay clears the flag that is tested next.
// Without any known node the second part waits for a later call.
void PeerStreamManager::smoothPlayStep(u32 now) {
    if (m_manager.isFreeLine(m_streamId)) {
        return;
    }
    // The unsigned difference stays right when the tick count wraps between the two stamps.
    if (m_smoothPlay && now - m_startStamp > p2p::config().getSmoothPlayTime()) {
        finishSmoothPlay(now);
    }
    if (m_smoothPlay || getNodeCount() == 0) {
        return;
    }
    bool isFirst = true;
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        // Leaves alone a sub-stream that is already subscribing or served, so the step can be
        // repeated without disturbing it.
        if (m_subStreams[ssid].m_publisher.m_status != Status::kNone) {
            continue;
        }
        if (std::exchange(isFirst, false)) {
            logMessage(kLogInfo, "%s subscribe remain stream. streamIndex:%d.",
                       LogTag::kP2pSubscribe, static_cast<int>(ssid));
        }
        choosePublisher(ssid, now);
    }
    // Must follow the loop: choosePublisher settles who is to be asked, and the sub-streams to
    // compete for then go to the proxy together in one request.
    sendCompeteSubscribeReq2Srv();
}

// Sets the uplink limit by the code rate, settles which sub-streams are fixed and subscribes to
// those at the CDN proxy. A list from the proxy is used as it is; otherwise the marks are drawn
// here, before the loop that reads them.
void PeerStreamManager::finishSmoothPlay(u32 now) {
    setUplinkStreamNum(initialUplinkStreamNum(m_manager.getCodeRate(m_streamId)));
    if (!m_fixedCdnFromServer) {
        drawFixedSubStreams();
    }
    std::string indexes;
    std::string marks;
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        marks += m_subStreams[ssid].m_fixedToCdn ? "1 " : "0 ";
        if (m_subStreams[ssid].m_fixedToCdn) {
            indexes += std::to_string(ssid) + ' ';
            doSubscribeAsSubscriber(kCdnProxyUid, ssid, SubStreamSource::kFixed, now);
        }
    }
    m_smoothPlay = false;
    const std::string origin =
        m_fixedCdnFromServer
            ? "from CDNP"
            : formatText("by calculating num %u : [%s]", m_fixedCdnStreamNum, indexes.c_str());
    logMessage(kLogInfo,
               "%s smooth play finish, uplinkStrNum %u, Fixed CDN stream %s m_fixedCdnSubStreams: "
               "[%s]",
               kTag, m_curUplinkStreamNum, origin.c_str(), marks.c_str());
}

// Draws without replacement: with 8 sub-streams and 3 to fix, it picks among 8, then 7, then 6.
// Each viewer draws for itself, so viewers tend to bring in different sub-streams. It only sets
// marks; clearing them is left to adoptFixedCdnStreamNum.
void PeerStreamManager::drawFixedSubStreams() {
    std::vector<u32> undrawn(subStreamNum());
    std::iota(undrawn.begin(), undrawn.end(), 0U);
    // The test for an empty list ends the draw when more are wanted than exist, before randomBelow
    // could be called with 0.
    for (u32 drawn = 0; drawn < m_fixedCdnStreamNum && !undrawn.empty(); ++drawn) {
        const auto pick = undrawn.begin() + randomBelow(static_cast<u32>(undrawn.size()));
        m_subStreams[*pick].m_fixedToCdn = true;
        // Erasing invalidates the iterator, so the mark has to be set first.
        undrawn.erase(pick);
    }
}

void PeerStreamManager::updateFixedCdnStreamNum(const std::vector<u8>& ssids) {
    // A set, so that a repeated index counts once. With 10 sub-streams, the list 1, 1, 3, 200
    // leaves 1 and 3, hence a count of 2.
    std::set<u32> listed;
    for (const u32 ssid : ssids) {
        if (ssid < subStreamNum()) {
            listed.insert(ssid);
        } else {
            logMessage(kLogInfo, "%s updateFixedCdnStreamNum error! invalid ssid %u!", kTag, ssid);
        }
    }
    const u32 listedCount = static_cast<u32>(listed.size());
    const u32 configured = settingFor(kFixedCountBands, m_manager.getCodeRate(m_streamId));
    logMessage(kLogInfo, "%s updateFixedCdnStreamNum fixedCdnStream.size %u", kTag, listedCount);
    if (configured != listedCount) {
        logMessage(kLogInfo, "%s updateFixedCdnStreamNum warning! old %u new %u!", kTag, configured,
                   listedCount);
    }
    // Adopting clears all marks, so the listed ones are set only afterwards. If the listed number
    // is refused, the marks stay clear and finishSmoothPlay draws by number instead.
    if (!adoptFixedCdnStreamNum(listedCount, true)) {
        adoptFixedCdnStreamNum(configured, false);
        return;
    }
    for (const u32 ssid : listed) {
        m_subStreams[ssid].m_fixedToCdn = true;
    }
}

void PeerStreamManager::updateCdnStreamNum() {
    const u32 codeRate = m_manager.getCodeRate(m_streamId);
    const u32 fixedCount = settingFor(kFixedCountBands, codeRate);
    // The total is updated before the fixed count is adopted, because adoptFixedCdnStreamNum
    // checks the count against it.
    updateSubStreamNum(settingFor(kSubStreamCountBands, codeRate));
    if (!adoptFixedCdnStreamNum(fixedCount, false)) {
        logMessage(kLogInfo,
                   "%s updateCdnStreamNum Error! bitRate %u fixedCdnStrNum %u maxSubStrNum %u",
                   kTag, codeRate, fixedCount, subStreamNum());
    }
}

/// Clears the marks in any case. False for a number that leaves nothing to one of the two sources.
bool PeerStreamManager::adoptFixedCdnStreamNum(u32 fixedCount, bool fromServer) {
    for (SubStream& subStream : m_subStreams) {
        subStream.m_fixedToCdn = false;
    }
    m_fixedCdnFromServer = false;
    // With 10 sub-streams, 1 to 9 are accepted, 10 is refused, and 0 depends on the setting. A
    // refusal keeps the former m_fixedCdnStreamNum, which a later draw then uses.
    if (fixedCount >= subStreamNum() ||
        (fixedCount == 0 && !p2p::config().getSupportNoFixedCdnStream())) {
        return false;
    }
    logMessage(kLogInfo, "%s updateFixedCdnStreamNum %sfrom %u to %u", kTag,
               fromServer ? "CDNP " : "", m_fixedCdnStreamNum, fixedCount);
    m_fixedCdnStreamNum = fixedCount;
    m_fixedCdnFromServer = fromServer;
    return true;
}

// Decides whether this viewer may compete for a sub-stream. It is not a pure query: it may use up
// a try and may draw a random number, so call it once per decision.
bool PeerStreamManager::canCompeteServerSubscribe(const SelectionRequest& request) {
    // These are references into m_compete, so the decrement below lasts until new terms replace
    // it.
    auto& [minBw, remainingTries, sureBw] = m_compete;
    // Terms are expected to have exactly one of the two at zero. Others are only logged and still
    // applied.
    if ((minBw == 0) == (remainingTries == 0)) {
        logMessage(kLogInfo,
                   "%s warning! canCompeteServerSubscribe CSMinBw %u, RemainStreamNum %u, SNBw %u",
                   kTag, minBw, remainingTries, sureBw);
    }
    // Widened to 64 bits, since ten times an uplink of 500 Mbps no longer fits in 32.
    const u64 uplinkBw = request.m_uplinkBw;
    if (uplinkBw > sureBw) {
        return true;
    }
    if (uplinkBw < minBw) {
        return false;
    }
    // Integer form of "more than 1.2 times the minimum". For a minimum of 1000000, an uplink of
    // 1300000 passes, while 1100000 depends on luck or on the remaining tries.
    const bool isWellAbove = uplinkBw * 10 > u64{minBw} * 12;
    const bool isLucky = uplinkBw > minBw && randomBelow(kBorderlineCompeteOdds) == 0;
    // None of these three ways uses up a try.
    if (isWellAbove || isLucky || request.m_oldUid == kCdnProxyUid) {
        return true;
    }
    if (remainingTries == 0) {
        return false;
    }
    --remainingTries;
    return true;
}

void PeerStreamManager::setCompeteSubscriberParas(u32 csMinBw, u32 remainStreamNum, u32 snBw) {
    // Replaces all three terms at once, so tries counted down so far no longer matter.
    m_compete = {csMinBw, remainStreamNum, snBw};
    logMessage(kLogInfo,
               "%s setCompeteSubscriberParas min bw %u, my bw %u, RemainStreamNum %u, SNBw %u",
               LogTag::kP2p, csMinBw, getUplinkBw(), remainStreamNum, snBw);
}

void PeerStreamManager::sendCompeteSubscribeReq2Srv() {
    if (!m_manager.isCdnP2PMode()) {
        return;
    }
    PCDNP2PCompeteSubscribeReq request;
    for (u8 ssid = 0; ssid < subStreamNum(); ++ssid) {
        const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
        // Takes in every sub-stream that is waiting for an answer and marked as competing,
        // whichever step chose it.
        if (publisher.m_status == Status::kSubscribing && publisher.m_compete) {
            request.m_subStreamIndexes.insert(ssid);
            count(&P2PCdnStatics::addCompeteSubscribe);
            count(&P2PCdnStatics::addSubscribeSent);
        }
    }
    const auto groupId = m_manager.getCdnGroupId(m_streamId);
    if (request.m_subStreamIndexes.empty() || !groupId) {
        return;
    }
    request.m_cdnGroupId = *groupId;
    request.m_sdkVersion = std::to_string(p2p::user().getTransVersion());
    request.m_uid = p2p::myUid();
    request.m_uplinkBw = getUplinkBw();
    request.m_appId = p2p::user().getAppId();
    sendToPeer(kCdnProxyUid, request);
    logMessage(kLogInfo, "%s sendCompeteSubscribeReq2Srv size %u myUplinkBw %u", kTag,
               static_cast<u32>(request.m_subStreamIndexes.size()), request.m_uplinkBw);
}

void PeerStreamManager::onCompeteSubscribeRes(const PCDNP2PCompeteSubscribeRes& answer) {
    // Stored before the loop, so that a choice made while handling the answer goes by the new
    // terms.
    m_compete = {answer.m_csMinBw, answer.m_remainStreamNum, answer.m_snBw};
    const auto result = static_cast<SubscribeResult>(answer.m_result);
    const u32 now = host::tickCount();
    for (const u32 ssid : answer.m_subStreamIndexes) {
        if (ssid >= subStreamNum()) {
            continue;
        }
        if (result == SubscribeResult::kAccepted) {
            // One result holds for all listed sub-streams. The depth is 0 because the CDN itself
            // is the source.
            addPublisher(kCdnProxyUid, ssid, now, 0, SubStreamSource::kCompete);
        } else {
            onRecvRejectSubscribe(kCdnProxyUid, ssid, result, answer.m_csMinBw, now);
        }
    }
    logMessage(kLogInfo,
               "%s recv compete subscribe rsp, ret %u csMinbW %u remainStreamNum %u SNBW %u appid "
               "%u cdnGroupId [%s]",
               kTag, answer.m_result, answer.m_csMinBw, answer.m_remainStreamNum, answer.m_snBw,
               answer.m_appId, answer.m_cdnGroupId.toString().c_str());
}

void PeerStreamManager::setSubStreamSource(u32 ssid, SubStreamSource source) {
    m_subStreams[ssid].m_source = source;
}

void PeerStreamManager::countRecvPacket(u64 sliceSeq, u32 bytes) {
    const SubStreamSource source = m_subStreams[p2p::user().getSubStreamIndex(sliceSeq)].m_source;
    // Tested first: while the whole stream is pulled, bytes count as full stream flow whatever the
    // source of their sub-stream. After that, a source still unknown is counted nowhere.
    if (m_manager.isPullingFullStream(m_streamId)) {
        count(&P2PCdnStatics::addFullStreamFlow, bytes);
    } else if (source == SubStreamSource::kForce) {
        count(&P2PCdnStatics::addForceFlow, bytes);
    } else if (source == SubStreamSource::kCompete) {
        count(&P2PCdnStatics::addCompeteFlow, bytes);
    } else if (source == SubStreamSource::kFixed) {
        count(&P2PCdnStatics::addFixedFlow, bytes);
    }
}

}  // namespace VXMediaTrans
