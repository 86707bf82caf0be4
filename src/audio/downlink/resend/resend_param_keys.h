#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The keys of the proxy's media parameters that steer the downlink's resends.
inline constexpr u32 SIT_ENABLE_MULTI_RESEND = 4128;
inline constexpr u32 SIT_MULTI_RESEND_INTERVAL = 4130;
inline constexpr u32 SIT_MULTI_RESEND_TIMEOUT = 4131;
inline constexpr u32 SIT_MULTI_RESEND_NAK_INTERVAL = 4132;

}  // namespace VXMediaTrans
