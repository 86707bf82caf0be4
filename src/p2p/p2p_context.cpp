/*
 * Gives the P2P classes direct access to the module's singletons and to a few values of the user's
 * state. Each call goes through the singleton again, so values such as the uid are current, but
 * the managers must exist before the first call. The debug switch is the one piece of state kept
 * here.
 */
#include "p2p/p2p_context.h"

#include <atomic>

#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "video/video_manager.h"

namespace VXMediaTrans::p2p {
namespace {

std::atomic<bool> g_debugLog = false;

}  // namespace

P2PManager& manager() {
    return *MediaManager::instance()->getP2PManager();
}

VideoAppManager& app() {
    return VideoManager::instance()->getMyAppManager();
}

VXUserInfo& user() {
    return *VXUserInfo::instance();
}

MediaTransConfig& config() {
    return *MediaTransConfig::instance();
}

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

u64 myUid() {
    return user().getUid();
}

u32 subStreamCount() {
    return user().getSubStreamNum();
}

bool isOnUnmeteredNetwork() {
    return user().getNetState() == NetState::kWifi;
}

bool isDebugLogOn() {
    // Relaxed order is enough, because the flag guards no other data; a thread may just notice a
    // change slightly later.
    return g_debugLog.load(std::memory_order_relaxed);
}

void setDebugLog(bool on) {
    g_debugLog = on;
    logMessage(kLogInfo, on ? "%s open p2p debug log" : "%s close p2p debug log", LogTag::kP2p);
}

}  // namespace VXMediaTrans::p2p
