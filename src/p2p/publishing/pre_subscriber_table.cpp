/*
 * Remembers, for each viewer that left, a range of slice numbers per stream. add() builds the
 * ranges from two sets of numbers, getPreSubscriberVideo() matches each slice against them, and
 * purge() must be called regularly to drop old entries. Delivery does not shorten a range, so
 * asking twice for a slice names the same viewers twice.
 */
#include "p2p/publishing/pre_subscriber_table.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"
#include "p2p/p2p_context.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kLifetimeMs = 20000;
/// How far back a range reaches when its start is unknown.
constexpr u64 kSlicesPerSubStream = 10;

}  // namespace

void PreSubscriberTable::add(u64 uid, const SeqsByStream& heldSeqs,
                             const SeqsByStream& reportedSeqs, u32 now) {
    const u64 window = p2p::subStreamCount() * kSlicesPerSubStream;
    PreSubscriber entry;
    entry.m_stamp = now;
    std::string text;
    for (const auto& [streamId, seq] : reportedSeqs) {
        // The min() stops the start from wrapping below 0: with a window of 60, seq 100 starts
        // after 40, and seq 30 after 0.
        const u64 after = valueOr(heldSeqs, streamId, seq - std::min(seq, window));
        if (seq != kNoSliceSeq && seq > after) {
            entry.m_ranges[streamId] = {after, seq};
            text += formatText("%llu-%llu-%llu ", streamId, after, seq);
        }
    }
    // Replaces an earlier entry of the viewer, even when no new range came out.
    m_entries[uid] = std::move(entry);
    if (!text.empty()) {
        logMessage(kLogInfo, "%s add pre subscriber %s", LogTag::kP2p, text.c_str());
    }
}

void PreSubscriberTable::getPreSubscriberVideo(u64 streamId, u64 seq, std::set<u64>& uids) const {
    std::string text;
    for (const auto& [uid, entry] : m_entries) {
        const Range* range = findValue(entry.m_ranges, streamId);
        // The lower end is excluded and the upper included: for 40 to 100, slices 41 and 100 match
        // but 40 does not. Viewers already in `uids` stay and are not logged.
        if (range != nullptr && seq > range->m_after && seq <= range->m_last &&
            uids.insert(uid).second) {
            text += formatText("%llu-%llu ", streamId, seq);
        }
    }
    if (!text.empty()) {
        logMessage(kLogInfo, "%s get pre subscriber video, %s", LogTag::kP2p, text.c_str());
    }
}

// `ssid` serves the log alone. An entry of exactly 20000 ms stays.
void PreSubscriberTable::purge(u32 ssid, u32 now) {
    std::erase_if(m_entries, [ssid, now](const auto& entry) {
        const u32 stamp = entry.second.m_stamp;
        if (now - stamp <= kLifetimeMs) {
            return false;
        }
        logMessage(kLogInfo, "%s rm pre subscriber, ssid %u, uid %llu, stamp %u, now %u",
                   LogTag::kP2p, ssid, entry.first, stamp, now);
        return true;
    });
}

}  // namespace VXMediaTrans
