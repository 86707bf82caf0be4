/*
 * Cuts peer-to-peer CDN payloads into audio packets. A configuration tag at the front is taken off
 * first; what follows is records, made up of a length, a frame id and an FLV tag.
 * `splitAudioSlice` walks through many records and puts a header for the decoder before the audio
 * of each sound one, while `parseFlacFrame` treats the remainder as a single record and adds no
 * header. Spans here are views into the payload, which must stay alive during the call; packet
 * data is copied.
 */
#include "audio/downlink/receive/audio_slices.h"

#include "audio/downlink/receive/flv_audio_tag.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/vx_user_info.h"
#include "foundation/aac.h"
#include "foundation/byte_io.h"
#include "foundation/counters.h"
#include "foundation/log.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {
namespace {

using Bytes = std::span<const u8>;

constexpr u32 kTagOverhead = 15;  ///< A tag's header and trailer.
constexpr u32 kMaxConfigSize = 8192;
constexpr u32 kTagOffset = 8;
// 8 bytes before the tag plus 15 around its data: 23 bytes of a record are not tag data.
constexpr u32 kRecordOverhead = kTagOffset + kTagOverhead;
constexpr u32 kAudioOffset = kTagOffset + kFlvAudioHeaderSize;
constexpr u32 kMinRecordSize = kAudioOffset + flv::kTagTrailerSize;
// Fills the upper six bits of the prefix and leaves the lower ten for the length: 300 (0x012C)
// becomes 0xFD2C.
constexpr u16 kLengthPrefixMark = 0xFC00;

struct RecordHeader {
    explicit RecordHeader(Bytes record) {
        // The reads follow the byte layout, so their order matters: length, frame id, then the
        // tag's type byte at `kTagOffset`.
        ByteReader reader(record);
        m_length = reader.readLe<u32>();
        m_frameId = reader.readLe<u32>();
        m_isAudio = reader.readU8() == flv::kAudioTag;
    }

    u32 m_length;
    u32 m_frameId;
    bool m_isAudio;
};

/// Takes the configuration off the front. `name` is for the log.
std::optional<AacConfig> takeConfig(Bytes& bytes, const char* name) {
    static constinit EveryNth s_configLogs(500);
    // The configuration tag has no length and frame id before it, hence offset 0. Four bytes of
    // data give 4 + 15 = 19.
    const u32 size = readFlvTagDataSize(bytes, 0) + kTagOverhead;
    if (audioRecv::tracesSlices()) {
        logMessage(kLogInfo, "%s %s cfg size %u, should be 19, stream size %zu", LogTag::kP2pCdn,
                   name, size, bytes.size());
    }
    if (size > kMaxConfigSize || size > bytes.size()) {
        logMessage(kLogInfo, "%s Error! TOO BIG %s cfg size %u", LogTag::kP2pCdn, name, size);
        return std::nullopt;
    }
    const Bytes tag = bytes.first(size);
    // The caller's span now starts at the first record. After a size error it is left unchanged.
    bytes = bytes.subspan(size);
    return parseAudioSpecificConfig(tag, kFlvAudioHeaderSize, LogTag::kP2pCdn, s_configLogs);
}

Bytes codedAudio(Bytes record) {
    // Needs a record of at least `kMinRecordSize` bytes, or the unsigned subtraction wraps.
    // Callers check the size first.
    return record.subspan(kAudioOffset, record.size() - kMinRecordSize);
}

/// All but the payload.
PoolPtr<AudioPacket> makePacket(Bytes record, const P2PCdnStreamDataPacket& slice) {
    PoolPtr<AudioPacket> packet = ObjectPool<AudioPacket>::acquire();
    packet->m_uri = P2PCdnStreamDataPacket::kUri;
    packet->m_uid = slice.m_streamId;
    packet->m_streamId = slice.m_streamId;
    packet->m_sid = VXUserInfo::instance()->getTopSid();
    packet->m_sliceSeq = slice.m_sliceSeq;
    packet->m_codec = slice.m_word;
    packet->m_captime = readFlvTagTimestamp(record, kTagOffset);
    packet->m_frameId = RecordHeader(record).m_frameId;
    packet->m_frames = 1;
    packet->m_bFast = slice.m_isFastAccess;
    packet->m_fromPeer = true;
    return packet;
}

HostBuffer frameForDecoder(Bytes audio, u32 codec, const AacConfig& config) {
    std::vector<u8> frame;
    ByteWriter writer(frame);
    // Plain AAC gets a two-byte length prefix. Other codecs get an ADTS header, the only use of
    // the sample rate and channels from the configuration.
    if (AudioCodec::isPlainAac(codec)) {
        writer.writeLe<u16>(static_cast<u16>(audio.size() | kLengthPrefixMark));
    } else {
        writer.writeBytes(makeAdtsHeader(config.m_sampleRate, config.m_channels, audio.size()));
    }
    writer.writeBytes(audio);
    return HostBuffer::copyOf(frame);
}

bool isSound(Bytes record, const RecordHeader& header, u32 codec) {
    if (!header.m_isAudio) {
        logMessage(kLogInfo, "%s Error! FLV tag is not right. %u", LogTag::kP2pCdn, record[0]);
        return false;
    }
    const u32 dataSize = readFlvTagDataSize(record, kTagOffset);
    if (audioRecv::tracesSlices()) {
        logMessage(kLogInfo, "%s frameLen %u frameId %u dataLen %u codectype %u", LogTag::kP2pCdn,
                   header.m_length, header.m_frameId, dataSize, codec);
    }
    // Two lengths must agree: tag data of 100 bytes requires a record length of 123. The minimum
    // also protects the subtraction in `codedAudio`.
    if (header.m_length != dataSize + kRecordOverhead || header.m_length < kMinRecordSize) {
        logMessage(kLogInfo,
                   "%s error! FLV length is not right. frameLen %u flvLen %u codectype %u",
                   LogTag::kP2pCdn, header.m_length, dataSize, codec);
        return false;
    }
    return true;
}

}  // namespace

std::vector<PoolPtr<AudioPacket>> splitAudioSlice(const P2PCdnStreamDataPacket& slice) {
    std::vector<PoolPtr<AudioPacket>> packets;
    Bytes rest = asBytes(slice.m_payload);
    if (rest.size() <= kRecordOverhead) {
        logMessage(kLogInfo, "%s onVoicePCDNP2PStreamData2 Audio packet size is invalid %zu",
                   LogTag::kP2pCdn, rest.size());
        return packets;
    }
    const auto config = takeConfig(rest, "audio");
    // Without a configuration no record is read and the result is empty.
    while (config && rest.size() >= kRecordOverhead) {
        const RecordHeader header(rest);
        // The length is the only way to find the next record, so a bad one ends the walk; packets
        // cut before it are still returned. The lower bound also ensures progress, as a length of
        // 0 would loop forever.
        if (header.m_length < kRecordOverhead || header.m_length > rest.size()) {
            logMessage(kLogInfo,
                       "%s Error! streamData size is less than frame Len. frameLen %u frameId %u "
                       "streamData len %zu",
                       LogTag::kP2pCdn, header.m_length, header.m_frameId, rest.size());
            break;
        }
        const Bytes record = rest.first(header.m_length);
        // Moves on before the record is examined, so that `continue` skips just this one.
        rest = rest.subspan(header.m_length);
        if (!isSound(record, header, slice.m_word)) {
            continue;
        }
        HostBuffer data = frameForDecoder(codedAudio(record), slice.m_word, *config);
        if (!data) {
            continue;  // the host is out of memory: the frame is lost
        }
        packets.push_back(makePacket(record, slice));
        packets.back()->m_data = std::move(data);
    }
    return packets;
}

PoolPtr<AudioPacket> parseFlacFrame(Bytes frame, const P2PCdnStreamDataPacket& last) {
    // Only the success of the parse counts here; the configuration's values are not used. `frame`
    // is a by-value span, so advancing it does not affect the caller.
    if (!takeConfig(frame, "flac audio")) {
        return nullptr;
    }
    const RecordHeader header(frame);
    // Compares with the larger of the two, since a small stated length alone would let a frame too
    // short for `codedAudio` through.
    if (frame.size() < std::max(header.m_length, kMinRecordSize)) {
        logMessage(kLogInfo,
                   "%s Error! Flac streamData size is less than frame Len. frameLen %u frameId %u "
                   "streamData len %zu",
                   LogTag::kP2pCdn, header.m_length, header.m_frameId, frame.size());
        return nullptr;
    }
    if (!header.m_isAudio) {
        logMessage(kLogInfo, "%s Error!Flac-Mode FLV tag is not right. %u", LogTag::kP2pCdn,
                   frame[0]);
        return nullptr;
    }
    PoolPtr<AudioPacket> packet = makePacket(frame, last);
    if (audioRecv::tracesSlices()) {
        logMessage(kLogInfo, "%s Flac-Mode frameLen %u frameId %u dataLen %zu,dts %u codectype %u",
                   LogTag::kP2pCdn, header.m_length, header.m_frameId, codedAudio(frame).size(),
                   packet->m_captime, packet->m_codec);
    }
    // Audio is copied as it stands, and only for this codec; for another the packet is returned
    // with `m_data` not set here.
    if (packet->m_codec == AudioCodec::kFlac) {
        packet->m_data = HostBuffer::copyOf(codedAudio(frame));
        if (!packet->m_data) {
            return nullptr;  // the host is out of memory
        }
    }
    return packet;
}

}  // namespace VXMediaTrans
