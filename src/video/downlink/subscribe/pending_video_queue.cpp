/*
 * Holds waiting packets in one deque per stream id, oldest at the front, until `fetch` hands the
 * whole deque over or they are thrown away. They are thrown away by the size cap in `push`, by age
 * in `onTick`, or by `reset`. All three go through `dropOldest`, so a discarded packet is reported
 * to the statistics once, while a fetched one is not.
 */
#include "video/downlink/subscribe/pending_video_queue.h"

#include <utility>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "protocol/messages/stream_data.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kSubscribe;

// The 2501st packet is appended first and then the oldest goes, so the newest are the ones kept.
constexpr std::size_t kMaxPacketsPerStream = 2500;
constexpr u32 kMaxWaitMs = 2000;
constexpr u32 kSeqsPerOverflowLogLine = 10240;
/// What the statistics call a packet of a stream that is not subscribed.
constexpr u32 kNotSubscribed = 4;

}  // namespace

void PendingVideoQueue::push(PoolPtr<PStreamData3> packet) {
    if (!host::settings().isAutoSubscribe()) {
        return;
    }
    // The id has to be read before the packet is moved from on the next line. A stream's first
    // packet makes its entry.
    Packets& packets = m_pending[packet->m_streamId];
    packets.push_back(std::move(packet));
    if (packets.size() <= kMaxPacketsPerStream) {
        return;
    }
    if (const PStreamData3& oldest = *packets.front();
        oldest.m_seq % kSeqsPerOverflowLogLine == 0) {
        logMessage(kLogInfo,
                   "%s %u pending video is too much, remove first packetSeq %u recvStamp %u "
                   "streamId %llu",
                   kTag, appId(), oldest.m_seq, oldest.m_recvTime, oldest.m_streamId);
    }
    dropOldest(packets);
}

PendingVideoQueue::Packets PendingVideoQueue::fetch(u64 streamId) {
    // Extracting removes the stream's entry as well, so a second fetch gives an empty deque unless
    // new packets have come in.
    auto entry = m_pending.extract(streamId);
    if (entry.empty()) {
        return {};
    }
    logMessage(kLogInfo, "%s %u fetch pending video to normal, pending size %u streamId %llu", kTag,
               appId(), static_cast<u32>(entry.mapped().size()), streamId);
    return std::move(entry.mapped());
}

void PendingVideoQueue::onTick(u32 now) {
    if (!host::settings().isAutoSubscribe()) {
        return;
    }
    for (auto& [streamId, packets] : m_pending) {
        dropExpired(streamId, packets, now);
    }
    // Emptied deques are removed only after the loop, because erasing an entry inside it would
    // invalidate the loop's iterator.
    std::erase_if(m_pending, [](const auto& entry) { return entry.second.empty(); });
}

void PendingVideoQueue::dropExpired(u64 streamId, Packets& packets, u32 now) const {
    u32 dropped = 0;
    // Packets lie in order of arrival, so the first one still young enough ends the search. One
    // received at 5000 is due at 7000.
    while (!packets.empty() && seqNotOlder(now, packets.front()->m_recvTime + kMaxWaitMs)) {
        dropOldest(packets);
        ++dropped;
    }
    if (dropped != 0) {
        logMessage(kLogInfo, "%s %u remove %u packet from nodeque streamId %llu now %u", kTag,
                   appId(), dropped, streamId, now);
    }
    if (packets.empty()) {
        logMessage(kLogInfo, "%s %u remove nodeque on timeout streamId %llu now %u", kTag, appId(),
                   streamId, now);
    }
}

// The destructor calls this too, so the app's statistics must still exist when the queue is
// destroyed.
void PendingVideoQueue::reset() {
    logMessage(kLogInfo, "%s %u reset pending video", kTag, appId());
    for (auto& [streamId, packets] : m_pending) {
        logMessage(kLogInfo, "%s %u clear pending videos, streamId %llu pakcetCount %u", kTag,
                   appId(), streamId, static_cast<u32>(packets.size()));
        while (!packets.empty()) {
            dropOldest(packets);
        }
    }
    m_pending.clear();
}

void PendingVideoQueue::countUnwanted(const PStreamData3& packet) const {
    m_app.getVideoStatics().getVideoRecvStatics().onRecvInvalidPacket(
        packet.m_uid, packet.m_seq, packet.m_peerIp, packet.m_peerPort, /*invalidCount=*/0,
        kNotSubscribed);
}

// Needs a deque that is not empty. The packet is counted first, since the pop gives up the queue's
// hold on it.
void PendingVideoQueue::dropOldest(Packets& packets) const {
    countUnwanted(*packets.front());
    packets.pop_front();
}

u32 PendingVideoQueue::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

}  // namespace VXMediaTrans
