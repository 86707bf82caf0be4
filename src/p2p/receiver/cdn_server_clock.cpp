#include "p2p/receiver/cdn_server_clock.h"

#include <algorithm>
#include <numeric>

#include "foundation/keep_last.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxRttMs = 600000;
constexpr u32 kSampleCount = 10;
constexpr u32 kQuickestCount = 4;
constexpr u32 kStaleAfterMs = 60000;

}  // namespace

void CdnServerClock::sync(u32 serverTime, u32 sendStamp, u32 recvStamp) {
    const u32 rttMs = recvStamp - sendStamp;
    const std::lock_guard lock(m_lock);
    logMessage(kLogInfo, "%s sync time: old [%u:%u] new [%u:%u] rtt %u", LogTag::kP2pCdn,
               m_localStamp, m_serverTime, sendStamp, serverTime, rttMs);
    if (rttMs > kMaxRttMs) {
        return;
    }
    if (isTrustworthy(rttMs, recvStamp)) {
        m_localStamp = recvStamp;
        m_serverTime = serverTime + rttMs / 2;
    }
    pushKeepingLast(m_rttSamples, rttMs, kSampleCount);
}

bool CdnServerClock::isTrustworthy(u32 rttMs, u32 recvStamp) const {
    if (m_rttSamples.size() < kSampleCount || seqNewer(recvStamp, m_localStamp + kStaleAfterMs)) {
        return true;
    }
    std::deque<u32> sorted = m_rttSamples;
    std::sort(sorted.begin(), sorted.end());
    const u32 quickMs =
        std::accumulate(sorted.begin(), sorted.begin() + kQuickestCount, 0U) / kQuickestCount;
    // Within a quarter of it, either way.
    return 3 * quickMs < 4 * rttMs && 4 * rttMs < 5 * quickMs;
}

void CdnServerClock::get(u32& localStamp, u32& serverTime) const {
    const std::lock_guard lock(m_lock);
    localStamp = m_localStamp;
    serverTime = m_serverTime;
}

}  // namespace VXMediaTrans
