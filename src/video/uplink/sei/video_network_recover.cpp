/*
 * Announcements are counted on the publishing side, and each outgoing frame then gets a text with
 * one marker per announcement until eleven frames have taken it. The text travels as an SEI unit
 * that is spliced into the frame's FLV tag, whose size fields are written anew. On the viewing
 * side the SEI texts of a frame are searched for the marker, and a hit silences the search for two
 * seconds, so that the repeats count as one.
 */
#include "video/uplink/sei/video_network_recover.h"

#include <algorithm>

#include "foundation/byte_io.h"
#include "foundation/flv.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr std::string_view kMarkerPrefix = "VXMEDIASDK:";
constexpr std::string_view kMarker = "NetRecover:";
constexpr u32 kFramesPerMarker = 11;
constexpr u32 kDetectPauseMs = 2000;

constexpr std::size_t kTypeAndSizeBytes = 4;
constexpr std::size_t kVideoHeaderBytes = 5;

std::string makeNalUnit(SeiCodec::Codec codec, std::string_view text) {
    std::string unit = SeiCodec::encodeUserDataSei(codec, text);
    if (codec == SeiCodec::Codec::kH265) {
        return unit;
    }
    // The H.264 unit swaps its start code for a big-endian length of the same four bytes; the
    // H.265 unit returned above keeps the start code.
    const std::string_view bare = std::string_view(unit).substr(SeiCodec::kStartCode.size());
    std::string prefixed;
    ByteWriter(prefixed).writeBe<u32>(static_cast<u32>(bare.size())).writeText(bare);
    return prefixed;
}

/// The frame with `unit` in front of its other NAL units; empty when it is malformed.
std::vector<u8> insertNalUnit(std::span<const u8> frame, bool isKeyFrame, std::string_view unit) {
    ByteReader reader(frame);
    // A key frame begins with a little-endian length and that many bytes of configuration, which
    // are copied unchanged in front of the new tag.
    if (isKeyFrame) {
        reader.skip(reader.readLe<u32>());
    }
    const std::span<const u8> config = frame.first(reader.position());
    // Type and size are skipped because they are written again below: the size grows by the length
    // of the unit. The rest of the tag header and the video header are kept.
    reader.skip(kTypeAndSizeBytes);
    const auto headers =
        reader.readBytes(flv::kTagHeaderSize + kVideoHeaderBytes - kTypeAndSizeBytes);
    if (reader.remaining() < flv::kTagTrailerSize) {
        return {};
    }
    const auto nalUnits = reader.readBytes(reader.remaining() - flv::kTagTrailerSize);

    std::vector<u8> bytes;
    ByteWriter writer(bytes);
    writer.writeBytes(config)
        .writeU8(flv::kVideoTag)
        .writeBe<u64, 3>(kVideoHeaderBytes + unit.size() + nalUnits.size())
        .writeBytes(headers)
        .writeText(unit)
        .writeBytes(nalUnits);
    writer.writeBe<u32>(static_cast<u32>(bytes.size()));
    return bytes;
}

bool isMarkerText(std::string_view text) {
    // The colon in front of the marker may be the one that ends the prefix or the one that ends an
    // earlier marker, so a text with several markers matches too.
    return text.starts_with(kMarkerPrefix) &&
           text.find(':' + std::string(kMarker)) != std::string_view::npos;
}

}  // namespace

void VideoNetworkRecover::informNetworkRecover(bool isEnabled) {
    logMessage(kLogInfo, "informNetworkRecover, detect network recover!!!");
    const std::lock_guard lock(m_lock);
    // Calls add up until a round of eleven frames ends. A second call after five frames makes the
    // other six carry two markers, and the end of that round clears both.
    m_pendingMarkers += isEnabled ? 1 : 0;
}

bool VideoNetworkRecover::addSeiNal(HostBuffer& frame, bool isKeyFrame, SeiCodec::Codec codec,
                                    u32 frameId) {
    // Taking the text already counts this frame towards the eleven, also when the frame is then
    // left as it is.
    const std::string text = takeMarkerText(frameId);
    if (text.empty()) {
        return false;
    }
    const std::vector<u8> bytes =
        insertNalUnit(frame.bytes(), isKeyFrame, makeNalUnit(codec, text));
    HostBuffer marked = bytes.empty() ? HostBuffer() : HostBuffer::copyOf(bytes);
    if (!marked) {
        return false;
    }
    frame = std::move(marked);
    return true;
}

std::string VideoNetworkRecover::takeMarkerText(u32 frameId) {
    const std::lock_guard lock(m_lock);
    if (m_pendingMarkers == 0) {
        return {};
    }
    std::string text(kMarkerPrefix);
    for (u32 i = 0; i < m_pendingMarkers; ++i) {
        text += kMarker;
    }
    if (m_markedFrames == 1) {
        logMessage(kLogInfo, "informNetworkRecover, addSeiNal, frameid=%u", frameId);
    }
    if (++m_markedFrames == kFramesPerMarker) {
        m_markedFrames = 0;
        m_pendingMarkers = 0;
    }
    return text;
}

bool VideoNetworkRecover::hasRecoverMarker(const AVFrame& frame, u32 now) {
    // A stamp of 0 means that no marker was seen yet. After a hit at 5000, frames up to 6999 are
    // ignored. At 15 frames a second the eleven marked frames span about 0.7 s, well inside the
    // pause.
    const bool isPausing = m_lastDetectStamp != 0 && now - m_lastDetectStamp < kDetectPauseMs;
    if (isPausing || std::ranges::none_of(frame.m_seiList, isMarkerText)) {
        return false;
    }
    m_lastDetectStamp = now;
    return true;
}

}  // namespace VXMediaTrans
