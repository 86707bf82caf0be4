/*
 * Generates the stream notice and the packets of a synthetic video stream, where everything
 * follows from a packet's index. The index gives the sequence number and the frame, and the frame
 * gives the capture stamp and whether it is a key frame. A test can therefore make packets in
 * whatever order it likes, or the same one twice, and work back from a sequence number to the
 * index.
 */
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/state/meta_data.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "standin/media_engine.h"

namespace VXMediaTrans {

/// What a proxy sends of one publisher's video: 25 frames a second of two packets each, with a key
/// frame each second from frame 1 on.
struct WatchedStream {
    static constexpr u64 kSpeakerUid = 7;
    static constexpr u32 kFrameMs = 40;
    static constexpr u32 kGopFrames = 25;
    static constexpr u32 kPacketsPerFrame = 2;
    static constexpr u32 kServerHasAll = 0xFFFFFFFF;

    StreamGroupId m_groupId;
    u32 m_firstSeq = 1000;

    PNotifyCurrentStream4 notice() const {
        PNotifyCurrentStream4 notice;
        notice.m_streamGroupId = m_groupId;
        notice.m_uid = kSpeakerUid;
        notice.m_metaDatasMap = {{MetaDataKey::kFrameRate, 1000 / kFrameMs},
                                 {MetaDataKey::kBitRate, 800'000},
                                 {MetaDataKey::kMicPos, 0}};
        return notice;
    }

    // Sequence numbers go up in twos: from 1000, index 3 has 1006, and indexOf(1006) gives 3
    // again. Going back needs a number that is not before m_firstSeq, since the subtraction is
    // unsigned.
    u32 seqOf(u32 index) const { return m_firstSeq + 2 * index; }
    u32 indexOf(u32 seq) const { return (seq - m_firstSeq) / 2; }
    static u32 captureStampOf(u32 frameId) { return 500'000 + frameId * kFrameMs; }

    /// Packets are counted from 0. Each frame holds these NAL units.
    PStreamData3 packet(u32 index, u32 sendStamp, std::span<const u8> nalUnits = kSlice) const {
        // Frame ids start at 1. Index 50 gives 50 / 2 + 1 = 26, and 26 % 25 == 1 makes it the
        // second key frame, captured at 500'000 + 26 * 40 = 501'040.
        const u32 frameId = index / kPacketsPerFrame + 1;
        const bool isFirst = index % kPacketsPerFrame == 0;
        standin::VideoPayload payload;
        payload.m_isKeyFrame = frameId % kGopFrames == 1;
        payload.m_dts = captureStampOf(frameId);
        payload.m_nalUnits = nalUnits;
        const std::vector<u8> bytes = standin::buildVideoPayload(payload);

        PStreamData3 packet;
        packet.m_streamGroupId = m_groupId;
        packet.m_uid = kSpeakerUid;
        packet.m_seq = seqOf(index);
        packet.m_frameId = frameId;
        packet.m_netFrameType =
            0b01'01'01'00 |
            (payload.m_isKeyFrame ? standin::MediaEngine::kIFrame : standin::MediaEngine::kPFrame);
        packet.m_flags = isFirst ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
        packet.m_packetCount = kPacketsPerFrame;
        packet.m_stamp = sendStamp;
        packet.m_ext = kServerHasAll;
        // The second packet carries just the last byte.
        packet.m_payload = isFirst ? std::string(bytes.begin(), bytes.end() - 1)
                                   : std::string(bytes.end() - 1, bytes.end());
        return packet;
    }

    static constexpr u8 kSlice[] = {0, 0, 0, 3, 0x41, 0x9A, 0x10};
};

}  // namespace VXMediaTrans
