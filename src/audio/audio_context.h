#pragma once

#include "audio/audio_manager.h"
#include "audio/audio_stat_holder.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "stats/report/report_callback_manager.h"

/// Short ways from the audio links and the uplink to the objects that they work with. The links are
/// made before the audio manager and outlive it, so nothing here is used while they come or go.
namespace VXMediaTrans::audio {

inline VXUserInfo& user() {
    return *VXUserInfo::instance();
}

inline AudioManager& manager() {
    return *AudioManager::instance();
}

inline AudioStatHolder& statics() {
    return manager().getAudioStatHolder();
}

inline AudioStatics& counters() {
    return statics().getAudioStatics();
}

inline AudioLinkManager& audioLinks() {
    return *LinkManager::instance()->getAudioLinkManager();
}

inline VideoLinkManager& videoLinks() {
    return *LinkManager::instance()->getVideoLinkManager();
}

inline void report(u64 streamId, ReportKey key, u64 value) {
    MediaManager::instance()->getReportCallbackManager()->addReportData(streamId, key, value);
}

/// The audio proxies know channels by 32-bit ids.
inline u32 topSid() {
    return static_cast<u32>(user().getTopSid());
}

inline u32 subSid() {
    return static_cast<u32>(user().getSubSid());
}

constexpr const char* okText(bool flag) {
    return flag ? "ok" : "nok";
}

}  // namespace VXMediaTrans::audio
