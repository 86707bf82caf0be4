/*
 * Keeps the stamps of the last allowed requests for each pair of uid and sub-stream and refuses a
 * new one while they are too recent. Refused calls also refresh the entry's last stamp, so steady
 * callers are not purged.
 */
#include "p2p/selection/rm_subscribe_limiter.h"

#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kWindowMs = 500;
constexpr std::size_t kBurstSize = 3;
constexpr u32 kCountBeforeSlowing = 10;
constexpr u32 kForgetAfterMs = 1000;

}  // namespace

bool RmSubscribeLimiter::allow(u64 uid, u32 ssid, u32 now) {
    Entry& entry = m_entries[{uid, ssid}];
    entry.m_lastStamp = now;
    const auto isRecent = [now](u32 stamp) { return seqNewer(stamp + kWindowMs, now); };
    // `back()` is valid here: a count of ten means stamps were pushed, and a pop is always
    // followed by a push.
    if (entry.m_count >= kCountBeforeSlowing && isRecent(entry.m_stamps.back())) {
        return false;
    }
    if (entry.m_stamps.size() == kBurstSize) {
        if (isRecent(entry.m_stamps.front())) {
            return false;
        }
        entry.m_stamps.pop_front();
    }
    ++entry.m_count;
    entry.m_stamps.push_back(now);
    return true;
}

void RmSubscribeLimiter::purge(u32 now) {
    std::erase_if(m_entries, [now](const auto& entry) {
        return seqNewer(now, entry.second.m_lastStamp + kForgetAfterMs);
    });
}

}  // namespace VXMediaTrans
