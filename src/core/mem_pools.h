#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Creates the pool monitor and fills every object pool. Needs the host's allocator.
void createAllMemPools();

/// Deletes all idle records, then the monitor, whose last report lists what is still in use.
void destroyAllMemPools();

/// Lets the monitor log the live records of each pool; `tick` counts seconds from 1.
void checkMemPoolLeaks(u32 tick);

}  // namespace VXMediaTrans
