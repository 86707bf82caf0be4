#pragma once

// Short ways from the video links to the state that they work on. The links are made before the
// video manager and outlive it, so they look it up at each use and never while they come or go.

#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

inline VXUserInfo& userInfo() {
    return *VXUserInfo::instance();
}

inline VideoAppManager& videoApp() {
    return VideoManager::instance()->getMyAppManager();
}

inline AppIdInfo& appIdInfo() {
    return videoApp().getAppIdInfo();
}

inline VxStreamGroupIdBooks& streamBooks() {
    return appIdInfo().getStreamGroupIdBooks();
}

inline VideoRecvStatics& videoRecvStatics() {
    return videoApp().getVideoStatics().getVideoRecvStatics();
}

inline FirstVideoStatics& firstVideoStatics() {
    return videoApp().getVideoStatics().getFirstVideoStatics();
}

}  // namespace VXMediaTrans
