#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class Marshallable;
class WindowFlowCounter;
struct PStreamData3;

}  // namespace VXMediaTrans

/// What the parts of the audio uplink share. Its packets travel on the video links.
namespace VXMediaTrans::audio {

/// The shape of the trace logs' windows.
inline constexpr u32 kTracePeriodMs = 1000;
inline constexpr u32 kTracePeriods = 6;

/// Sends and resends are counted over one second: the open period and these closed ones.
inline constexpr u32 kFlowPeriodMs = 50;
inline constexpr u32 kClosedFlowPeriods = 19;

/// Closes the counter's open period when it is over. `periodStart` is 0 before the first call.
void rollFlowPeriod(WindowFlowCounter& counter, u32& periodStart, u32 now);

/// The bytes for which a stream packet is accounted.
u32 accountedSize(const PStreamData3& packet);
/// Sends on the best link, whose id it returns, and enters `size` in the module's send flow.
u32 sendAccounted(u32 uri, const Marshallable& message, u32 size, u32 now);
/// The same for a stream packet, which gets a new send id.
u32 sendStreamPacket(PStreamData3& packet, u32 now);

}  // namespace VXMediaTrans::audio
