/*
 * Holds the records in a map sorted by due time, with an index from sequence to map key. Each
 * change touches both, since `find` and `take` follow an index entry without checking that the
 * record is there.
 */
#include "video/downlink/resend/resend_schedule.h"

#include "foundation/map_lookup.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
void ResendSchedule::insert(Record record) {
    const u32 seq = record->m_seq;
    take(seq);
    // Each part is widened next to that of the last insertion, so a due time of 5 after one of
    // 4294967295 sorts behind it, not in front.
    m_lastKey = {seqWiden(record->dueTime(), m_lastKey.first), seqWiden(seq, m_lastKey.second)};
    m_keyBySeq.emplace(seq, m_lastKey);
    m_records.emplace(m_lastKey, std::move(record));
}

const ResendRecord* ResendSchedule::find(u32 seq) const {
    const Key* key = findValue(m_keyBySeq, seq);
    return key != nullptr ? m_records.at(*key).get() : nullptr;
}

ResendSchedule::Record ResendSchedule::take(u32 seq) {
    const auto key = m_keyBySeq.extract(seq);
    if (key.empty()) {
        return nullptr;
    }
    return std::move(m_records.extract(key.mapped()).mapped());
}

const ResendRecord* ResendSchedule::front() const {
    return m_records.empty() ? nullptr : m_records.begin()->second.get();
}

std::vector<ResendSchedule::Record> ResendSchedule::takeAll() {
    std::vector<Record> records;
    records.reserve(m_records.size());
    for (auto& [key, record] : m_records) {
        records.push_back(std::move(record));
    }
    m_records.clear();
    m_keyBySeq.clear();
    return records;
}

}  // namespace VXMediaTrans
