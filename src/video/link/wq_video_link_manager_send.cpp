// The side of the link set that any thread may use: routing, and the figures over all links.

#include <algorithm>

#include "foundation/host.h"
#include "foundation/log.h"
#include "net/link/link_base.h"
#include "protocol/wire/uri.h"
#include "video/link/link_context.h"
#include "video/link/video_link.h"
#include "video/link/video_routes.h"
#include "video/link/wq_video_link_manager.h"

namespace VXMediaTrans {
namespace {

// Limit for areAllLinksDisconnected(), in milliseconds. It is compared with the longer of a link's
// TCP and UDP outages, so 3500 on one channel and 0 on the other already pass it.
constexpr u32 kDisconnectedAfterMs = 3000;

// Hands out a mutable reference even for a const link, which is what lets the two reset methods
// below work through const pointers.
LinkStatics& udpStatics(const VideoLink* link) {
    return link->getLinkStatics(Channel::kUdp);
}

}  // namespace

// Takes a snapshot without a lock. Walking m_links rather than the adapter marks gives the
// ascending order that LinkList promises and lists a link once. A mark of 0 matches nothing, as
// link ids start at 1. A link may go out of use right after the call, but its pointer stays good
// for the manager's lifetime.
WQVideoLinkManager::LinkList WQVideoLinkManager::linksInUse() const {
    LinkList list;
    for (const std::unique_ptr<VideoLink>& link : m_links) {
        const auto servesAdapter = [&link](u32 linkId) { return linkId == link->getLinkId(); };
        if (std::ranges::any_of(m_adapterLinkIds, servesAdapter)) {
            list.links[list.size++] = link.get();
        }
    }
    return list;
}

// Adds up in u32, so a sum past 4294967295 wraps. Without links the result is 0.
template <class Figure>
u32 WQVideoLinkManager::sumOverLinks(Figure figure) const {
    u32 sum = 0;
    for (VideoLink* link : linksInUse()) {
        sum += figure(link);
    }
    return sum;
}

// Whole-number average: 50 and 75 give 62. The check on count keeps the division from meeting zero
// when no link is in use.
template <class Figure>
u32 WQVideoLinkManager::averageOverLinks(Figure figure) const {
    const auto count = static_cast<u32>(linksInUse().size);
    return count == 0 ? 0 : sumOverLinks(figure) / count;
}

// The link is settled first, then the uri decides the channel on it. A result of 0 can therefore
// mean no matching link or a uri without a route; only the second is logged here.
u32 WQVideoLinkManager::send(u32 uri, const Marshallable& message, u32 linkId) {
    VideoLink* link = findLink(linkId);
    if (link == nullptr) {
        return 0;
    }
    switch (videoRouteOf(uri)) {
        case VideoRoute::kTcp:
            return link->sendPacket(uri, message, Channel::kTcp);
        case VideoRoute::kUdp:
            return link->sendPacket(uri, message, Channel::kUdp);
        case VideoRoute::kMedia:
            // Counted before the attempt, whatever sendPacket() then returns. The fall-through is
            // intended: media takes the same channel choice as kPreferUdp and differs only in this
            // count.
            videoRecvStatics().incLinkSentPackets();
            [[fallthrough]];
        case VideoRoute::kPreferUdp:
            return link->sendPacket(uri, message, link->preferredChannel());
        case VideoRoute::kNone:
            break;
    }
    logMessage(kLogInfo,
               "%s %u !!!bug, virAppId:%u video packet with uri %u-%u, has not been send!",
               LogTag::kVideoLink, appIdInfo().getAppId(), appIdInfo().getOrgAppId(),
               uriNumber(uri), uriServerType(uri));
    return 0;
}

VideoLink* WQVideoLinkManager::findLink(u32 linkId) const {
    for (VideoLink* link : linksInUse()) {
        // The two searches differ in strictness: kAnyLink asks for a ready channel, while an
        // explicit id matches a link in use even if none of its channels is ready.
        if (linkId == kAnyLink ? link->hasReadyChannel() : link->getLinkId() == linkId) {
            return link;
        }
    }
    return nullptr;
}

VideoLink* WQVideoLinkManager::findLink(const LinkBase& channel) const {
    for (VideoLink* link : linksInUse()) {
        // Compares addresses, not contents: channelOf() only tells which of the link's channels to
        // hold against the given one.
        if (&link->getChannel(channelOf(channel)) == &channel) {
            return link;
        }
    }
    return nullptr;
}

VideoLink* WQVideoLinkManager::getFirstVideoLink() const {
    // Valid with no link in use too: the array is value-initialised, so its first slot is then
    // null. Otherwise it is the link with the lowest id.
    return linksInUse().links.front();
}

u32 WQVideoLinkManager::getBestLinkId() const {
    const VideoLink* best = nullptr;
    for (const VideoLink* link : linksInUse()) {
        // A negative result means that the other link is the better choice. Since a tie does not
        // replace the current best, the lower id wins it.
        if (best == nullptr || best->compareLoad(*link) < 0) {
            best = link;
        }
    }
    return best == nullptr ? 0 : best->getLinkId();
}

// The link on the default route is not reported here, whatever the setting.
u32 WQVideoLinkManager::getAdapterLinkId(bool isCellular) const {
    if (!host::settings().isMultiLinkEnabled()) {
        return 0;
    }
    return m_adapterLinkIds[isCellular ? kCellular : kWifi];
}

bool WQVideoLinkManager::isAnyChannelReady(Channel channel) const {
    return std::ranges::any_of(linksInUse(),
                               [channel](auto* link) { return link->isChannelReady(channel); });
}

bool WQVideoLinkManager::isAnyTcpUp() const {
    return std::ranges::any_of(linksInUse(),
                               [](auto* link) { return link->isChannelUp(Channel::kTcp); });
}

// With no link in use the loop never runs, so the answer is true. One link below the limit is
// enough for false.
bool WQVideoLinkManager::areAllLinksDisconnected() const {
    // Declared outside the loop for the log line, which therefore shows the times of the last link
    // looked at, or zeros without links.
    u32 tcpMs = 0;
    u32 udpMs = 0;
    for (const VideoLink* link : linksInUse()) {
        tcpMs = link->getLinkStatics(Channel::kTcp).getDisconnectedTime();
        udpMs = udpStatics(link).getDisconnectedTime();
        if (std::max(tcpMs, udpMs) < kDisconnectedAfterMs) {
            return false;
        }
    }
    logMessage(kLogInfo, "All link isDisConnected, uTcpDisconTime:%u, uUdpDisconTime:%u", tcpMs,
               udpMs);
    return true;
}

// True without links, as all_of is on an empty range; the same goes for areAllUdpClosedRecently().
// The isAny methods answer false in that case.
bool WQVideoLinkManager::areAllUdpOff() const {
    return std::ranges::all_of(linksInUse(), &VideoLink::isUdpOff);
}

bool WQVideoLinkManager::areAllUdpClosedRecently(u32 now) const {
    return std::ranges::all_of(linksInUse(),
                               [now](auto* link) { return link->isUdpClosedRecently(now); });
}

// A link whose TCP channel is not ready adds 0 here, whereas getLinkSendRates() lists its budget
// all the same. The two can therefore differ in total.
u32 WQVideoLinkManager::getTotalSendRate() const {
    return sumOverLinks(
        [](auto* link) { return link->isChannelReady(Channel::kTcp) ? link->getSendBudget() : 0; });
}

std::map<u32, u32> WQVideoLinkManager::getLinkSendRates() const {
    std::map<u32, u32> rates;
    for (const VideoLink* link : linksInUse()) {
        rates[link->getLinkId()] = link->getSendBudget();
    }
    return rates;
}

u32 WQVideoLinkManager::getAverageRto2() const {
    return averageOverLinks([](auto* link) { return link->getRto().getRto2(); });
}

u32 WQVideoLinkManager::getAverageSrtt() const {
    return averageOverLinks([](auto* link) { return link->getRto().getSrtt(); });
}

u32 WQVideoLinkManager::getUdpSendTotal() const {
    // The added 1 is the notice itself, so the result is 1 even when no link is in use.
    return sumOverLinks([](auto* link) { return udpStatics(link).getSendCount(); }) + 1;
}

// Window A is kept in the statistics' counter B, and window B in counter C. resetUdpSendWindowA()
// and resetUdpSendWindowB() clear the same counters, so a getter and its reset must be changed
// together.
u32 WQVideoLinkManager::getUdpSendWindowA() const {
    return sumOverLinks([](auto* link) { return udpStatics(link).getSendCountB(); });
}

u32 WQVideoLinkManager::getUdpSendWindowB() const {
    return sumOverLinks([](auto* link) { return udpStatics(link).getSendCountC(); });
}

u32 WQVideoLinkManager::getUdpRecvWindowA() const {
    return sumOverLinks([](auto* link) { return udpStatics(link).getDownlinkRecvCount(); });
}

void WQVideoLinkManager::resetUdpSendWindowA() {
    for (const VideoLink* link : linksInUse()) {
        udpStatics(link).clearSendCountB();
    }
}

void WQVideoLinkManager::resetUdpSendWindowB() {
    for (const VideoLink* link : linksInUse()) {
        udpStatics(link).clearSendCountC();
    }
}

}  // namespace VXMediaTrans
