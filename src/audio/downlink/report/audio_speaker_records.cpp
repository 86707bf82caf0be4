/*
 * Keeps one record for each announced speaker and a set of the uids that were heard, all under one
 * lock. onPlayed fills the set, and onNotice consults it to count the notices of speakers who have
 * not been heard.
 */
#include "audio/downlink/report/audio_speaker_records.h"

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {

void AudioSpeakerRecords::onPlayed(u64 uid) {
    const std::lock_guard lock(m_lock);
    m_heard.insert(uid);
}

bool AudioSpeakerRecords::onNotice(u64 uid, u32 clientType, u32 now) {
    std::unique_lock lock(m_lock);
    // An existing record keeps its first time and client type. After a first notice at 50000, one
    // at 55000 is refused and one at 60000 is counted.
    const auto [entry, isNew] = m_records.try_emplace(uid, Record{uid, clientType, now});
    const u32 firstTime = entry->second.m_firstNoticeTime;
    if (!isNew && !seqNotOlder(now, firstTime + kGraceMs)) {
        lock.unlock();
        logMessage(kLogInfo, "%s innerOnIAmSpeaking stayTime to short %u %u ",
                   LogTag::kAudioStatics, now, firstTime);
        return false;
    }
    entry->second.m_noticesWithoutPlay += m_heard.contains(uid) ? 0 : 1;
    return true;
}

u32 AudioSpeakerRecords::size() const {
    const std::lock_guard lock(m_lock);
    return static_cast<u32>(m_records.size());
}

std::optional<AudioSpeakerRecords::Record> AudioSpeakerRecords::getFirst() const {
    const std::lock_guard lock(m_lock);
    return m_records.empty() ? std::nullopt : std::optional(m_records.begin()->second);
}

void AudioSpeakerRecords::clear() {
    const std::lock_guard lock(m_lock);
    m_records.clear();
    m_heard.clear();
}

}  // namespace VXMediaTrans
