#include "audio/downlink/receive/audio_packet.h"

#include <algorithm>

#include "audio/downlink/receive/flv_audio_tag.h"
#include "foundation/byte_io.h"
#include "foundation/counters.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kPlainHeaderSize = 6;
constexpr u32 kMinVoicePayloadSize = 10;

/// The function's name as the log gives it.
std::string qualified(const char* operation) {
    return std::string("VXMediaTrans::AudioPacket::") + operation;
}

bool hasSize(const std::string& payload, u32 minSize, u32 logLevel, const char* operation) {
    if (payload.size() < minSize) {
        logMessage(logLevel, "%s %s size is invalid %u", LogTag::kAudioRecv,
                   qualified(operation).c_str(), static_cast<u32>(payload.size()));
    }
    return payload.size() >= minSize;
}

bool setData(AudioPacket& packet, std::span<const u8> bytes) {
    packet.m_data = HostBuffer::copyOf(bytes);
    return packet.m_data.size() == bytes.size();
}

template <class Voice>
void copyHeader(AudioPacket& packet, const Voice& message) {
    packet.m_uri = Voice::kUri;
    packet.m_uid = message.m_from;
    packet.m_sid = message.m_sid;
    packet.m_seq = message.m_seqnum;
    packet.m_captime = message.m_captime;
}

template <class Voice>
bool copyPlain(AudioPacket& packet, const Voice& message, const char* operation) {
    if (!hasSize(message.m_payload, kPlainHeaderSize, kLogError, operation)) {
        return false;
    }
    ByteReader reader(message.m_payload);
    reader.skip(sizeof(u16));
    packet.m_codec = reader.readLe<u16>();
    const u32 length = reader.readLe<u16>();
    if (length != reader.remaining()) {
        logMessage(kLogError, "%s %s size is invalid %u %u", LogTag::kAudioRecv,
                   qualified(operation).c_str(), length,
                   static_cast<u32>(message.m_payload.size()));
        return false;
    }
    copyHeader(packet, message);
    packet.m_frameId = packet.m_seq / 2;
    packet.m_frames = 1;
    return setData(packet, reader.rest());
}

/// Leaves the payload's own capture time in the packet.
bool copyVoicePayload(AudioPacket& packet, const std::string& bytes) {
    AudioStreamPayload payload;
    Unpack unpack(bytes);
    payload.unmarshal(unpack);
    packet.m_captime = payload.m_captime;
    packet.m_frameId = payload.m_frameId;
    packet.m_ssrc = payload.m_ssrc;
    packet.m_codec = payload.m_codec;
    packet.m_frames = payload.m_frameCount;
    packet.m_frameFormat = payload.m_frameFormat;
    packet.m_trailer = (payload.m_trailer & 1) != 0;
    return !unpack.hasError() && setData(packet, asBytes(payload.m_data));
}

template <class Voice>
bool copyFramed(AudioPacket& packet, const Voice& message, u32 logLevel, const char* operation) {
    if (!hasSize(message.m_payload, kMinVoicePayloadSize, logLevel, operation) ||
        !copyVoicePayload(packet, message.m_payload)) {
        return false;
    }
    copyHeader(packet, message);
    return true;
}

template <class Voice>
bool copyChecked(AudioPacket& packet, const Voice& message, bool verify, const char* operation) {
    if (verify && message.m_checksum != 0 && message.m_checksum != voiceChecksum(message)) {
        logMessage(kLogError,
                   "%s %s invalid packet since mismatch checksum. "
                   "(from:%u sid:%llu chatsize:%u seqnum:%u captime:%u)",
                   LogTag::kAudioRecv, qualified(operation).c_str(), message.m_from,
                   u64{message.m_sid}, static_cast<u32>(message.m_payload.size()), message.m_seqnum,
                   message.m_captime);
        return false;
    }
    return copyFramed(packet, message, kLogError, operation);
}

/// The payload may start with four bytes and a configuration, and holds the frame as a tag.
bool copyFlvPayload(AudioPacket& packet, const PStreamData3& message) {
    constexpr size_t kConfigOffset = 6;
    constexpr u8 kAacSound = 0xAF;
    static constinit EveryNth s_configLogs(500);

    const std::span<const u8> bytes = asBytes(message.m_payload);
    packet.m_codec = AudioCodec::kDefault;
    if (bytes[kConfigOffset - 2] == kAacSound && bytes[kConfigOffset - 1] == 0) {
        const AacConfig config =
            parseAudioSpecificConfig(bytes, kConfigOffset, LogTag::kAudioRecv, s_configLogs);
        packet.m_codec = AudioCodec::codecOf(config);
        packet.m_sampleRate = config.m_sampleRate;
        packet.m_channels = config.m_channels;
    }
    if (const auto tag = findRawAacTag(bytes)) {
        packet.m_captime = readFlvTagTimestamp(bytes, *tag);
    }
    packet.m_frameId = message.m_frameId;
    packet.m_frames = message.m_packetCount;
    return setData(packet, bytes);
}

u32 addChecksumRun(u32 sum, std::span<const u8> run) {
    ByteReader reader(run);
    while (reader.remaining() >= sizeof(u16)) {
        sum += reader.readLe<u16>();
    }
    sum += reader.readU8();
    sum = (sum >> 16) + (sum & 0xffff);
    return ~(sum + (sum >> 16));
}

}  // namespace

u32 AudioCodec::codecOf(const AacConfig& config) {
    constexpr u32 kObjectTypeAacLc = 2;
    constexpr u32 kObjectTypeFlac = 11;
    constexpr struct {
        u32 m_sampleRate;
        u32 m_channels;
        u32 m_codec;
    } kAacCodecs[] = {
        {44100, 2, kAac44100Stereo}, {44100, 1, kAac44100Mono},   {48000, 2, kAac48000Stereo},
        {48000, 1, kAac48000Mono},   {32000, 2, kAac32000Stereo}, {32000, 1, kAac32000Mono},
        {24000, 2, kAac24000Stereo}, {24000, 1, kAac24000Mono},
    };

    if (config.m_objectType == kObjectTypeFlac) {
        return kFlac;
    }
    for (const auto& row : kAacCodecs) {
        if (config.m_objectType == kObjectTypeAacLc && row.m_sampleRate == config.m_sampleRate &&
            row.m_channels == config.m_channels) {
            return row.m_codec;
        }
    }
    return kDefault;
}

u32 voiceChecksum(const PVoice& message) {
    u32 sum = 0;
    for (const u32 field : {message.m_seqnum, message.m_captime, message.m_from, message.m_sid}) {
        std::string run;
        ByteWriter(run).writeLe<u32>(field);
        sum = addChecksumRun(sum, asBytes(run));
    }
    return addChecksumRun(sum, asBytes(message.m_payload));
}

bool AudioPacket::isVoiceFormat(u32 format) {
    constexpr u32 kFormats[] = {32, 33, 40, 41};
    return std::ranges::count(kFormats, format) != 0;
}

bool AudioPacket::isFlvFormat(u32 format) {
    constexpr u32 kFormats[] = {34, 35, 36, 37, 46, 47};
    return std::ranges::count(kFormats, format) != 0;
}

bool AudioPacket::copyVoice(const PVoice& message) {
    return copyPlain(*this, message, __func__);
}

bool AudioPacket::copyBroadcastVoice2(const PBroadcastVoice2& message) {
    return copyPlain(*this, message, __func__);
}

bool AudioPacket::copyMBroadcastVoice(const PMBroadcastVoice& message) {
    return copyPlain(*this, message, __func__);
}

bool AudioPacket::copyQualityVoice(const PQualityVoice& message) {
    return copyPlain(*this, message, __func__);
}

bool AudioPacket::copyQualityVoiceRes(const PQualityVoiceRes& message) {
    return copyPlain(*this, message, __func__);
}

bool AudioPacket::copyVoiceDataRelaible(const PQVSVoice& message) {
    m_bFast = message.m_isFastAccess;
    return copyFramed(*this, message, kLogInfo, __func__);
}

bool AudioPacket::copyMChatVoice(const PMChatVoice& message) {
    return copyFramed(*this, message, kLogInfo, __func__);
}

bool AudioPacket::copyMFastVoice(const PMFastVoice& message) {
    m_bFast = true;
    m_fastFirst = message.m_fastFirst;
    m_fastLast = message.m_fastLast;
    return copyFramed(*this, message, kLogError, __func__);
}

bool AudioPacket::copyQualityVoiceEx(const PQualityVoiceEx& message, bool verify) {
    return copyChecked(*this, message, verify, __func__);
}

bool AudioPacket::copyQualityVoiceExRes(const PQualityVoiceExRes& message, bool verify) {
    return copyChecked(*this, message, verify, __func__);
}

bool AudioPacket::copyFastAccessVoice(const PFastAccessVoice& message, bool verify) {
    m_bFast = true;
    return copyChecked(*this, message, verify, __func__);
}

bool AudioPacket::copyFastAccessVoice2(const PFastAccessVoice2& message, bool verify) {
    m_bFast = true;
    m_fastFirst = message.m_fastFirst;
    m_fastLast = message.m_fastLast;
    return copyChecked(*this, message, verify, __func__);
}

bool AudioPacket::copyVoicePStreamData3(const PStreamData3& message) {
    if (!hasSize(message.m_payload, kMinVoicePayloadSize, kLogInfo, __func__)) {
        return false;
    }
    const StreamGroupId& group = message.m_streamGroupId;
    bool copied = false;
    if (isVoiceFormat(group.m_streamType)) {
        copied = copyVoicePayload(*this, message.m_payload);
    } else if (isFlvFormat(group.m_streamType)) {
        copied = copyFlvPayload(*this, message);
    } else {
        logMessage(kLogInfo,
                   "%s invalid audio streamType uid:%llu, appid:%u, streamType:%u, codecType:%u, "
                   "sid:%llu, startTs:%u, serverGenSeq:%u",
                   LogTag::kAudioRecv, message.m_uid, group.m_appId, group.m_streamType,
                   group.m_codecType, group.m_sid, group.m_startTs, group.m_serverGenSeq);
    }
    m_uri = PStreamData3::kUri;
    m_uid = message.m_uid;
    m_sid = group.m_sid;
    m_streamId = message.m_streamId;
    m_seq = message.m_seq;
    m_stampC = message.m_stamp;
    m_frameFormat = group.m_streamType;
    m_bFast = message.isFastAccess();
    m_bResent = message.m_isResend;
    return copied;
}

PoolPtr<AudioPacket> AudioPacket::clone() const {
    PoolPtr<AudioPacket> twin = ObjectPool<AudioPacket>::acquire();
    static_cast<AudioPacketHeader&>(*twin) = *this;
    twin->m_data = HostBuffer::copyOf(m_data.bytes());
    return twin;
}

}  // namespace VXMediaTrans
