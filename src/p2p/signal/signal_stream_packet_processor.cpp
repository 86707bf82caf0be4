/*
 * Slices enter through `processSignalStreamPacket`, which turns bundles and fragments alike into
 * frames in `m_pendingFrames`. A frame that becomes complete is also noted in `m_readyFrames`, and
 * that note outlives the frame. The timer moves complete frames to the host and then reads losses
 * from gaps between the noted indexes. The lock guards both maps and the counters.
 */
#include "p2p/signal/signal_stream_packet_processor.h"

#include <vxmediatrans/events/signal_stream.h>

#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "p2p/frames/p2p_cdn_signal_stream_frame_info.h"
#include "p2p/p2p_context.h"
#include "protocol/messages/slice.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kDeliverIntervalMs = 100;
constexpr u32 kPrintIntervalMs = 5000;
constexpr u32 kStaleCheckIntervalMs = 10000;
/// How long a missing message or slice is waited for.
constexpr u32 kPatienceMs = 5000;
/// A bundle's record starts with its length, which counts these bytes, and its frame index.
constexpr u32 kRecordHeaderBytes = 8;

// Restarts from `now` rather than from the due time, so a late tick causes one run and no catching
// up.
bool restartIfElapsed(u32& lastTime, u32 intervalMs, u32 now) {
    if (!seqNewer(now, lastTime + intervalMs)) {
        return false;
    }
    lastTime = now;
    return true;
}

}  // namespace

// Starting all three at the current tick makes the first round wait a full interval. The other two
// copy `m_lastDeliverTime`, so it must stay declared before them.
SignalStreamPacketProcessor::SignalStreamPacketProcessor(u64 streamId)
    : m_streamId(streamId),
      m_lastDeliverTime(host::tickCount()),
      m_lastPrintTime(m_lastDeliverTime),
      m_lastStaleCheckTime(m_lastDeliverTime) {}

void SignalStreamPacketProcessor::processSignalStreamPacket(const P2PCdnStreamDataPacket& slice,
                                                            u32 now) {
    const std::lock_guard lock(m_lock);
    if (slice.m_packetCount == 0) {
        splitBundle(slice, now);
    } else {
        addFragment(slice, now);
    }
}

void SignalStreamPacketProcessor::splitBundle(const P2PCdnStreamDataPacket& bundle, u32 now) {
    const auto message = ObjectPool<P2PCdnStreamDataPacket>::acquire();
    message->m_sliceSeq = bundle.m_sliceSeq;
    // Makes each record a complete frame of one slice, so it takes the same path as a fragment.
    // The one pooled object is refilled for each record.
    message->m_packetCount = 1;

    ByteReader reader(bundle.m_payload);
    while (reader.remaining() >= kRecordHeaderBytes) {
        const u32 offset = static_cast<u32>(reader.position());
        const u32 length = reader.readLe<u32>();
        message->m_frameId = reader.readLe<u32>();
        // The length includes the 8 header bytes: 20 means 12 bytes of text, and 8 or less is
        // refused, which also keeps the subtraction from wrapping. A bad length hides where the
        // next record starts, so the rest of the bundle is given up; messages already added stay.
        if (length <= kRecordHeaderBytes || length - kRecordHeaderBytes > reader.remaining()) {
            logMessage(kLogError,
                       "SignalStreamPacketProcessor processSignalStreamPacket error, offset = %u, "
                       "len = %u, total len = %u",
                       offset, length, static_cast<u32>(bundle.m_payload.size()));
            return;
        }
        message->m_payload = reader.readText(length - kRecordHeaderBytes);
        addFragment(*message, now);
    }
}

void SignalStreamPacketProcessor::addFragment(const P2PCdnStreamDataPacket& slice, u32 now) {
    auto& frame = m_pendingFrames[slice.m_frameId];
    if (!frame) {
        frame = ObjectPool<P2PCdnSignalStreamFrameInfo>::acquire();
    }
    frame->addPacket(slice, now);
    if (!frame->isComplete()) {
        return;
    }
    // Loss counting needs the time and slice sequence after the frame itself has been delivered
    // and erased.
    m_readyFrames[slice.m_frameId] = {now, slice.m_sliceSeq};
    if (m_recvFrames++ == 0) {
        p2p::reports().addReportData(m_streamId, ReportKey::kFirstSignalDataTick, now);
    }
    p2p::reports().addReportData(m_streamId, ReportKey::kSignalRecvCount, 1);
}

void SignalStreamPacketProcessor::onTimer(u32 now) {
    if (restartIfElapsed(m_lastDeliverTime, kDeliverIntervalMs, now)) {
        // Must run before the lock below is taken, because it locks the same non-recursive mutex
        // itself.
        deliverFrames(now);
    }
    const std::lock_guard lock(m_lock);
    if (restartIfElapsed(m_lastStaleCheckTime, kStaleCheckIntervalMs, now)) {
        dropStaleFrames(now);
    }
    if (restartIfElapsed(m_lastPrintTime, kPrintIntervalMs, now)) {
        printStreamInfo();
    }
}

void SignalStreamPacketProcessor::deliverFrames(u32 now) {
    SignalStreamDataEvent event;
    event.m_streamId = m_streamId;
    {
        const std::lock_guard lock(m_lock);
        event.m_messages = takeCompleteFrames();
        // Without a message to deliver, losses are not counted either; they wait for the next
        // batch.
        if (event.m_messages.empty()) {
            return;
        }
        event.m_lostCount = countLosses(now);
    }
    host::deliver(event);
}

std::vector<std::string> SignalStreamPacketProcessor::takeCompleteFrames() {
    std::vector<std::string> messages;
    // Messages leave in index order within a batch, but an incomplete one does not hold back those
    // after it.
    for (auto entry = m_pendingFrames.begin(); entry != m_pendingFrames.end();) {
        if (entry->second->isComplete()) {
            messages.push_back(entry->second->getData());
            entry = m_pendingFrames.erase(entry);
        } else {
            ++entry;
        }
    }
    return messages;
}

u32 SignalStreamPacketProcessor::countLosses(u32 now) {
    const auto isSettled = [now](const Completion& frame) {
        return seqNewer(now, frame.m_time + kPatienceMs);
    };
    u32 lost = 0;
    u32 late = 0;
    // Compares neighbours and always keeps the last entry as the left edge of a later gap. With 5
    // and 8 ready, both for over 5 s, 6 and 7 are lost and the handled index becomes 7. If 6 then
    // completes, it counts as late, and the loss total is not lowered.
    for (; m_readyFrames.size() > 1; m_readyFrames.erase(m_readyFrames.begin())) {
        const auto& [index, frame] = *m_readyFrames.begin();
        const auto& [nextIndex, next] = *std::next(m_readyFrames.begin());
        if (static_cast<i32>(index) <= static_cast<i32>(m_lastHandledIndex)) {
            ++late;
        } else if (nextIndex - index > 1) {
            // An open gap stops the walk, so later gaps wait until this one is settled.
            if (!isSettled(frame) || !isSettled(next)) {
                break;
            }
            lost += nextIndex - index - 1;
            m_lossText += formatText("(%llu,%llu),", frame.m_sliceSeq, next.m_sliceSeq);
            m_lastHandledIndex = nextIndex - 1;
        }
    }
    p2p::reports().addReportData(m_streamId, ReportKey::kSignalLossCount, lost);
    p2p::reports().addReportData(m_streamId, ReportKey::kSignalLateCount, late);
    m_lostFrames += lost;
    m_lateFrames += late;
    return lost;
}

void SignalStreamPacketProcessor::dropStaleFrames(u32 now) {
    // A dropped frame never became ready, so its index still shows up as a gap and is counted as
    // lost there.
    std::erase_if(m_pendingFrames, [now](const auto& entry) {
        return seqNewer(now, entry.second->getRecvStamp() + kPatienceMs);
    });
}

void SignalStreamPacketProcessor::printStreamInfo() {
    logMessage(kLogInfo,
               "SignalStreamPacketProcessor printStreamInfo, streamId = %llu, recv = %llu, loss = "
               "%llu, late = %llu, not ready size = %d, loss seq set = %s",
               m_streamId, m_recvFrames, m_lostFrames, m_lateFrames,
               static_cast<int>(m_pendingFrames.size()), m_lossText.c_str());
    // Each line lists only the gaps found since the previous one, while its counts are running
    // totals.
    m_lossText.clear();
}

}  // namespace VXMediaTrans
