/*
 * Splits received packets and bytes by origin, peer or CDN, and renders them together with the
 * sent packets as one line of percentages and per-sub-stream lists.
 */
#include "stats/report/p2p_share_rate_statics.h"

#include <numeric>

#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

// An empty whole gives 0, so a dump before any traffic does not divide by zero; 300 of 1200 gives
// 25.
double percent(u64 part, u64 whole) {
    return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

u32 total(const PerSubStream<u32>& counts) {
    return std::accumulate(counts.begin(), counts.end(), 0U);
}

// Sub-streams without packets are skipped: counts of 5, 0 and 7 become "0:5 2:7 ".
std::string listText(const PerSubStream<u32>& counts) {
    std::string text;
    for (u32 index = 0; index < kMaxSubStreams; ++index) {
        if (counts[index] != 0) {
            text += formatText("%u:%u ", index, counts[index]);
        }
    }
    return text;
}

}  // namespace

void P2PShareRateStatics::addRecv(u32 index, u32 bytes, bool fromPeer, bool duplicate) {
    Origin& origin = fromPeer ? m_peers : m_cdn;
    ++origin.m_packets[index];
    // Duplicates count here too, which keeps the duplicate percentage at 100 or below.
    origin.m_bytes += bytes;
    if (duplicate) {
        origin.m_duplicateBytes += bytes;
    }
}

std::string P2PShareRateStatics::dumpAndRestart() {
    std::string text = formatText(
        " share rate:%.2f,PeerDup:%.2f, CdnDup:%.2f,peerPkt:%u,cdnPkt:%u, PEER: [%s]  CDN: [%s] "
        "send peerPkt:%u [%s]",
        percent(m_peers.m_bytes, m_peers.m_bytes + m_cdn.m_bytes),
        percent(m_peers.m_duplicateBytes, m_peers.m_bytes),
        percent(m_cdn.m_duplicateBytes, m_cdn.m_bytes), total(m_peers.m_packets),
        total(m_cdn.m_packets), listText(m_peers.m_packets).c_str(),
        listText(m_cdn.m_packets).c_str(), total(m_sentPackets), listText(m_sentPackets).c_str());
    // Has to follow the formatting, which still reads these counts.
    m_peers.m_packets.fill(0);
    m_cdn.m_packets.fill(0);
    m_sentPackets.fill(0);
    return text;
}

}  // namespace VXMediaTrans
