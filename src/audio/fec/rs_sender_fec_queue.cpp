/*
 * Turns the consecutive packets of one stream into Reed-Solomon recovery messages. SetParam has to
 * enable it first, since addPacket and encode do nothing otherwise. addPacket appends packets to
 * m_queue, onAck removes acknowledged ones from its front, and encode cuts a group off the front
 * once enough time or packets have gathered. m_groupStart is the time base for both the due check
 * and the age limit, and m_needEncMinSeq marks the point up to which acknowledgements no longer
 * matter. Losses seen so far decide how many recovery blocks a group gets, unless the loss model
 * is on.
 */
#include "audio/fec/rs_sender_fec_queue.h"

#include <algorithm>

#include "audio/audio_context.h"
#include "audio/audio_uplink_statics.h"
#include "audio/fec/rs_fec_block.h"
#include "foundation/fec/cauchy_codec.h"
#include "foundation/fec/loss_model.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice_repair.h"
#include "protocol/wire/packet_header.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioRsFec;
constexpr u32 kMaxLossPercent = 80;
constexpr u32 kMaxGroupAgeMs = 6000;
constexpr u32 kBlockAlignment = 32;
// Sources and recovery blocks together. Block indices run through both and travel in one byte.
constexpr u32 kMaxBlocks = 255;
constexpr u8 kSetupValue = 2;

}  // namespace

void RsSenderFecQueue::SetParam(const RsFecParams& params) {
    logMessage(kLogInfo,
               "%s rsfec SetParam enable:%u m:%u timeout:%u lossOrN:%u lossModel:%s "
               "rttThreshold:%u maxRatio:%u",
               kTag, params.m_enable, params.m_sourceCount, params.m_timeoutMs, params.m_lossOrN,
               audio::okText(params.m_lossModel), params.m_rttThreshold, params.m_maxRatio);
    // A rejected call leaves the earlier settings and the queued packets as they were.
    if (params.m_lossOrN > kMaxLossPercent) {
        logMessage(kLogInfo, "%s rsfec RsSenderFecQueue SetParam bad loss %u", kTag,
                   params.m_lossOrN);
        return;
    }
    m_queue.clear();
    m_params = params;
}

// With the loss model a loss of zero counts as disabled. Without it m_lossOrN plays no part in
// sizing and may be zero.
bool RsSenderFecQueue::isEnabled() const {
    return m_params.m_enable && m_params.m_sourceCount != 0 &&
           (!m_params.m_lossModel || m_params.m_lossOrN != 0);
}

// The default settings have m_enable off, so nothing is queued again until SetParam turns it on.
void RsSenderFecQueue::reset() {
    m_params = {};
    m_groupId = 0;
    m_lastSeq = 0;
    m_groupStart = 0;
    m_errorLog.reset();
    m_queue.clear();
}

void RsSenderFecQueue::addPacket(const PStreamData3& packet, u32 now) {
    if (!isEnabled()) {
        return;
    }
    // Flag, stamp and extension are cleared on a copy, so a first send and a resend of one packet
    // give the same bytes to protect.
    PStreamData3 neutral = packet;
    neutral.m_flags &= static_cast<u16>(~PStreamData3::kFlagResend);
    neutral.m_stamp = 0;
    neutral.m_ext = 0;
    std::string bytes;
    ByteWriter(bytes).writeLe<u32>(PStreamData3::kUri).writeLe<u16>(kResSuccess);
    bytes += packToString(neutral);

    m_streamGroupId = packet.m_streamGroupId;
    addPacket(packet.m_seq, std::move(bytes), now);
}

void RsSenderFecQueue::addPacket(u32 seq, std::string bytes, u32 now) {
    if (!isEnabled()) {
        return;
    }
    // Sequence numbers of one stream step by two. m_lastSeq is updated even on a mismatch, so the
    // packet after a gap is not queued itself but lets its successor start a group: after 10,
    // packet 14 empties the queue and 16 is the first one in it.
    if (seq != std::exchange(m_lastSeq, seq) + 2) {
        m_queue.clear();
        return;
    }
    if (!std::exchange(m_statusStarted, true)) {
        m_ackStatus.resetRange(seq, seq);
    }
    // The check comes before the push, so the packet that finds the group too old opens the next
    // one.
    if (!m_queue.empty() && seqNewer(now, m_groupStart + kMaxGroupAgeMs)) {
        m_queue.clear();
        logMessage(kLogInfo, "%s rsfec RsSenderFecQueue addPacket timeout %u %u %u, loss:%u m_n:%u",
                   kTag, now, m_groupStart, now - m_groupStart,
                   m_params.m_lossModel ? m_params.m_lossOrN : 0,
                   m_params.m_lossModel ? 0 : m_params.m_lossOrN);
    }
    if (m_queue.empty()) {
        m_groupStart = now;
    }
    m_queue.push_back({seq, std::move(bytes)});
}

std::vector<PoolPtr<PVeXaMediaRsFEC>> RsSenderFecQueue::encode(u32 now) {
    // The subtraction is unsigned, so m_groupStart must not lie ahead of now, or the group would
    // look due at once. onAck takes care of that.
    const bool isDue =
        now - m_groupStart >= m_params.m_timeoutMs || m_queue.size() >= kMaxGroupSize;
    if (!isEnabled() || m_queue.empty() || !isDue) {
        return {};
    }
    const GroupShape shape = nextShape(now);
    // The packets stay queued here, so a later call can still protect them, for instance when
    // losses have been seen by then.
    if (shape.m_recoveryCount == 0 || shape.m_sourceCount + shape.m_recoveryCount > kMaxBlocks) {
        if (m_errorLog.pass()) {
            logMessage(kLogInfo,
                       "%s rsfec RsSenderFecQueue encode bad m:%u,n:%u,blockbytes:%u,lossModel:%s",
                       kTag, shape.m_sourceCount, shape.m_recoveryCount, shape.m_blockBytes,
                       audio::okText(m_params.m_lossModel));
        }
        return {};
    }
    // Has to be read before encodeGroup, which takes these packets off the queue.
    const u32 firstSeq = m_queue.front().m_seq;
    // From here on onAck ignores acknowledgements up to the last packet of this group. That holds
    // even if the codec then fails, as the group is gone from the queue either way.
    m_needEncMinSeq = m_queue[shape.m_sourceCount - 1].m_seq;
    m_ackStatus.resetRange(m_needEncMinSeq, m_needEncMinSeq);

    const std::string blocks = encodeGroup(shape);
    if (blocks.empty()) {
        if (m_errorLog.pass()) {
            logMessage(kLogInfo, "%s cauchy_256_encode failed,m:%u,n:%u,blockBytes:%u", kTag,
                       shape.m_sourceCount, shape.m_recoveryCount, shape.m_blockBytes);
        }
        return {};
    }
    m_errorLog.reset();
    return makeMessages(shape, firstSeq, blocks);
}

RsSenderFecQueue::GroupShape RsSenderFecQueue::nextShape(u32 now) {
    constexpr double kResidualLoss = 1e-7;

    const u32 sourceCount = std::min(static_cast<u32>(m_queue.size()), kMaxGroupSize);
    u32 longest = 0;
    for (u32 index = 0; index < sourceCount; ++index) {
        longest = std::max(longest, static_cast<u32>(m_queue[index].m_bytes.size()));
    }
    // Rounds up to a multiple of 32: a packet and prefix of 97 bytes together give blocks of 128,
    // while 96 stays 96.
    const u32 blockBytes =
        (longest + kRsFecPrefixBytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    if (!m_params.m_lossModel) {
        return {sourceCount, calcNByConfig(sourceCount, now), blockBytes};
    }
    const int wanted =
        fecRecoveryCount(m_params.m_lossOrN / 100.0, static_cast<int>(sourceCount), kResidualLoss);
    // Never more recovery blocks than sources, whatever the model asks for.
    return {sourceCount, std::min(static_cast<u32>(wanted), sourceCount), blockBytes};
}

// Aims at one recovery block for each packet of the longest loss run, capped by the configured
// ratio. With 9 sources and a ratio of 16 the cap is 9 * 16 / 12 = 12, so a run of 3 gives 3
// blocks. One source with a ratio of 6 gives 6 / 12 = 0, and encode then sends nothing.
u32 RsSenderFecQueue::calcNByConfig(u32 sourceCount, u32 now) {
    constexpr u32 kRatioUnit = 12;
    const u32 longestLoss = std::max(m_statics.getMaxLossRun(now), m_ackStatus.maxOwnRun());
    return std::min(longestLoss, sourceCount * m_params.m_maxRatio / kRatioUnit);
}

std::string RsSenderFecQueue::encodeGroup(const GroupShape& shape) {
    std::vector<const u8*> sources;
    for (u32 index = 0; index < shape.m_sourceCount; ++index) {
        std::string& bytes = m_queue[index].m_bytes;
        bytes = makeRsFecBlock(bytes, shape.m_blockBytes);
        // The pointer refers to the string inside m_queue, so the group may be erased only after
        // the codec has run.
        sources.push_back(blockData(bytes));
    }
    std::string blocks(size_t{shape.m_recoveryCount} * shape.m_blockBytes, '\0');
    const int result = cauchy_256_encode(static_cast<int>(shape.m_sourceCount),
                                         static_cast<int>(shape.m_recoveryCount), sources.data(),
                                         blockData(blocks), static_cast<int>(shape.m_blockBytes));
    m_queue.erase(m_queue.begin(), m_queue.begin() + shape.m_sourceCount);
    if (result != 0) {
        blocks.clear();
    }
    return blocks;
}

std::vector<PoolPtr<PVeXaMediaRsFEC>> RsSenderFecQueue::makeMessages(const GroupShape& shape,
                                                                     u32 firstSeq,
                                                                     const std::string& blocks) {
    std::vector<PoolPtr<PVeXaMediaRsFEC>> messages;
    for (u32 index = 0; index < shape.m_recoveryCount; ++index) {
        auto& message = *messages.emplace_back(ObjectPool<PVeXaMediaRsFEC>::acquire());
        message.m_streamGroupId = m_streamGroupId;
        message.m_streamId = m_streamId;
        message.m_firstSeq = firstSeq;
        message.m_groupId = m_groupId;
        message.m_seqType = PVeXaMediaRsFEC::kOffsetsFromFirst;
        message.m_sourceCount = static_cast<u8>(shape.m_sourceCount);
        message.m_recoveryCount = static_cast<u8>(shape.m_recoveryCount);
        // Recovery blocks are numbered after the sources: 10 sources and 3 recovery blocks give
        // the indices 10, 11 and 12.
        message.m_index = static_cast<u8>(shape.m_sourceCount + index);
        message.m_setupValue = kSetupValue;
        for (u32 source = 0; source < shape.m_sourceCount; ++source) {
            // Mirrors the step of two between sequence numbers. The 128th source has the offset
            // 254, the last that fits.
            message.m_offsets.push_back(static_cast<u8>(2 * source));
        }
        message.m_block.assign(blocks, size_t{index} * shape.m_blockBytes, shape.m_blockBytes);
    }
    // Shared by all messages of the group, so it advances only after the loop. It wraps from 255
    // to 0.
    ++m_groupId;
    return messages;
}

void RsSenderFecQueue::onAck(const PStreamDataAck3& ack, u32 packetDurationMs, u32 now) {
    const bool isNews =
        m_needEncMinSeq == CSSeqStauts::kNone || seqNewer(ack.m_seqNum, m_needEncMinSeq);
    if (m_queue.empty() || !isNews) {
        return;
    }
    m_ackStatus.markAck(ack.m_seqNum, ack.m_status64, ack.m_statusL, ack.m_flag);
    const u32 ackedUpTo = m_ackStatus.advanceAcked();
    if (ackedUpTo == CSSeqStauts::kNone) {
        return;
    }
    m_needEncMinSeq = ackedUpTo;
    while (!m_queue.empty() && seqNotOlder(ackedUpTo, m_queue.front().m_seq)) {
        m_queue.pop_front();
        // Each removed packet moves the start by its duration, so the group's age follows the
        // packet now in front. With a start of 1000, three 20 ms packets and now at 1050, the
        // start goes to 1020, 1040 and then 1050 instead of 1060.
        m_groupStart += packetDurationMs;
        if (seqNewer(m_groupStart, now)) {
            m_groupStart = now;
        }
    }
}

// Only packets of the open group are marked. The marks feed m_ackStatus, whose longest run
// calcNByConfig reads.
void RsSenderFecQueue::markResend(u32 seq) {
    if (!m_queue.empty() && isSeqInRange(seq, m_queue.front().m_seq, m_queue.back().m_seq)) {
        m_ackStatus.markOwn(seq);
    }
}

void RsSenderFecQueue::reportStatics(u32 tick, u32 now) {
    constexpr u32 kSilentTickPeriod = 10;
    // Every tenth tick is skipped, so ticks 0, 10 and 20 report nothing.
    if (isEnabled() && tick % kSilentTickPeriod != 0) {
        audio::report(m_streamId, ReportKey::kAudioMaxRtt, m_statics.getTrimmedRtt(now));
        audio::report(m_streamId, ReportKey::kAudioContinuousLossCount,
                      m_statics.getMaxLossRun(now));
    }
}

}  // namespace VXMediaTrans
