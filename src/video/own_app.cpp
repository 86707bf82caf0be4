/*
 * Compares an app id with that of the current user and logs a mismatch, on each call or, for calls
 * tied to frames, on a random sample of them.
 */
#include "video/own_app.h"

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/random.h"

namespace VXMediaTrans {

bool isOwnApp(u32 appId, const char* operation) {
    const bool own = appId == VXUserInfo::instance()->getAppId();
    if (!own) {
        logForeignApp(appId, operation);
    }
    return own;
}

bool isOwnAppRarelyLogged(u32 appId, const char* operation) {
    const bool own = appId == VXUserInfo::instance()->getAppId();
    // The draw happens only for a foreign app and never affects the result. At 25 calls a second,
    // one in 200 means a line about every 8 seconds.
    if (!own && randomBelow(kFrameLogPeriod) == 0) {
        logForeignApp(appId, operation);
    }
    return own;
}

void logForeignApp(u32 appId, const char* operation) {
    logMessage(kLogInfo,
               "%s failed to find app manager appId %u %u in func VXMediaTrans::VideoManager::%s",
               LogTag::kAppIdInfo, appId, VXUserInfo::instance()->getAppId(), operation);
}

}  // namespace VXMediaTrans
