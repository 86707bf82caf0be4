#include "audio/uplink/audio_multi_frame_packet.h"

#include "foundation/byte_io.h"
#include "protocol/messages/voice.h"

namespace VXMediaTrans {

bool AudioMultiFramePacket::serializeFrames(std::string& bytes) const {
    size_t total = m_frames.size();
    for (const HostBuffer& frame : m_frames) {
        total += frame.size();
    }
    if (total > kMaxFrameBytes) {
        return false;
    }
    bytes.clear();
    bytes.reserve(total);
    ByteWriter writer(bytes);
    u8 index = 0;
    for (const HostBuffer& frame : m_frames) {
        writer.writeU8(index++).writeBytes(frame.bytes());
    }
    return true;
}

bool AudioMultiFramePacket::toPayload(bool withKeyByte, std::string& payload) const {
    AudioStreamPayload audio;
    if (!serializeFrames(audio.m_data)) {
        return false;
    }
    audio.m_captime = m_captureStamp;
    audio.m_ssrc = m_ssrc;
    audio.m_frameCount = static_cast<u8>(frameCount());
    audio.m_codec = static_cast<u16>(m_codecId);
    audio.m_frameId = m_frameIndex;
    audio.m_trailer = m_hasKeyFrame ? 1 : 0;
    audio.m_writesTrailer = withKeyByte;
    payload = packToString(audio);
    return true;
}

void AudioMultiFramePacket::reset() {
    m_frames.clear();
    *this = {.m_frames = std::move(m_frames)};
}

}  // namespace VXMediaTrans
