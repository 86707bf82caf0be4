#pragma once

#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "stats/report/report_callback_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

/// Short ways to the objects that requests act on. Requests run only while all of them exist.
namespace VXMediaTrans::requests {

inline VXUserInfo& user() {
    return *VXUserInfo::instance();
}

inline VideoManager& video() {
    return *VideoManager::instance();
}

inline AppIdInfo& appIdInfo() {
    return video().getMyAppManager().getAppIdInfo();
}

inline ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

}  // namespace VXMediaTrans::requests
