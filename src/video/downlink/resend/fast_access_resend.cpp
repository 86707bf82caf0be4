/*
 * Collects sequences in a queue and sends them in batches from the tick. A sequence can leave the
 * queue unsent, because it arrived, is no longer worth requesting, or is refused by admitResend
 * when its batch is put together. At most kMaxMessagesPerFlush messages go out in one flush.
 */
#include "video/downlink/resend/fast_access_resend.h"

#include <utility>

#include "protocol/messages/stream_data.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kDefaultBatchSize = 10;

}  // namespace

bool FastAccessResend::push(u32 seq) {
    return !downlink::links().areAllUdpOff() && m_queue.pushUnique(seq);
}

void FastAccessResend::onTick(u32 now) {
    // Done before the flush test, so outdated sequences go on each tick, even when no flush is
    // due.
    m_queue.removeIf([this](u32 seq) { return !m_receiver.isWorthRequesting(seq); });
    if (!m_queue.beginFlush(now)) {
        return;
    }
    for (u32 sent = 0; sent < ResendSendQueue::kMaxMessagesPerFlush; ++sent) {
        std::set<u32> batch = takeBatch(now);
        // takeBatch stops short of a full batch only when the queue has run out, so an empty one
        // means that nothing is left.
        if (batch.empty()) {
            break;
        }
        send(std::move(batch), now);
    }
}

std::set<u32> FastAccessResend::takeBatch(u32 now) {
    const u32 configuredSize = m_receiver.getProxyConfig().maxFastAccessResendBatch();
    const u32 batchSize = configuredSize != 0 ? configuredSize : kDefaultBatchSize;
    std::set<u32> batch;
    while (batch.size() < batchSize) {
        const std::optional<u32> seq = m_queue.pop();
        if (!seq) {
            break;
        }
        // A refused sequence is not put back and takes no room in the batch. While ResendReqHelper
        // holds its record, it is pushed again at a later due time.
        if (m_receiver.admitResend(*seq, now)) {
            batch.insert(*seq);
        }
    }
    return batch;
}

void FastAccessResend::send(std::set<u32> seqs, u32 now) {
    PReSendFastAcceesStreamData request;
    request.m_streamGroupId = m_receiver.getRequestGroupId();
    request.m_speakerUid = m_receiver.getStreamManager().getSpeakerUid();
    request.m_uid = downlink::user().getUid();
    request.m_requestStamp = now;
    request.m_seqNums = std::move(seqs);
    downlink::links().send(request);
    // Counts messages, not the packets in them.
    m_receiver.getStreamManager().getPlayStatics().incMultiResendRequest();
}

}  // namespace VXMediaTrans
