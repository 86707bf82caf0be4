/*
 * Joins the ordered payloads of a frame into one host buffer, then lets the host's engine read the
 * remaining fields from it. The codec is checked on the first payload alone, before any
 * allocation, and the frame receives the buffer only when it is complete.
 */
#include "video/downlink/frames/video_frame_builder.h"

#include <algorithm>
#include <utility>

#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "foundation/host_buffer.h"

namespace VXMediaTrans {
namespace {

HostBuffer join(std::span<const std::string_view> payloads) {
    std::size_t totalSize = 0;
    for (const std::string_view payload : payloads) {
        totalSize += payload.size();
    }
    // The host buffer's size is a `u32`. A larger total gives an empty buffer, which the caller
    // reports as `kOutOfMemory`.
    if (!std::in_range<u32>(totalSize)) {
        return {};
    }
    HostBuffer buffer = HostBuffer::allocate(static_cast<u32>(totalSize));
    if (u8* next = buffer.data()) {
        // Copies on pointers of one type, which become memmove; every picture passes here.
        for (const std::string_view payload : payloads) {
            const std::span<const u8> bytes = asBytes(payload);
            next = std::copy_n(bytes.data(), bytes.size(), next);
        }
    }
    return buffer;
}

}  // namespace

FrameBuildResult buildVideoFrame(AVFrame& frame, std::span<const std::string_view> payloads) {
    IHostMediaEngine& engine = host::mediaEngine();
    const std::span<const u8> head = asBytes(payloads.front());
    // Must precede the codec query, which takes the frame type as an argument.
    frame.m_frameType = engine.getFrameType(frame.m_netFrameType, 0);
    frame.m_codecType =
        engine.getCodecType(head.data(), static_cast<u32>(head.size()), frame.m_frameType);
    if (frame.m_codecType != kCodecH264 && frame.m_codecType != kCodecH265) {
        return FrameBuildResult::kUnsupportedCodec;
    }

    HostBuffer buffer = join(payloads);
    if (!buffer) {
        return FrameBuildResult::kOutOfMemory;
    }
    // The size is read before `release` gives the buffer away to the frame.
    frame.m_dataLen = buffer.size();
    frame.m_data = buffer.release();
    frame.m_mediaType = AVFrame::kVideo;
    frame.m_duration = 1;
    frame.m_refFrameId = IHostMediaEngine::kNoRefFrame;

    // These queries get the whole frame, so its data, length and media type must already be set.
    // The presentation stamp is the capture stamp plus the engine's offset.
    frame.m_capStamp = engine.getCaptureStamp(frame);
    frame.m_pts = frame.m_capStamp + engine.getPtsOffset(frame);
    frame.m_refFrameId = engine.getRefFrameId(frame);
    return FrameBuildResult::kBuilt;
}

}  // namespace VXMediaTrans
