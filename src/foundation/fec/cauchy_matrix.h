#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The factor of data block `column` in recovery block `row` of a code with `recoveryCount` (2 to
/// 254) recovery blocks; `column` is below 256 - `recoveryCount`. Row 0 is all ones, and every
/// square sub-matrix is invertible. These values are a wire format.
u8 cauchyCoefficient(u32 recoveryCount, u32 row, u32 column);

}  // namespace VXMediaTrans
