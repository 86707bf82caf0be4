#pragma once

#include <vector>

#include "rtmp/encoder_packet.h"
#include "rtmp/rtmp_stream_params.h"

namespace VXMediaTrans {

/// A whole FLV tag, followed by its size as in a file.
using FlvTagBytes = std::vector<u8>;

/// The script tag "onMetaData" that describes a push.
FlvTagBytes buildMetaDataTag(const RtmpStreamParams& params);

/// The audio or video tag of a packet; `isHeader` marks the payload as the codec's configuration.
/// Empty when the packet has no payload, or more than a tag can hold.
FlvTagBytes muxPacketTag(const EncoderPacket& packet, bool isHeader);

/// The AudioSpecificConfig of an AAC LC stream.
std::vector<u8> buildAudioSpecificConfig(i32 sampleRate, i32 channels);

}  // namespace VXMediaTrans
