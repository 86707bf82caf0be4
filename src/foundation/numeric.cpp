/*
 * Guards a 64-bit left rotation against large counts.
 */
#include "foundation/numeric.h"

#include <bit>

#include "foundation/log.h"

namespace VXMediaTrans {

u64 rotl64(u64 value, u32 count) {
    if (count >= std::numeric_limits<u64>::digits) {
        logMessage(kLogInfo, "Warning! rotl64 c %u n %llu", count, value);
        return value;
    }
    // Counts here are 0 to 63, so the cast loses nothing.
    return std::rotl(value, static_cast<int>(count));
}

}  // namespace VXMediaTrans
