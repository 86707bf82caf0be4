#pragma once

#include <mutex>
#include <set>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The speakers that the application has muted. Any thread may call.
class AudioDisableUserList {
public:
    void appMuteAudio(u64 uid, bool isMute);
    bool isIgnored(u64 uid) const;
    void onTimer(u32 tick) const;

private:
    mutable std::mutex m_lock;
    std::set<u64> m_uids;
};

}  // namespace VXMediaTrans
