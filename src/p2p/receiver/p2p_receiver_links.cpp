// A receiver's HTTP links: one long pull for each key, and one link for single slices.

#include <vxmediatrans/requests/stream.h>

#include "cdn/p2p_cdn_dns_parser.h"
#include "cdn/slices/p2p_cdn_long_http.h"
#include "cdn/slices/p2p_cdn_slice_http.h"
#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/masking.h"
#include "foundation/text/text_utils.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "p2p/sub_stream.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;
/// The backlog that the CDN is asked to send at once.
constexpr u32 kQuickTimeMs = 5000;
constexpr u32 kMaxPulledSeqs = 11999;
constexpr u32 kRttWithoutLinkMs = 200;
constexpr u32 kMultiCdnSliceLinkBit = 1;

}  // namespace

std::string P2PReceiver::generateUrl(const P2PCdnParam& param) {
    const CdnUrlParts parts = getUrlParts();
    if (parts.m_cdnUrl.empty() || parts.m_streamKey.empty() || parts.m_suffix.empty() ||
        parts.m_antiCode.empty()) {
        logMessage(kLogWarning, "%s generateUrl lacks a part, cdnUrl %s streamKey %s suffix %s",
                   kTag, maskUrl(parts.m_cdnUrl).c_str(), parts.m_streamKey.c_str(),
                   parts.m_suffix.c_str());
    }
    std::string query = formatText("&baseIndex=%llu", param.m_baseIndex);
    if (param.m_type == P2PCdnParam::Type::kSubStreams) {
        query += formatText("&baseSubs=%u&sub=", param.m_baseSubs) +
                 subStreamListText(param.m_baseSubs, param.m_subStream);
    } else if (m_streamType == StreamKind::kP2P) {
        query += formatText("&quickTime=%u", kQuickTimeMs);
    }
    query += formatText("&ex1=0&time=%u&u=%llu&t=%u&sv=%u", host::tickCount(), m_urlUid,
                        p2p::user().getUrlClientType(), p2p::user().getTransVersion());

    const std::string publicUrl = maskUrl(parts.publicUrl(query));
    logMessage(kLogInfo, "%s generateUrl cdnType %u sub %llu url %s", kTag,
               static_cast<u32>(param.m_type), param.m_subStream, publicUrl.c_str());
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kStreamUrl, publicUrl);
    const std::lock_guard lock(m_lock);
    m_streamUrl = publicUrl;
    return parts.url(query);
}

P2PCdnParam P2PReceiver::makeParam(P2PCdnParam::Type type, u64 key, bool subscribe) const {
    P2PCdnParam param;
    param.m_appId = m_appId;
    param.m_uid = m_uid;
    param.m_streamId = m_streamId;
    param.m_type = type;
    param.m_subscribe = subscribe;
    param.m_codeRate = m_rateCode;
    param.m_subStream = key;
    param.m_streamKey = getStreamKey();
    param.m_ipList = m_p2pIpList;
    return param;
}

void P2PReceiver::startPullFullStream() {
    P2PCdnParam param = makeParam(P2PCdnParam::Type::kFullStream, kFullStreamKey, true);
    param.m_codeRate = m_codeRate;
    param.m_url = generateUrl(param);
    onSetP2PCdnParam(param);
}

void P2PReceiver::stopPullFullStream() {
    onSetP2PCdnParam(makeParam(P2PCdnParam::Type::kFullStream, kFullStreamKey, false));
}

void P2PReceiver::startPullSubStream(u64 baseIndex, u32 subStreamCount, u64 mask) {
    if (mask == 0 || m_streamId == 0) {
        logMessage(kLogInfo,
                   "%s Error! startPullSubStream, please check! streamId %llu, baseIndex %llu, "
                   "baseSubs %u, sub %llu",
                   kTag, m_streamId, baseIndex, subStreamCount, mask);
        return;
    }
    P2PCdnParam param = makeParam(P2PCdnParam::Type::kSubStreams, mask, true);
    param.m_baseIndex = baseIndex;
    param.m_baseSubs = subStreamCount;
    param.m_url = generateUrl(param);
    onSetP2PCdnParam(param);
}

void P2PReceiver::stopPullSubStream(u64 mask) {
    onSetP2PCdnParam(makeParam(P2PCdnParam::Type::kSubStreams, mask, false));
}

void P2PReceiver::onSetP2PCdnParam(const P2PCdnParam& param) {
    logMessage(kLogInfo, "%s onSetP2PCdnParam, type %u bSubscribe %u subStream %llu", kTag,
               static_cast<u32>(param.m_type), param.m_subscribe, param.m_subStream);
    if (param.m_type == P2PCdnParam::Type::kFullStream) {
        logMessage(kLogInfo,
                   param.m_subscribe ? "%s start pull full stream" : "%s stop pull full stream",
                   kTag);
        m_pullFullStream = param.m_subscribe;
    }
    if (param.m_subscribe) {
        addLongHttpLink(param);
    } else {
        removeLongHttpLink(param.m_subStream);
    }
}

bool P2PReceiver::addLongHttpLink(const P2PCdnParam& param) {
    const u64 key = param.m_subStream;
    // A link that is wanted again must not go when the next one connects.
    m_pendingLinkRemovals.erase(key);
    if (m_longHttpLinks.contains(key)) {
        logMessage(kLogInfo, "%s addLongHttpLink, subStream %llu is already up", kTag, key);
        return false;
    }
    const u32 now = host::tickCount();
    const auto link = std::make_shared<P2PCdnLongHttp>(*this, param, /*ex1=*/now);
    m_longHttpLinks[key] = link;
    if (key == kFullStreamKey) {
        const std::vector<std::string>& ips = param.m_ipList;
        link->startReceive(ips.empty() ? "" : ips[now % ips.size()]);
    } else {
        link->startReceiveWithIp(locked(m_cdnIp));
    }
    logMessage(kLogInfo, "%s addLongHttpLink subStream %llu succeed", kTag, key);
    return true;
}

void P2PReceiver::removeLongHttpLink(u64 key) {
    if (p2p::config().getSupportNoFixedCdnStream()) {
        deleteLongHttpLink(key);
    } else {
        // The stream keeps flowing until the link that replaces this one is up.
        m_pendingLinkRemovals.insert(key);
    }
}

void P2PReceiver::removePendingLongHttpLinks(u64 keptKey) {
    for (const u64 key : std::exchange(m_pendingLinkRemovals, {})) {
        if (key != keptKey) {
            deleteLongHttpLink(key);
        }
    }
}

void P2PReceiver::deleteLongHttpLink(u64 key) {
    const auto entry = m_longHttpLinks.extract(key);
    if (entry.empty()) {
        logMessage(kLogInfo, "%s removeLongHttpLink, subStream %llu does  not exist", kTag, key);
    } else {
        entry.mapped()->stopReceive();
        m_stoppedLinks.push_back(entry.mapped());
        logMessage(kLogInfo, "%s removeLongHttpLink, subStream %llu succeed", kTag, key);
    }
}

void P2PReceiver::onP2pCdnHttpParseHost(u64 key, u32 ip) {
    const auto link = valueOr(m_longHttpLinks, key);
    if (!link) {
        logMessage(kLogInfo, "%s onP2pCdnHttpParseHost, cannot find P2PCdnLongHttp subStream %llu",
                   kTag, key);
        return;
    }
    link->onHostIpParsed(ip);
}

void P2PReceiver::onKeepAliveTimer() {
    m_stoppedLinks.clear();
    const u32 now = host::tickCount();
    for (const auto& [key, link] : m_longHttpLinks) {
        link->dispatchKeepAlive(now);
    }
}

void P2PReceiver::checkLinks(u32 /*tick*/, u32 now) {
    for (const auto& [key, link] : m_longHttpLinks) {
        link->checkCdnData(now);
    }
}

void P2PReceiver::closeLinks() {
    m_pullFullStream = false;
    m_pendingLinkRemovals.clear();
    m_longHttpLinks.clear();
    m_stoppedLinks.clear();

    std::shared_ptr<P2PCdnSliceHttp> sliceLink;
    {
        const std::lock_guard lock(m_lock);
        sliceLink.swap(m_psliceHttp);
    }
    if (sliceLink) {
        sliceLink->stopSliceHttp();
    }
}

void P2PReceiver::initSliceHttpLink() {
    if (locked(m_psliceHttp)) {
        logMessage(kLogInfo, "%s P2PCdnSliceHttp has already been started!", kTag);
        return;
    }
    logMessage(kLogInfo, "%s initSliceHttpLink", kTag);
    auto link = std::make_shared<P2PCdnSliceHttp>(*this);
    link->start();
    const std::lock_guard lock(m_lock);
    m_psliceHttp = std::move(link);
}

std::shared_ptr<P2PCdnSliceHttp> P2PReceiver::sliceLinkFor(const char* operation) const {
    auto link = locked(m_psliceHttp);
    if (!link) {
        logMessage(kLogInfo, "%s Error! %s m_psliceHttp is NULL", kTag, operation);
    }
    return link;
}

bool P2PReceiver::pullSlices(std::set<u64> seqs) {
    const auto link = locked(m_psliceHttp);
    if (!link) {
        logMessage(kLogInfo, "%s pullSlices, m_psliceHttp is NULL!", kTag);
        return false;
    }
    keepOnlyUnpulled(seqs);
    if (seqs.empty()) {
        logMessage(kLogInfo,
                   "%s pullSlices, seqs is empty or have been pulled before. streamId %llu", kTag,
                   m_streamId);
        return true;
    }
    const u32 count = static_cast<u32>(seqs.size());
    m_statics->addCdnResend(count);
    link->pullSlices(*seqs.begin(), sliceRangeText(seqs), count);
    return true;
}

void P2PReceiver::keepOnlyUnpulled(std::set<u64>& seqs) {
    const std::lock_guard lock(m_lock);
    std::erase_if(seqs, [this](u64 seq) { return !m_pulledSeqs.insert(seq).second; });
    while (m_pulledSeqs.size() > kMaxPulledSeqs) {
        m_pulledSeqs.erase(m_pulledSeqs.begin());
    }
}

bool P2PReceiver::isSlicePulled(u64 seq) const {
    const std::lock_guard lock(m_lock);
    return m_pulledSeqs.contains(seq);
}

bool P2PReceiver::isSliceHttpBusy() const {
    const auto link = sliceLinkFor("isSliceHttpBusy");
    return !link || link->isBusy();
}

u32 P2PReceiver::getRequestSliceNum() const {
    const auto link = sliceLinkFor("getRequestSliceNum");
    return link ? link->getQueueSize() : 0;
}

u32 P2PReceiver::getRequestSliceRtt() const {
    const auto link = sliceLinkFor("getRequestSliceRtt");
    return link ? link->getHeaderRttAverage() : kRttWithoutLinkMs;
}

void P2PReceiver::handleSliceTimer(bool on, u32 kind) {
    if (const auto link = sliceLinkFor("handleSliceTimer")) {
        link->perform(static_cast<P2PCdnSliceHttp::Action>(kind), on);
    }
}

bool P2PReceiver::canSwitchCdnHost() const {
    return (p2p::config().getSupportMultiCdnCfg() & kMultiCdnSliceLinkBit) != 0 &&
           m_multiCdnHosts.size() > 1 && m_isFreeLine == 0;
}

bool P2PReceiver::updateSliceHttpParameters(bool useMultiCdnHost) {
    const auto link = locked(m_psliceHttp);
    if (!link) {
        logMessage(kLogInfo, "%s updateSliceHttpParameters, m_psliceHttp is NULL!", kTag);
        return false;
    }
    const std::string cdnHost =
        useMultiCdnHost && !m_multiCdnHosts.empty() ? m_multiCdnHosts.front() : locked(m_cdnHost);
    link->updateParameters(MediaManager::instance()->getP2PCdnDnsParser()->getHostIp(cdnHost),
                           "http://" + cdnHost + "/vexalive");
    return true;
}

void P2PReceiver::setP2PToken(const std::string& token) {
    {
        const std::lock_guard lock(m_lock);
        m_urlParts.m_antiCode = token;
    }
    if (const auto link = locked(m_psliceHttp)) {
        link->updateToken(token);
    }
    logMessage(kLogInfo, "%s setP2PToken, the token of stream %llu was replaced", kTag, m_streamId);
}

}  // namespace VXMediaTrans
