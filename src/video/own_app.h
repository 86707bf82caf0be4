#pragma once

#include <vxmediatrans/types.h>

// The test with which VideoManager's operations begin. Each takes the operation's bare name.
namespace VXMediaTrans {

/// Complaints that could come with every frame are thinned out to one in so many.
inline constexpr u32 kFrameLogPeriod = 200;

/// Whether the app is the user's; any other is logged.
bool isOwnApp(u32 appId, const char* operation);
/// The same for calls that come with every frame.
bool isOwnAppRarelyLogged(u32 appId, const char* operation);

void logForeignApp(u32 appId, const char* operation);

}  // namespace VXMediaTrans
