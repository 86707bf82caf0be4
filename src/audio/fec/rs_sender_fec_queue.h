#pragma once

#include <deque>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/cs_seq_stauts.h"
#include "foundation/counters.h"
#include "foundation/object_pool.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

class AudioUplinkStatics;
struct PStreamData3;
struct PStreamDataAck3;
struct PVeXaMediaRsFEC;

/// The proxy's settings for the Reed-Solomon FEC of an audio uplink.
struct RsFecParams {
    bool m_enable = false;
    u8 m_sourceCount = 0;  ///< Only has to be non-zero: the time-out ends a group.
    u32 m_timeoutMs = 0;   ///< How long a group stays open.
    u8 m_lossOrN = 0;      ///< With the loss model, the loss in percent.
    /// Sizes the redundancy by the given loss, and not by the losses seen.
    bool m_lossModel = false;
    u32 m_rttThreshold = 50;
    u8 m_maxRatio = 16;  ///< Without the loss model, the most recovery blocks for twelve packets.
};

/// Collects consecutive packets of one stream, drops those that the proxy acknowledges in time, and
/// makes recovery blocks for the rest. Used under the uploader's lock.
class RsSenderFecQueue {
public:
    /// The most packets whose offsets from the first fit into a byte.
    static constexpr u32 kMaxGroupSize = 128;

    RsSenderFecQueue(u64 streamId, AudioUplinkStatics& statics)
        : m_streamId(streamId), m_statics(statics) {}

    void SetParam(const RsFecParams& params);
    bool isEnabled() const;
    void reset();

    /// Protects the packet without the fields that change from one send to the next.
    void addPacket(const PStreamData3& packet, u32 now);
    void addPacket(u32 seq, std::string bytes, u32 now);
    /// The recovery blocks of the open group, once it is due.
    std::vector<PoolPtr<PVeXaMediaRsFEC>> encode(u32 now);

    void onAck(const PStreamDataAck3& ack, u32 packetDurationMs, u32 now);
    void markResend(u32 seq);
    void reportStatics(u32 tick, u32 now);

private:
    static constexpr u32 kErrorLogPeriod = 200;

    struct Source {
        u32 m_seq;
        std::string m_bytes;
    };

    struct GroupShape {
        u32 m_sourceCount = 0;
        u32 m_recoveryCount = 0;
        u32 m_blockBytes = 0;
    };

    GroupShape nextShape(u32 now);
    u32 calcNByConfig(u32 sourceCount, u32 now);
    /// Takes the group off the queue. The blocks lie end to end; none means that the codec failed.
    std::string encodeGroup(const GroupShape& shape);
    std::vector<PoolPtr<PVeXaMediaRsFEC>> makeMessages(const GroupShape& shape, u32 firstSeq,
                                                       const std::string& blocks);

    const u64 m_streamId;
    AudioUplinkStatics& m_statics;
    RsFecParams m_params;
    StreamGroupId m_streamGroupId;
    std::deque<Source> m_queue;  ///< Without gaps.
    CSSeqStautsFec m_ackStatus;
    bool m_statusStarted = false;
    u32 m_lastSeq = 0;
    u32 m_groupStart = 0;
    u32 m_needEncMinSeq = CSSeqStauts::kNone;  ///< Packets up to here need no protection.
    u8 m_groupId = 0;
    EveryNth m_errorLog{kErrorLogPeriod};
};

}  // namespace VXMediaTrans
