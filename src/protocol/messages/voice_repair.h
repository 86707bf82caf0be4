#pragma once

// Repairing lost voice packets: parities, recovery blocks and requests to resend.

#include <map>
#include <string>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// The shape of an XOR FEC block and a parity's place in it; one byte on the wire.
struct XorFecGeometry {
    u8 m_cols = 2;  ///< At most 7, like the rows.
    u8 m_rows = 2;
    u8 m_parityType = 0;   ///< 0 for a row's parity, 1 for a column's.
    bool m_reset = false;  ///< The sender has restarted its blocks.

    static void fields(auto& io, auto& self) {
        u8 flags = static_cast<u8>((self.m_cols & 7) | (self.m_rows & 7) << 3 |
                                   (self.m_parityType & 1) << 6 | self.m_reset << 7);
        io(flags);
        if constexpr (kIsReading<decltype(io)>) {
            self.m_cols = flags & 7;
            self.m_rows = flags >> 3 & 7;
            self.m_parityType = flags >> 6 & 1;
            self.m_reset = (flags & 0x80) != 0;
        }
    }
};

struct PVoiceFEC : Message<PVoiceFEC> {
    static constexpr u32 kUri = makeUri(2314, ServerType::kMediaProxy);

    XorFecGeometry m_geometry;
    u32 m_seq = 0;
    u64 m_speaker = 0;
    u64 m_sid = 0;
    std::string m_data;

    static void fields(auto& io, auto& self) {
        io(self.m_geometry, self.m_seq, self.m_speaker, self.m_sid, self.m_data);
    }
};

struct PQVSVoiceFEC : Message<PQVSVoiceFEC> {
    static constexpr u32 kUri = makeUri(26, ServerType::kQvsAudio);

    XorFecGeometry m_geometry;
    u32 m_seq = 0;
    u64 m_speaker = 0;
    u32 m_appId = 0;
    u64 m_sid = 0;
    std::string m_data;

    static void fields(auto& io, auto& self) {
        io(self.m_geometry, self.m_seq, self.m_speaker, self.m_appId, self.m_sid, self.m_data);
    }
};

/// One Reed-Solomon recovery block of an audio stream.
struct PVeXaMediaRsFEC : Message<PVeXaMediaRsFEC> {
    static constexpr u32 kUri = makeUri(81018, ServerType::kMediaProxy);

    /// Values of m_seqType: what the offsets count from.
    static constexpr u8 kOffsetsFromFirst = 0;
    static constexpr u8 kOffsetsFromPrevious = 1;

    StreamGroupId m_streamGroupId;
    u64 m_streamId = 0;
    u32 m_reserved = 0;
    u32 m_firstSeq = 0;
    u8 m_groupId = 0;
    u8 m_seqType = 0;
    u8 m_sourceCount = 0;
    u8 m_recoveryCount = 0;
    u8 m_index = 0;             ///< Recovery blocks count on from m_sourceCount.
    u8 m_setupValue = 0;        ///< Must agree within a group.
    std::vector<u8> m_offsets;  ///< The sequences of the source packets, ascending.
    std::string m_block;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_streamId, self.m_reserved, self.m_firstSeq, self.m_groupId,
           self.m_seqType, self.m_sourceCount, self.m_recoveryCount, self.m_index,
           self.m_setupValue, self.m_offsets);
        io.trailing(self.m_block);
    }
};

/// The recovery block of the merge link.
struct PMRSFecData : Message<PMRSFecData> {
    static constexpr u32 kUri = makeUri(9, ServerType::kMergeLink);

    u16 m_reserved1 = 0;
    u32 m_appId = 0;
    u32 m_speakerUid = 0;
    u32 m_sid = 0;
    u32 m_reserved2 = 0;
    u32 m_firstSeq = 0;
    u8 m_groupId = 0;
    u8 m_sourceCount = 0;
    u8 m_recoveryCount = 0;
    u8 m_index = 0;
    u8 m_setupValue = 0;
    std::vector<u8> m_offsets;
    std::string m_block;
    u8 m_flag = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_appId, self.m_speakerUid, self.m_sid, self.m_reserved2,
           self.m_firstSeq, self.m_groupId, self.m_sourceCount, self.m_recoveryCount, self.m_index,
           self.m_setupValue, self.m_offsets, self.m_block);
        io.trailing(self.m_flag);
    }
};

/// The recovery block of the QVS family.
struct PVoiceRsFEC : PMRSFecData {
    static constexpr u32 kUri = makeUri(54, ServerType::kQvsAudio);
};

/// Asks the proxy to switch Reed-Solomon FEC on for a stream.
struct PFecControlReq : Message<PFecControlReq> {
    static constexpr u32 kUri = makeUri(81020, ServerType::kMediaProxy);

    /// Values of m_request.
    static constexpr u16 kUplink = 4;
    static constexpr u16 kDownlink = 8;

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    u16 m_request = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_request);
    }
};

struct PResendVoice : Message<PResendVoice> {
    static constexpr u32 kUri = makeUri(73, ServerType::kMediaProxy);

    u64 m_speakerUid = 0;
    u32 m_seq = 0;

    static void fields(auto& io, auto& self) { io(self.m_speakerUid, self.m_seq); }
};

struct PResendVoice2 : Message<PResendVoice2> {
    static constexpr u32 kUri = makeUri(88, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_speakerUid = 0;
    u32 m_count = 1;
    u32 m_seq = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_speakerUid, self.m_count, self.m_seq);
    }
};

struct PFastAccessResendVoice : Message<PFastAccessResendVoice, PResendVoice2> {
    static constexpr u32 kUri = makeUri(89, ServerType::kMediaProxy);

    u32 m_fastAccess = 1;

    static void fields(auto& io, auto& self) {
        PResendVoice2::fields(io, self);
        io(self.m_fastAccess);
    }
};

/// Both ends are included; sequences step by 2.
struct NakSeqRange {
    u32 m_first = 0;
    u32 m_last = 0;

    static void fields(auto& io, auto& self) { io(self.m_first, self.m_last); }
};

struct VoiceNakRanges {
    u32 m_firstSeq = 0;  ///< 0 in a report of ranges.
    u32 m_lastSeq = 0;  ///< The last one received; all ones for a gap that has only just been seen.
    std::vector<NakSeqRange> m_ranges;

    static void fields(auto& io, auto& self) { io(self.m_firstSeq, self.m_lastSeq, self.m_ranges); }
};

struct PMVoiceNak : Message<PMVoiceNak> {
    static constexpr u32 kUri = makeUri(5, ServerType::kMergeLink);

    u32 m_version = 0;
    /// Numbers the reports; the sequence itself when a single packet is asked for.
    u32 m_counter = 0;
    u32 m_appId = 0;
    u64 m_uid = 0;
    std::map<u64, VoiceNakRanges> m_speakers;  ///< By app id << 32 | speaker uid.

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_counter, self.m_appId, self.m_uid, self.m_speakers);
    }
};

struct PMFastAccessVoiceNak : PMVoiceNak {
    static constexpr u32 kUri = makeUri(6, ServerType::kMergeLink);
};

/// Uris that the proxies send and that this module accepts without reading.
inline constexpr u32 kVoiceAckUri = makeUri(105, ServerType::kMediaProxy);
inline constexpr u32 kQvsVoiceAckUri = makeUri(19, ServerType::kQvsAudio);
inline constexpr u32 kMVoiceAckUri = makeUri(4, ServerType::kMergeLink);
inline constexpr u32 kCanSpeakUri = makeUri(13610, ServerType::kMediaProxy);
inline constexpr u32 kMCanSpeakUri = makeUri(22, ServerType::kMergeLink);

}  // namespace VXMediaTrans
