#pragma once

// What the stand-in slice CDN broadcasts. Every byte follows from the number of its frame, so a
// viewer in another process can check what it plays.

#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class Marshallable;

namespace standin::programme {

enum class Kind {
    kMedia,   ///< About 1.3 Mbit/s of video and AAC that no real decoder could show.
    kSignal,  ///< One message for each video frame time.
};

inline constexpr u32 kFrameMs = 40;
inline constexpr u32 kFramesPerGop = 25;
/// The stamp of frame 0.
inline constexpr u32 kFirstStamp = 1'000'000;

constexpr u32 videoStamp(u32 frame) {
    return kFirstStamp + frame * kFrameMs;
}

/// The first audio frame that begins in this video frame's time or later.
u32 firstAudioFrameOf(u32 videoFrame);

/// As a decoder gets it.
std::vector<u8> videoPayload(u32 frame);
/// Without the ADTS header that a decoder gets in front of it. It begins with its own number, as a
/// little-endian u32.
std::string audioFrame(u32 frame);
std::string signalMessage(u32 frame);

/// The packets of the slices of one video frame time, in their order. `sendStamp` is the time on
/// the CDN proxy's clock.
std::vector<std::string> packetsOf(Kind kind, u64 streamId, u32 frame, u32 sendStamp);

/// A packet with the slice head in front.
std::string makeSlice(u64 seq, const std::string& packet);
std::string makeSlice(u64 seq, u32 uri, const Marshallable& message);

}  // namespace standin::programme
}  // namespace VXMediaTrans
