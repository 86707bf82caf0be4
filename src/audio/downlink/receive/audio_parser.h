#pragma once

#include <vector>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

struct AudioPacket;

namespace AudioParser {

/// Splits a packet into frames, each with a payload of its own for the caller to release. AAC gets
/// an ADTS header where it has none. An unsound packet gives no frames.
std::vector<AVFrame> Parse(const AudioPacket& packet, u32 recvStamp);

}  // namespace AudioParser
}  // namespace VXMediaTrans
