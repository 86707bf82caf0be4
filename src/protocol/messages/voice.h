#pragma once

// Voice packets in the forms of the audio proxies. Stream packets are in stream_data.h.

#include <string>
#include <vector>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

/// The encoded audio inside a stream packet and inside most voice packets.
struct AudioStreamPayload : Message<AudioStreamPayload> {
    u32 m_captime = 0;
    u8 m_ssrc = 0;
    u8 m_frameCount = 0;   ///< At most 15.
    u8 m_frameFormat = 0;  ///< 1 to 4.
    bool m_reservedFlag1 = false;
    bool m_reservedFlag2 = false;
    u16 m_codec = 0;
    u32 m_frameId = 0;
    std::string m_data;
    u8 m_trailer = 1;              ///< The frame key byte.
    bool m_writesTrailer = false;  ///< Not on the wire.

    /// The frame count, the format and the two flags share one byte.
    u8 packedFlags() const {
        const int format = m_frameFormat == 0 ? 0 : m_frameFormat - 1;
        return static_cast<u8>((m_frameCount & 0xF) | (format & 3) << 4 | m_reservedFlag1 << 6 |
                               m_reservedFlag2 << 7);
    }

    void setPackedFlags(u8 flags) {
        m_frameCount = flags & 0xF;
        m_frameFormat = (flags >> 4 & 3) + 1;
        m_reservedFlag1 = (flags & 0x40) != 0;
        m_reservedFlag2 = (flags & 0x80) != 0;
    }

    static void fields(auto& io, auto& self) {
        u8 flags = self.packedFlags();
        io(self.m_captime, self.m_ssrc, flags, self.m_codec, self.m_frameId, self.m_data);
        if constexpr (kIsReading<decltype(io)>) {
            self.setPackedFlags(flags);
            io.trailingOr(self.m_trailer, 1);
        } else if (self.m_writesTrailer) {
            io(self.m_trailer);
        }
    }
};

/// A checksum of 0 means none, and is left off the wire.
void optionalChecksum(auto& io, auto& checksum) {
    if (kIsReading<decltype(io)> || checksum != 0) {
        io.trailing(checksum);
    }
}

/// The plain form, which the other WQ forms continue.
struct PVoice : Message<PVoice> {
    static constexpr u32 kUri = makeUri(38, ServerType::kMediaProxy);

    u32 m_seqnum = 0;
    u32 m_captime = 0;
    u32 m_from = 0;  ///< The speaker.
    u32 m_sid = 0;
    std::string m_payload;

    static void fields(auto& io, auto& self) {
        io(self.m_seqnum, self.m_captime, self.m_from, self.m_sid, self.m_payload);
    }
};

struct PQualityVoice : PVoice {
    static constexpr u32 kUri = makeUri(179, ServerType::kMediaProxy);
};

struct PQualityVoiceEx : Message<PQualityVoiceEx, PVoice> {
    static constexpr u32 kUri = makeUri(279, ServerType::kMediaProxy);

    u32 m_checksum = 0;

    static void fields(auto& io, auto& self) {
        PVoice::fields(io, self);
        optionalChecksum(io, self.m_checksum);
    }
};

/// A resent packet.
struct PQualityVoiceRes : Message<PQualityVoiceRes, PVoice> {
    static constexpr u32 kUri = makeUri(180, ServerType::kMediaProxy);

    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        PVoice::fields(io, self);
        io(self.m_reserved);
    }
};

struct PQualityVoiceExRes : Message<PQualityVoiceExRes, PQualityVoiceRes> {
    static constexpr u32 kUri = makeUri(280, ServerType::kMediaProxy);

    u32 m_checksum = 0;

    static void fields(auto& io, auto& self) {
        PQualityVoiceRes::fields(io, self);
        optionalChecksum(io, self.m_checksum);
    }
};

struct PFastAccessVoice : PQualityVoiceExRes {
    static constexpr u32 kUri = makeUri(3208, ServerType::kMediaProxy);
};

struct PBroadcastVoice2 : Message<PBroadcastVoice2, PVoice> {
    static constexpr u32 kUri = makeUri(200, ServerType::kMediaProxy);

    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        PVoice::fields(io, self);
        io(self.m_reserved);
    }
};

struct PFastAccessVoice2 : Message<PFastAccessVoice2, PVoice> {
    static constexpr u32 kUri = makeUri(3209, ServerType::kMediaProxy);

    u32 m_checksum = 0;
    u32 m_fastFirst = 0;  ///< The range of the fast-access packets.
    u32 m_fastLast = 0;
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        PVoice::fields(io, self);
        io(self.m_checksum, self.m_fastFirst, self.m_fastLast, self.m_reserved);
    }
};

/// What the merge-link and the QVS forms share: a mask selects the header's fields, and the last
/// of them may give the length of them all, so that a reader can skip those it does not know.
struct MaskedVoice {
    /// Bits of m_mask.
    static constexpr u16 kHasAppId = 1 << 0;
    static constexpr u16 kHasFrom = 1 << 1;
    static constexpr u16 kHasSid = 1 << 2;
    static constexpr u16 kHasReserved = 1 << 3;
    static constexpr u16 kHasExtensionLength = 1 << 4;
    static constexpr u16 kHasFastRange = 1 << 5;  ///< Known to the merge-link form alone.

    u32 m_seqnum = 0;
    u32 m_captime = 0;
    u16 m_mask = kHasAppId | kHasFrom | kHasSid | kHasReserved | kHasExtensionLength;
    u32 m_appId = 0;
    u32 m_from = 0;  ///< The speaker.
    u32 m_sid = 0;
    u32 m_reserved = 0;
    u32 m_fastFirst = 0;
    u32 m_fastLast = 0;
    u8 m_extensionLength = 17;  ///< That of the default mask.
    std::string m_payload;

    static void maskedFields(auto& io, auto& self, u16 knownBits) {
        io(self.m_seqnum, self.m_captime, self.m_mask);
        const u16 mask = self.m_mask & knownBits;
        size_t knownBytes = 0;
        const auto ifBit = [&](u16 bit, auto&... group) {
            if ((mask & bit) != 0) {
                io(group...);
                knownBytes += (sizeof(group) + ...);
            }
        };
        ifBit(kHasAppId, self.m_appId);
        ifBit(kHasFrom, self.m_from);
        ifBit(kHasSid, self.m_sid);
        ifBit(kHasReserved, self.m_reserved);
        ifBit(kHasFastRange, self.m_fastFirst, self.m_fastLast);
        ifBit(kHasExtensionLength, self.m_extensionLength);
        if constexpr (kIsReading<decltype(io)>) {
            if ((mask & kHasExtensionLength) != 0 && self.m_extensionLength > knownBytes) {
                io.fetch(self.m_extensionLength - knownBytes);
            }
        }
        io(self.m_payload);
    }
};

struct PMChatVoice : Message<PMChatVoice>, MaskedVoice {
    static constexpr u32 kUri = makeUri(1, ServerType::kMergeLink);

    static void fields(auto& io, auto& self) { maskedFields(io, self, 2 * kHasFastRange - 1); }
};

struct PMFastVoice : PMChatVoice {
    static constexpr u32 kUri = makeUri(24, ServerType::kMergeLink);
};

struct PMBroadcastVoice : Message<PMBroadcastVoice, PMChatVoice> {
    static constexpr u32 kUri = makeUri(2, ServerType::kMergeLink);

    u32 m_broadcastValue = 0;
    std::vector<u32> m_broadcastList;

    static void fields(auto& io, auto& self) {
        PMChatVoice::fields(io, self);
        io(self.m_broadcastValue, self.m_broadcastList);
    }
};

/// Only ever arrives inside a packet set or out of FEC.
struct PQVSVoice : Message<PQVSVoice>, MaskedVoice {
    static constexpr u32 kUri = makeUri(6, ServerType::kQvsAudio);

    bool m_isFastAccess = false;  ///< Not on the wire: the packet set tells.

    static void fields(auto& io, auto& self) { maskedFields(io, self, kHasFastRange - 1); }
};

/// Several voice packets in one message.
struct PVoicePacketSet : Message<PVoicePacketSet> {
    static constexpr u32 kUri = makeUri(107, ServerType::kMediaProxy);

    std::vector<std::string> m_packets;  ///< Each a whole frame.

    static void fields(auto& io, auto& self) { io(self.m_packets); }
};

struct PFastAccessVoicePacketSet : PVoicePacketSet {
    static constexpr u32 kUri = makeUri(111, ServerType::kMediaProxy);
};

struct PQVSVoicePacketSet : PVoicePacketSet {
    static constexpr u32 kUri = makeUri(22, ServerType::kQvsAudio);
};

struct PQVSFastAccessVoicePacketSet : PVoicePacketSet {
    static constexpr u32 kUri = makeUri(67, ServerType::kQvsAudio);
};

struct PMVoicePacketSet : PVoicePacketSet {
    static constexpr u32 kUri = makeUri(7, ServerType::kMergeLink);
};

struct PMFastAccessVoicePacketSet : PVoicePacketSet {
    static constexpr u32 kUri = makeUri(8, ServerType::kMergeLink);
};

struct PStopVoice : Message<PStopVoice> {
    static constexpr u32 kUri = makeUri(66, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_topSid = 0;

    static void fields(auto& io, auto& self) { io(self.m_uid, self.m_topSid); }
};

struct PStopVoiceEx : Message<PStopVoiceEx> {
    static constexpr u32 kUri = makeUri(8, ServerType::kQvsAudio);

    u32 m_appId = 0;
    u32 m_uid = 0;
    u32 m_topSid = 0;

    static void fields(auto& io, auto& self) { io(self.m_appId, self.m_uid, self.m_topSid); }
};

struct PMStopVoice : PStopVoiceEx {
    static constexpr u32 kUri = makeUri(10, ServerType::kMergeLink);
};

}  // namespace VXMediaTrans
