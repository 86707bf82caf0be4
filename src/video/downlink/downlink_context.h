#pragma once

// Short ways from the video downlink to the objects around it, all of which outlive its streams.

#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans::downlink {

inline VXUserInfo& user() {
    return *VXUserInfo::instance();
}

inline VideoLinkManager& links() {
    return *LinkManager::instance()->getVideoLinkManager();
}

inline ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

}  // namespace VXMediaTrans::downlink
