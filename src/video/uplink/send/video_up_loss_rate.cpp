/*
 * Keeps one slot a packet in a ring and, when a measuring period ends, turns the slots into the
 * share that went unacknowledged and empties them.
 */
#include "video/uplink/send/video_up_loss_rate.h"

#include <algorithm>

#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kDefaultRttMs = 100;
constexpr u32 kMaxRttMs = 500;

}  // namespace

void VideoUpLossRate::onDeleted(u32 firstSeq, u32 lastSeq, u32 now) {
    // 100 to 106 fills 4 slots, and the cap keeps a long range from going round the ring twice. An
    // unsent packet gets now as its send time, so that it can count.
    const u32 count = std::min((lastSeq - firstSeq) / 2 + 1, kSlots);
    for (u32 i = 0; i < count; ++i) {
        Slot& deleted = slot(firstSeq + 2 * i);
        deleted = {deleted.m_sendTime != 0 ? deleted.m_sendTime : now, false};
    }
}

void VideoUpLossRate::calcUpLossRate(u32 rttMs, u32 now) {
    const u32 graceMs = 2 * (rttMs == 0 ? kDefaultRttMs : std::min(rttMs, kMaxRttMs));
    u32 total = 0;
    u32 unacked = 0;
    for (Slot& entry : m_slots) {
        if (entry.m_sendTime != 0 && !seqNewer(entry.m_sendTime + graceMs, now)) {
            ++total;
            unacked += entry.m_isAcked ? 0 : 1;
        }
        entry = {};
    }
    // 3 of 200 give 150; with nothing to count the old rate stays.
    if (total != 0) {
        m_lossRate = unacked * 10000 / total;
    }
}

}  // namespace VXMediaTrans
