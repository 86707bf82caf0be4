/*
 * Keeps the ids of muted speakers in one locked set, answers lookups from it and logs it from time
 * to time.
 */
#include "audio/downlink/playout/audio_disable_user_list.h"

#include <string>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kLogEveryNthTick = 30;

}  // namespace

void AudioDisableUserList::appMuteAudio(u64 uid, bool isMute) {
    logMessage(kLogInfo, "%s AudioDisableUserList app mute audio, uid %lld isMute %hhu",
               LogTag::kAudioPlay, static_cast<long long>(uid), u8{isMute});
    const std::lock_guard lock(m_lock);
    if (isMute) {
        // The set keeps no count, so one unmute undoes any number of mutes.
        m_uids.insert(uid);
    } else {
        m_uids.erase(uid);
    }
}

bool AudioDisableUserList::isIgnored(u64 uid) const {
    const std::lock_guard lock(m_lock);
    return m_uids.contains(uid);
}

void AudioDisableUserList::onTimer(u32 tick) const {
    std::unique_lock lock(m_lock);
    if (tick % kLogEveryNthTick != 0 || m_uids.empty()) {
        return;
    }
    std::string text = "ignore uid size " + std::to_string(m_uids.size()) + " ,uid ";
    for (const u64 uid : m_uids) {
        text += std::to_string(uid) + ' ';
    }
    // The text is built under the lock because it walks the set, but logged after it, so that slow
    // log output does not hold up isIgnored().
    lock.unlock();
    logMessage(kLogInfo, "%s show ignore uid %s", LogTag::kAudioPlay, text.c_str());
}

}  // namespace VXMediaTrans
