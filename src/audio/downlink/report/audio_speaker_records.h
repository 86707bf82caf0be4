#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The speakers that the signal service has announced, and whether they were heard. Any thread may
/// call.
class AudioSpeakerRecords {
public:
    /// For so long after a start, hearing nothing means nothing.
    static constexpr u32 kGraceMs = 10000;

    struct Record {
        u64 m_uid = 0;
        u32 m_clientType = 0;
        u32 m_firstNoticeTime = 0;
        u32 m_noticesWithoutPlay = 0;
    };

    void onPlayed(u64 uid);
    /// False for a repeated notice within the speaker's grace time, which is not counted.
    bool onNotice(u64 uid, u32 clientType, u32 now);
    u32 size() const;
    /// The one with the lowest uid.
    std::optional<Record> getFirst() const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::map<u64, Record> m_records;
    std::set<u64> m_heard;
};

}  // namespace VXMediaTrans
