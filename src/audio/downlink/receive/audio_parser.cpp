/*
 * Turns one received packet into frames that can be decoded. Parse chooses by uri among three
 * ways: a CDN slice or a simple voice message becomes a single frame, while the other messages are
 * split according to their frame format. Splitting yields views into the payload, which are then
 * copied into host buffers, given an ADTS header where AAC lacks one, and released into the
 * frames. The split has to come before the copying, because an ADTS header found in the payload
 * changes the codec that all later steps use. The host is asked whether it handles a codec, how
 * long a voice frame is and, for most codecs, how long it lasts.
 */
#include "audio/downlink/receive/audio_parser.h"

#include <algorithm>

#include "audio/downlink/receive/audio_dump.h"
#include "audio/downlink/receive/audio_packet.h"
#include "audio/downlink/receive/flv_audio_tag.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/vx_user_info.h"
#include "foundation/aac.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/string_builder.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans::AudioParser {
namespace {

using Bytes = std::span<const u8>;

constexpr u32 kIgnoredUri = 2;
constexpr u32 kLengthPrefixSize = 2;
// Fills the upper six bits of the two-byte prefix, which leaves the lower ten for the length.
constexpr u32 kLengthPrefixMark = 0xFC00;
// The offset is the low half of the byte, so a frame's id lies 0 to 15 above the packet's.
constexpr u32 kFrameIdOffsetMask = 0x0F;
constexpr u32 kUnsupportedLogPeriod = 200;
// An AAC frame holds 1024 samples, and 1024 / 44100 Hz is 23.2 ms, kept here in whole
// milliseconds.
constexpr u32 kVoiceAacFrameMs = 23;
constexpr u32 kFlvFrameMs = 40;
constexpr AacConfig kVoiceAac{.m_sampleRate = 44100, .m_channels = 2};
constexpr AacConfig kFallbackFlvAac{.m_sampleRate = 22050, .m_channels = 1};

// A view, not a copy: the bytes belong to the packet or to the splitter's edited payload and are
// valid only while that buffer stays as it is.
struct SubFrame {
    u32 m_frameId;
    Bytes m_bytes;
};

/// Whether the bytes are exactly one ADTS frame in the format of the voice payloads, as far as its
/// first three bytes tell: the channel count ends in the fourth, so a mono frame passes too.
bool isVoiceAdtsFrame(Bytes bytes) {
    // The length is read from the fourth to the sixth byte, so anything shorter than a header must
    // be turned away first.
    if (bytes.size() < kAdtsHeaderSize) {
        return false;
    }
    // The raw size of 0 does not matter, since the length field begins in the fourth byte and only
    // the first three are compared.
    const auto header = makeAdtsHeader(kVoiceAac.m_sampleRate, kVoiceAac.m_channels, 0);
    // The 13-bit ADTS length, header included, is spread over three bytes: two bits, eight bits
    // and three bits. With 0, 25 and 5 in them it is 25 * 8 + 5 = 205.
    const size_t frameLength = (bytes[3] & 3u) << 11 | bytes[4] << 3 | bytes[5] >> 5;
    return std::ranges::equal(bytes.first(3), Bytes(header).first(3)) &&
           frameLength == bytes.size();
}

/// Whether the bytes are such a frame with the voice payloads' two channels, whose header may give
/// way to a new one. A mono frame keeps its own, or it would be headed anew as stereo.
bool isStereoVoiceAdtsFrame(Bytes bytes) {
    // The top two bits of the fourth byte are the low bits of the channel configuration: 0x80 for
    // stereo, 0x40 for mono.
    constexpr u8 kChannelBits = 0xC0;
    const auto header = makeAdtsHeader(kVoiceAac.m_sampleRate, kVoiceAac.m_channels, 0);
    return isVoiceAdtsFrame(bytes) && (bytes[3] & kChannelBits) == (header[3] & kChannelBits);
}

HostBuffer withAdtsHeader(Bytes raw, const AacConfig& config) {
    // The buffer may come back empty when allocation fails. It is then returned as it is, and
    // parseByFormat skips the frame.
    HostBuffer frame = HostBuffer::allocate(static_cast<u32>(kAdtsHeaderSize + raw.size()));
    if (frame) {
        std::ranges::copy(makeAdtsHeader(config.m_sampleRate, config.m_channels, raw.size()),
                          frame.data());
        // Copies on pointers, which become memmove; the whole frame passes here.
        std::copy_n(raw.data(), raw.size(), frame.data() + kAdtsHeaderSize);
    }
    return frame;
}

u32 durationOf(u32 codec, const HostBuffer& data) {
    return host::callback().getFrameDurationByNetCodec(static_cast<i32>(codec), data.data(),
                                                       data.size());
}

/// Splits one packet.
class Splitter {
public:
    Splitter(const AudioPacket& packet, u32 recvStamp)
        : m_packet(packet), m_recvStamp(recvStamp), m_codec(packet.m_codec) {}

    std::vector<AVFrame> parseSliceFrame() const;
    std::vector<AVFrame> parseSingleFrame(u32 frameId) const;
    // Not const like the other two, because splitting a voice payload fills m_edited and may
    // change m_codec.
    std::vector<AVFrame> parseByFormat();

private:
    bool hasProcessor() const;
    bool isSupported(const char* operation) const;
    std::string describePacket() const;
    std::vector<SubFrame> splitVoicePayload();
    std::vector<SubFrame> splitFlvPayload() const;
    bool isVoiceAac() const;
    HostBuffer voiceFrameData(Bytes bytes) const;
    HostBuffer flvFrameData(Bytes bytes) const;
    AVFrame makeFrame(u32 frameId, HostBuffer data, u32 durationMs) const;

    // Held by reference, so the packet must outlive the splitter; Parse keeps the splitter on its
    // own stack for that one call.
    const AudioPacket& m_packet;
    const u32 m_recvStamp;
    u32 m_codec;               ///< An ADTS header in the payload overrules the packet's.
    std::vector<u8> m_edited;  ///< The voice payload, into which the sub-frames point.
};

bool Splitter::hasProcessor() const {
    const bool accepted = host::callback().checkAudioProcessorByNetCodec(static_cast<i32>(m_codec));
    if (!accepted) {
        logMessage(kLogInfo, "%s Error!checkAudioProcessorByNetCodec failed codecType %u",
                   LogTag::kAudioRecv, m_codec);
    }
    return accepted;
}

bool Splitter::isSupported(const char* operation) const {
    const bool supported = host::callback().isSupportNetCodec(static_cast<i32>(m_codec));
    // Limits the log to packets whose sequence is a multiple of 200: 400 is logged, 401 is not.
    // The answer itself does not depend on this.
    if (!supported && m_packet.m_seq % kUnsupportedLogPeriod == 0) {
        logMessage(kLogInfo, "AudioParser %s isSupportNetCodec failed, codec:%u,seq:%u", operation,
                   m_codec, m_packet.m_seq);
    }
    return supported;
}

std::string Splitter::describePacket() const {
    return StringBuilder()
        .appendFormat(
            "(uri:0x%08X uid:%llu sid:%llu seqnum:%u captime:%u frameidx:%u nums:%u len:%u "
            "codec:%u)",
            m_packet.m_uri, m_packet.m_uid, m_packet.m_sid, m_packet.m_seq, m_packet.m_captime,
            m_packet.m_frameId, m_packet.m_frames, m_packet.m_data.size(), m_codec)
        .c_str();
}

std::vector<AVFrame> Splitter::parseSliceFrame() const {
    const bool traces = audioRecv::tracesSlices();
    if (traces) {
        logMessage(kLogInfo, "%s PCDNP2PStreamData2, codecType %u", LogTag::kP2pCdn, m_codec);
    }
    std::vector<AVFrame> frames = parseSingleFrame(m_packet.m_frameId);
    for (AVFrame& frame : frames) {
        // The one frame spans a single slice, so its first and last slice sequence are the same.
        frame.m_beginSliceSeq = frame.m_endSliceSeq = m_packet.m_sliceSeq;
        if (traces) {
            logMessage(
                kLogInfo,
                "%s Generate audio AVFrame Id %u Seq %llu codec %u bFA %u dts %u dur %u recv %u",
                LogTag::kP2pCdn, frame.m_idx, m_packet.m_sliceSeq, m_codec, frame.m_bFastAccess,
                frame.m_capStamp, frame.m_duration, m_recvStamp);
        }
    }
    return frames;
}

std::vector<AVFrame> Splitter::parseSingleFrame(u32 frameId) const {
    // Three failures end in the same place: no processor for the codec or a failed copy leaves the
    // buffer empty, which gives a duration of 0, as does a host that cannot tell the duration. The
    // payload is copied whole, with no header added.
    HostBuffer data = hasProcessor() ? HostBuffer::copyOf(m_packet.m_data.bytes()) : HostBuffer();
    const u32 durationMs = data ? durationOf(m_codec, data) : 0;
    if (durationMs == 0) {
        return {};
    }
    return {makeFrame(frameId, std::move(data), durationMs)};
}

std::vector<AVFrame> Splitter::parseByFormat() {
    if (!hasProcessor()) {
        return {};
    }
    const bool isFlv = AudioPacket::isFlvFormat(m_packet.m_frameFormat);
    // Must run before flvFrameData, voiceFrameData and makeFrame, which all depend on m_codec as
    // the split leaves it.
    const std::vector<SubFrame> parts = isFlv ? splitFlvPayload() : splitVoicePayload();
    if (parts.empty()) {
        logMessage(kLogError, "AudioParser Parse failed to parse audio packet to frames.");
    }

    std::vector<AVFrame> frames;
    // Runs along with the frames of the packet. For a capture time of 1000 and three AAC frames
    // the stamps are 1000, 1023 and 1046; in low latency mode all three keep 1000.
    u32 capStamp = m_packet.m_captime;
    for (const SubFrame& part : parts) {
        HostBuffer data = isFlv ? flvFrameData(part.m_bytes) : voiceFrameData(part.m_bytes);
        if (!data) {
            continue;
        }
        // FLV frames keep this fixed duration. For voice it is replaced below, by the AAC constant
        // or by what the host says.
        u32 durationMs = kFlvFrameMs;
        if (isFlv) {
            AudioDump::write(m_packet.m_uid, m_packet.m_frameFormat, data.bytes());
        } else {
            durationMs = isVoiceAac() ? kVoiceAacFrameMs : durationOf(m_codec, data);
        }
        // The buffer still belongs to the local variable at this point, so skipping the frame
        // frees its data.
        if (durationMs == 0) {
            logMessage(kLogInfo,
                       "AudioParser Parse failed to get getFrameDurationByNetCodec codec:%u",
                       m_codec);
            continue;
        }
        // The reference is good only until the next emplace_back, which may move the vector's
        // contents. The lines after it replace the media type and capture time that makeFrame has
        // set.
        AVFrame& frame =
            frames.emplace_back(makeFrame(part.m_frameId, std::move(data), durationMs));
        frame.m_mediaType = isFlv ? AVFrame::kFlvAudio : AVFrame::kAudio;
        frame.m_capStamp = capStamp;
        if (!VXUserInfo::instance()->isLowLatency()) {
            capStamp += durationMs;
        }
    }
    return frames;
}

// Each frame is one byte with its id's offset, then the frame, whose length only the host can tell.
std::vector<SubFrame> Splitter::splitVoicePayload() {
    constexpr char kName[] = "ParseFramesFromChatQualityExPayload";
    if (!AudioPacket::isVoiceFormat(m_packet.m_frameFormat) || !isSupported(kName)) {
        return {};
    }
    // A private copy is needed because a length prefix may be written over an ADTS header below,
    // and the packet is const. The vector must not change size after this, as the returned views
    // point into it.
    m_edited.assign(m_packet.m_data.bytes().begin(), m_packet.m_data.bytes().end());
    std::span<u8> rest = m_edited;
    std::vector<SubFrame> parts;
    const u32 count = m_packet.m_frames;
    for (u32 index = 0; index < count; ++index) {
        // Each frame needs its id byte and at least one byte of data. Here and at the checks
        // below, a failure also gives up the frames already cut, so a payload is split completely
        // or not at all.
        if (rest.size() < 2) {
            logMessage(kLogError, "AudioParser %s failed since invalid length.(%u/%u length:%zu)%s",
                       kName, index, count, rest.size(), describePacket().c_str());
            return {};
        }
        // With a packet frame id of 100, a leading byte of 0x23 gives 103; the upper four bits are
        // ignored.
        const u32 frameId = m_packet.m_frameId + (rest[0] & kFrameIdOffsetMask);
        rest = rest.subspan(1);
        // The test wants the ADTS length to match everything that is left, so it can only succeed
        // on the last frame of the payload.
        if (isStereoVoiceAdtsFrame(rest)) {
            // The host measures length-prefixed frames, so the header's tail becomes a prefix.
            m_codec = AudioCodec::kAacAdts;
            // Stops two bytes short of the raw data, which leaves exactly the room for the prefix.
            rest = rest.subspan(kAdtsHeaderSize - kLengthPrefixSize);
            // For 200 bytes of raw data the prefix is 0xC8 | 0xFC00 = 0xFCC8, stored low byte
            // first as C8 FC.
            const size_t prefix = (rest.size() - kLengthPrefixSize) | kLengthPrefixMark;
            rest[0] = static_cast<u8>(prefix);
            rest[1] = static_cast<u8>(prefix >> 8);
        }
        // Goes in as the number of bytes available and comes back as the length of the next frame.
        auto length = static_cast<u32>(rest.size());
        if (!host::callback().parseAudioFrameLength(static_cast<i32>(m_codec), rest.data(),
                                                    length) ||
            length == 0) {
            logMessage(kLogError,
                       "AudioParser %s Failed to parse frame data len.(%u/%u inlen:%u)%s", kName,
                       index, count, length, describePacket().c_str());
            return {};
        }
        // The length comes from the host's reading of received data. Taking more than is left
        // would make first() and subspan() run past the payload.
        if (length > rest.size()) {
            logMessage(kLogError,
                       "AudioParser %s Invalid frame data len parsed.(%u/%u inlen:%u len:%zu)%s",
                       kName, index, count, length, rest.size() + 1, describePacket().c_str());
            return {};
        }
        // The view still includes a length prefix where the codec has one; voiceFrameData removes
        // it.
        parts.push_back({frameId, rest.first(length)});
        rest = rest.subspan(length);
    }
    return parts;
}

std::vector<SubFrame> Splitter::splitFlvPayload() const {
    if (!isSupported("ParseFramesFromFlvPayload")) {
        return {};
    }
    const Bytes payload = m_packet.m_data.bytes();
    const auto tag = findRawAacTag(payload);
    // When a raw AAC tag is found, the audio begins behind that tag's header; otherwise it begins
    // at the first byte of the payload.
    const size_t start = tag ? *tag + kFlvAudioHeaderSize : 0;
    // Keeps the subtraction below from wrapping around and the start from lying beyond the end.
    // The trailer is cut off whether or not a tag was found.
    if (start + flv::kTagTrailerSize > payload.size()) {
        logMessage(kLogError, "AudioParser failed since invalid length.(0/%u length:%zu)%s",
                   m_packet.m_frames, payload.size(), describePacket().c_str());
        return {};
    }
    return {
        {m_packet.m_frameId, payload.first(payload.size() - flv::kTagTrailerSize).subspan(start)}};
}

bool Splitter::isVoiceAac() const {
    return m_codec == AudioCodec::kAacAdts || m_codec == AudioCodec::kAac44100Stereo;
}

HostBuffer Splitter::voiceFrameData(Bytes bytes) const {
    // The codecs other than AAC and Ogg are passed on exactly as they were cut from the payload.
    if (!isVoiceAac() && m_codec != AudioCodec::kOgg) {
        return HostBuffer::copyOf(bytes);
    }
    if (bytes.size() < kLengthPrefixSize) {
        return {};
    }
    const Bytes frame = bytes.subspan(kLengthPrefixSize);
    // Raw AAC gets a stereo header at 44100 Hz, including a frame whose own header gave way to the
    // prefix. A frame that still has a matching header, such as a mono one, is copied without its
    // prefix only.
    return isVoiceAac() && !isVoiceAdtsFrame(frame) ? withAdtsHeader(frame, kVoiceAac)
                                                    : HostBuffer::copyOf(frame);
}

HostBuffer Splitter::flvFrameData(Bytes bytes) const {
    // The payload already carries ADTS headers, so another one in front would spoil it.
    if (m_codec == AudioCodec::kAacAdts) {
        return HostBuffer::copyOf(bytes);
    }
    const AacConfig own{.m_sampleRate = m_packet.m_sampleRate, .m_channels = m_packet.m_channels};
    // Only for plain AAC are the packet's own rate and channels used; any other codec gets a
    // header for 22050 Hz mono.
    return withAdtsHeader(bytes, AudioCodec::isPlainAac(m_codec) ? own : kFallbackFlvAac);
}

AVFrame Splitter::makeFrame(u32 frameId, HostBuffer data, u32 durationMs) const {
    AVFrame frame;
    frame.m_mediaType = AVFrame::kAudio;
    frame.m_codecType = static_cast<i32>(m_codec);
    frame.m_idx = frameId;
    frame.m_beginSeq = frame.m_endSeq = m_packet.m_seq;
    frame.m_capStamp = m_packet.m_captime;
    frame.m_recvStamp = m_recvStamp;
    frame.m_duration = durationMs;
    frame.m_ssrc = m_packet.m_ssrc;
    frame.m_bFastAccess = m_packet.m_bFast;
    frame.m_bVoiceActive = m_packet.m_trailer;
    // The two flags are independent: a frame rebuilt by FEC from a resent block carries both.
    frame.m_origin = (m_packet.m_bRecover ? AVFrame::kRecoveredByFec : 0) |
                     (m_packet.m_bResent ? AVFrame::kResent : 0);
    // The size must be read before release() gives the data away. From then on the frame owns it,
    // and whoever ends up with the frame has to release it.
    frame.m_dataLen = data.size();
    frame.m_data = data.release();
    return frame;
}

}  // namespace

std::vector<AVFrame> Parse(const AudioPacket& packet, u32 recvStamp) {
    Splitter splitter(packet, recvStamp);
    switch (packet.m_uri) {
        case P2PCdnStreamDataPacket::kUri:
            return splitter.parseSliceFrame();
        case PVoice::kUri:
        case PQualityVoiceRes::kUri:
        case PBroadcastVoice2::kUri:
        case PMBroadcastVoice::kUri:
            // The frame id is half the sequence, so sequences that advance by two give consecutive
            // ids: 100 and 102 become 50 and 51.
            return splitter.parseSingleFrame(packet.m_seq / 2);
        case PStreamData3::kUri:
        case PQualityVoiceEx::kUri:
        case PQualityVoiceExRes::kUri:
        case PFastAccessVoice::kUri:
        case PFastAccessVoice2::kUri:
        case PMChatVoice::kUri:
        case PMFastVoice::kUri:
        case PQVSVoice::kUri:
            return splitter.parseByFormat();
        case kIgnoredUri:
            logMessage(kLogInfo,
                       "AudioParser Parse uid =%llu ignored kPPackChatQualityVoiceExResUri",
                       packet.m_uid);
            return {};
        default:
            logMessage(kLogError,
                       "AudioParser Parse failed to parse audio packet since unknown uri.(0x%08X)",
                       packet.m_uri);
            return {};
    }
}

}  // namespace VXMediaTrans::AudioParser
