#pragma once

#include <vxmediatrans/types.h>

// The module's own random numbers; the C library's `rand` belongs to the host. Any thread may draw.
// They spread load and timing, and are not fit for keys.
namespace VXMediaTrans {

constexpr u32 kRandomMax = 32767;

/// A number from 0 to `kRandomMax`.
u32 randomNumber();

/// `randomNumber()` modulo `bound`, so never above `kRandomMax`; 0 when `bound` is 0.
u32 randomBelow(u32 bound);

/// A number from the whole 32-bit range.
u32 randomUint32();

/// Makes the following draws repeatable.
void seedRandom(u32 seed);

}  // namespace VXMediaTrans
