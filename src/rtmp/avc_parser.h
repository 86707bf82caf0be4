#pragma once

#include <span>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct EncoderPacket;

/// Turns H.264 from the Annex B form of encoders into the form of FLV, with libobs.
///
/// libobs brings some 150 other libraries with it, which a client that only watches should not
/// have to load. So it is not linked but opened when the first push connects.
namespace AvcParser {

/// Opens libobs unless it is open. Logs the reason and returns false when it cannot.
bool load();

/// Fills the packet's payload, key-frame mark and priorities from one frame. The payload stays
/// empty when the frame holds no NAL unit or `load` has not succeeded.
void parseFrame(std::span<const u8> annexB, EncoderPacket& packet);

/// The AVCDecoderConfigurationRecord for an SPS and a PPS; empty when either is missing or `load`
/// has not succeeded.
std::vector<u8> parseHeader(std::span<const u8> annexB);

}  // namespace AvcParser
}  // namespace VXMediaTrans
