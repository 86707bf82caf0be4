#pragma once

// Audio in the slices of a P2P-CDN stream: an FLV tag with the configuration, then records of a
// length, a frame id and one FLV tag. The bytes may come from any peer.

#include <vector>

#include "audio/downlink/receive/audio_packet.h"

namespace VXMediaTrans {

struct P2PCdnStreamDataPacket;

/// One packet for each sound record of an audio slice.
std::vector<PoolPtr<AudioPacket>> splitAudioSlice(const P2PCdnStreamDataPacket& slice);
/// The packet for a frame that was joined from several slices; null when the frame is unsound.
PoolPtr<AudioPacket> parseFlacFrame(std::span<const u8> frame, const P2PCdnStreamDataPacket& last);

}  // namespace VXMediaTrans
