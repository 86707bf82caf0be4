#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The base of every request, event and query. The receiver only borrows a record: it, and all
/// that it points to, is valid until the call returns, unless a field says that it changes hands.
///
/// Requests and events are numbered apart, so one code can name a record in each direction.
struct TransMessage {
    virtual ~TransMessage() = default;

    u32 m_type = 0;
};

/// A record with a fixed type code.
template <u32 Code>
struct Record : TransMessage {
    static constexpr u32 kType = Code;

    Record() { m_type = Code; }
};

/// The record as a T, or null when it has another code.
template <typename T>
T* recordAs(TransMessage* record) {
    return record != nullptr && record->m_type == T::kType ? static_cast<T*>(record) : nullptr;
}

}  // namespace VXMediaTrans
