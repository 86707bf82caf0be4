#pragma once

// The numbered slices into which a P2P-CDN stream is cut: as the CDN serves them over HTTP, one
// message for each kind, and the single record in which peers pass them on.

#include <map>
#include <string>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

enum class SliceKind : u8 {
    kVideo = 0,
    kAudio = 1,
    kControl = 2,
    kFlac = 3,
    kNewCommon = 4,
    kNewFrame = 5,
    kUnexpected = 100,
};

enum class SliceSource : u8 {
    kCdnStream = 0,  ///< The long-lived HTTP pull.
    kPeer = 1,       ///< A peer, or the CDN proxy.
    kCdnRange = 3,   ///< An HTTP pull of single slices.
};

/// One slice. The records are pooled and carry what the receiver notes about a slice.
struct P2PCdnStreamDataPacket : Message<P2PCdnStreamDataPacket> {
    static constexpr u32 kUri = makeUri(202, ServerType::kCdnProxy);

    /// A bit of m_flags.
    static constexpr u8 kFlagHasCheckByte = 0x08;

    u64 m_sliceSeq = 0;
    u8 m_checkByte = 0;  ///< From the CDN: the slice's head byte.
    SliceKind m_kind = SliceKind::kVideo;
    u64 m_uid = 0;  ///< The sender.
    u64 m_streamId = 0;
    u16 m_packedWord = 0;   ///< The slice's index in its frame << 3 | the frame type.
    u16 m_packetCount = 0;  ///< Of the frame.
    u32 m_frameId = 0;
    std::map<u8, u32> m_extMap;
    u16 m_word = 0;  ///< Audio.
    std::string m_payload;
    u8 m_lineId = 0;
    u8 m_flags = 0;

    // The rest is not on the wire.
    u16 m_indexInFrame = 0;
    u8 m_frameType = 0;
    SliceSource m_source = SliceSource::kCdnStream;
    u64 m_previousUid = 0;
    u32 m_recvTime = 0;
    u32 m_peerIp = 0;
    u16 m_peerPort = 0;
    bool m_isDownlinkResend = false;  ///< It answers a pull of ours.
    bool m_isFastAccess = false;
    bool m_isDuplicated = false;
    bool m_isResend = false;

    /// Whether the slice is one piece of a video frame, and so has the frame's fields.
    bool isFramePiece() const {
        return m_kind == SliceKind::kVideo || m_kind == SliceKind::kNewFrame;
    }

    /// What the flow statistics count for it: media with the headers that it has on the wire.
    u32 flowBytes() const {
        constexpr u32 kFramePieceOverhead = 35;
        constexpr u32 kAudioOverhead = 25;
        const u32 size = static_cast<u32>(m_payload.size());
        if (isFramePiece()) {
            return size + kFramePieceOverhead;
        }
        return m_kind == SliceKind::kAudio ? size + kAudioOverhead : 0;
    }

    /// Sets the frame type and the index from m_packedWord.
    void splitPackedWord() {
        m_frameType = m_packedWord & 7;
        m_indexInFrame = m_packedWord >> 3;
    }

    u8 calcCheckByte() const;

    /// Covers the sender: set m_uid first.
    void sealWithCheckByte() {
        m_flags |= kFlagHasCheckByte;
        m_checkByte = calcCheckByte();
    }

    /// False only for a slice that claims a check byte and has a wrong one.
    bool passesCheck() const {
        return (m_flags & kFlagHasCheckByte) == 0 || m_checkByte == calcCheckByte();
    }

    /// Back to a new record, but with the payload's memory kept.
    void reset();

    static void fields(auto& io, auto& self) {
        io(self.m_sliceSeq, self.m_checkByte, self.m_kind, self.m_uid, self.m_streamId);
        if (self.isFramePiece()) {
            io(self.m_packedWord, self.m_packetCount, self.m_frameId, self.m_extMap);
            if constexpr (kIsReading<decltype(io)>) {
                self.splitPackedWord();
            }
        } else if (self.m_kind == SliceKind::kAudio) {
            io(self.m_word);
        }
        io(self.m_payload);
        io.trailing(self.m_lineId);
        io.trailing(self.m_flags);
    }
};

struct P2PCdnAudioSlicePacket : Message<P2PCdnAudioSlicePacket> {
    static constexpr u32 kUri = makeUri(2000, ServerType::kCdnProxy);

    u8 m_headByte = 0;
    u16 m_word = 0;
    std::string m_payload;

    void reset() { resetKeepingMemory(*this, &P2PCdnAudioSlicePacket::m_payload); }

    static void fields(auto& io, auto& self) { io(self.m_headByte, self.m_word, self.m_payload); }
};

struct P2PCdnVideoSlicePacket : Message<P2PCdnVideoSlicePacket> {
    static constexpr u32 kUri = makeUri(2001, ServerType::kCdnProxy);

    // Keys of m_extMap. The first slice of a pull must name the stream. It may also name an
    // earlier slice from which on the viewer is to pull what the quick start has skipped.
    static constexpr u8 kKeySendStamp = 3;  ///< On the CDN proxy's clock.
    static constexpr u8 kKeyPatchIndexHigh = 8;
    static constexpr u8 kKeyPatchIndexLow = 9;
    static constexpr u8 kKeyStreamIdHigh = 10;
    static constexpr u8 kKeyStreamIdLow = 11;
    static constexpr u8 kKeySphdType = 12;

    u8 m_headByte = 0;
    u16 m_packedWord = 0;
    u16 m_packetCount = 0;
    u32 m_frameId = 0;
    std::map<u8, u32> m_extMap;
    std::string m_payload;

    void reset() { resetKeepingMemory(*this, &P2PCdnVideoSlicePacket::m_payload); }

    static void fields(auto& io, auto& self) {
        io(self.m_headByte, self.m_packedWord, self.m_packetCount, self.m_frameId, self.m_extMap,
           self.m_payload);
    }
};

struct P2PCdnCommonSlicePacket : Message<P2PCdnCommonSlicePacket> {
    static constexpr u32 kUri = makeUri(2008, ServerType::kCdnProxy);

    /// The only m_srcType in use.
    static constexpr u8 kFlac = 1;

    u8 m_srcType = 0;
    u8 m_headByte = 0;
    u16 m_indexInFrame = 0;
    u16 m_packetCount = 0;
    u32 m_frameId = 0;
    u16 m_word = 0;
    std::string m_payload;

    static void fields(auto& io, auto& self) {
        io(self.m_srcType, self.m_headByte, self.m_indexInFrame, self.m_packetCount, self.m_frameId,
           self.m_word, self.m_payload);
    }
};

struct P2PCdnNewCommonSlicePacket : Message<P2PCdnNewCommonSlicePacket> {
    static constexpr u32 kUri = makeUri(2010, ServerType::kCdnProxy);

    // Values of m_srcType.
    static constexpr u8 kSignalFrame = 0;
    static constexpr u8 kMixVolumes = 2;

    u8 m_srcType = 0;
    u16 m_packedWord = 0;
    u16 m_packetCount = 0;
    u32 m_frameId = 0;
    u16 m_word = 0;
    std::string m_payload;
    std::map<u8, u32> m_extMap;

    static void fields(auto& io, auto& self) {
        io(self.m_srcType, self.m_packedWord, self.m_packetCount, self.m_frameId, self.m_word,
           self.m_payload, self.m_extMap);
    }
};

/// The uri of a control slice, whose body is a PSignalStringMsg.
inline constexpr u32 kP2pSliceControlDataUri = makeUri(4002, ServerType::kCdnProxy);

}  // namespace VXMediaTrans
