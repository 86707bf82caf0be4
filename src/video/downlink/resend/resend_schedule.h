#pragma once

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/object_pool.h"
#include "foundation/resend_record.h"

namespace VXMediaTrans {

/// Resend records in the order in which they fall due, ties by sequence, at most one for each
/// sequence. To change a record, take it out and insert it again. It has no lock.
class ResendSchedule {
public:
    using Record = PoolPtr<ResendRecord>;

    /// A second record for a sequence replaces the first.
    void insert(Record record);
    /// Both give nothing for a sequence without a record.
    const ResendRecord* find(u32 seq) const;
    Record take(u32 seq);
    /// The record due first; null when there is none.
    const ResendRecord* front() const;
    std::vector<Record> takeAll();
    std::size_t size() const { return m_records.size(); }

private:
    /// Due time and sequence, widened so that their order holds across a wrap.
    using Key = std::pair<i64, i64>;

    Key m_lastKey;
    std::map<Key, Record> m_records;
    std::unordered_map<u32, Key> m_keyBySeq;
};

}  // namespace VXMediaTrans
