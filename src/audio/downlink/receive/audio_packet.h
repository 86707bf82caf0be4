#pragma once

#include <span>
#include <string>

#include "foundation/aac.h"
#include "foundation/host_buffer.h"
#include "foundation/object_pool.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice.h"

namespace VXMediaTrans {

/// The network codec codes that the transport has to tell apart.
namespace AudioCodec {
inline constexpr u32 kDefault = 1;
inline constexpr u32 kAac44100Stereo = 35;
inline constexpr u32 kAacAdts = 37;
inline constexpr u32 kAac48000Mono = 100;
inline constexpr u32 kAac48000Stereo = 101;
inline constexpr u32 kAac44100Mono = 102;
inline constexpr u32 kAac32000Mono = 103;
inline constexpr u32 kAac32000Stereo = 104;
inline constexpr u32 kAac24000Mono = 105;
inline constexpr u32 kAac24000Stereo = 106;
inline constexpr u32 kFlac = 120;
inline constexpr u32 kOgg = 121;

/// AAC whose code names its rate and channels.
constexpr bool isPlainAac(u32 codec) {
    return codec == kAac44100Stereo || (codec >= kAac48000Mono && codec <= kAac24000Stereo);
}

/// The code of a stream that an AudioSpecificConfig describes: FLAC, AAC LC at a rate and channel
/// count that has a code of its own, else the default, whose frames describe themselves in ADTS.
u32 codecOf(const AacConfig& config);
}  // namespace AudioCodec

/// All of an audio packet but its payload.
struct AudioPacketHeader {
    u32 m_uri = 0;  ///< Of the message that it came in.
    u64 m_uid = 0;
    u64 m_sid = 0;
    u64 m_streamId = 0;  ///< 0 for the voice messages, which name none.
    u32 m_seq = 0;       ///< Steps by 2.
    u64 m_sliceSeq = 0;
    u32 m_captime = 0;
    u32 m_frameId = 0;
    u32 m_frames = 0;
    u32 m_fastFirst = 0;
    u32 m_fastLast = 0;
    u32 m_stampC = 0;  ///< With m_seq, names the resend request that it answers.
    u32 m_codec = 0;
    u32 m_frameFormat = 0;  ///< For stream data, the stream type.
    u32 m_channels = 0;     ///< Known for FLV payloads alone, like the rate.
    u32 m_sampleRate = 0;
    u8 m_ssrc = 0;
    bool m_trailer = true;  ///< It holds speech.
    bool m_bFast = false;
    bool m_fromPeer = false;
    bool m_bRecover = false;
    bool m_bResent = false;
};

/// One received audio packet, whatever form it came in. Pooled.
struct AudioPacket : AudioPacketHeader {
    /// Each fills a new packet from one kind of message; false when the message is unsound.
    bool copyVoice(const PVoice& message);
    bool copyBroadcastVoice2(const PBroadcastVoice2& message);
    bool copyMBroadcastVoice(const PMBroadcastVoice& message);
    bool copyQualityVoice(const PQualityVoice& message);
    bool copyQualityVoiceRes(const PQualityVoiceRes& message);
    bool copyVoiceDataRelaible(const PQVSVoice& message);
    bool copyMChatVoice(const PMChatVoice& message);
    bool copyMFastVoice(const PMFastVoice& message);
    bool copyVoicePStreamData3(const PStreamData3& message);
    /// With `verify`, these also hold the message to its checksum, if it has one.
    bool copyQualityVoiceEx(const PQualityVoiceEx& message, bool verify);
    bool copyQualityVoiceExRes(const PQualityVoiceExRes& message, bool verify);
    bool copyFastAccessVoice(const PFastAccessVoice& message, bool verify);
    bool copyFastAccessVoice2(const PFastAccessVoice2& message, bool verify);

    /// A pooled twin with a payload of its own.
    PoolPtr<AudioPacket> clone() const;
    void reset() { *this = {}; }

    /// The values of m_frameFormat whose payload is a run of frames, and an FLV tag.
    static bool isVoiceFormat(u32 format);
    static bool isFlvFormat(u32 format);

    HostBuffer m_data;
};

/// The checksum that the proxies put on voice messages.
u32 voiceChecksum(const PVoice& message);

}  // namespace VXMediaTrans
