#pragma once

// The pictures of a watched stream, and how their decoding goes.

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// What became of a subscribed stream's frames in the last two seconds. On its decode thread.
struct VideoFrameLossEvent : Record<1011> {
    u64 m_streamId = 0;
    u32 m_periodMs = 0;
    u32 m_frameRate = 0;       ///< As measured from the capture stamps.
    u32 m_acceptedCount = 0;   ///< Went to the decoder.
    u32 m_lostCount = 0;       ///< Never came in time, or rested on a frame that did not.
    u32 m_discardedCount = 0;  ///< Were thrown away because decoding fell behind.
    u32 m_failedCount = 0;     ///< Frame intervals in which there was nothing to decode.
};

/// A decoded picture is to be shown now. On the media-task thread.
struct VideoRenderFrameEvent : Record<1030> {
    u64 m_groupId = 0;
    u64 m_streamId = 0;
    AVFrame m_frame;  ///< Its payload passes to the host, which must free it.
};

/// The decoder cannot keep up and frames are being discarded; a lower code rate may help. At most
/// every two seconds, on the stream's decode thread.
struct DecodeDiscardEvent : Record<1035> {
    u32 m_reserved = 0;
    u32 m_bitRate = 0;             ///< As the publisher announced it.
    u32 m_frameRate = 0;           ///< Likewise.
    u32 m_decodableFrameRate = 0;  ///< What the decoder manages.
    u32 m_decodeOut1 = 0;          ///< Of the newest decoded picture; see AVFrame.
    u32 m_decodeOut2 = 0;
    u64 m_streamId = 0;
};

/// The codec of a stream's first frame, just before its decoder is opened.
struct CodecTypeEvent : Record<1046> {
    i32 m_codecType = kCodecUnknown;
    u64 m_speakerUid = 0;
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
