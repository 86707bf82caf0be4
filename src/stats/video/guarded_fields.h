#pragma once

#include <algorithm>
#include <mutex>
#include <utility>

#include "foundation/stats/value_accumulator.h"
#include "stats/video/metrics.h"

namespace VXMediaTrans {

/// Base of a class with many counters under one lock. Each operation takes the lock for one field.
class GuardedFields {
protected:
    u32 read(const u32& field) const {
        const std::lock_guard lock(m_lock);
        return field;
    }
    /// Leaves 0.
    u32 take(u32& field) {
        const std::lock_guard lock(m_lock);
        return std::exchange(field, 0);
    }
    void set(u32& field, u32 value) {
        const std::lock_guard lock(m_lock);
        field = value;
    }
    void setIfUnset(u32& field, u32 value) {
        const std::lock_guard lock(m_lock);
        field = field != 0 ? field : value;
    }
    void add(u32& field, u32 amount = 1) {
        const std::lock_guard lock(m_lock);
        field += amount;
    }
    /// Keeps the larger.
    void raise(u32& field, u32 value) {
        const std::lock_guard lock(m_lock);
        field = std::max(field, value);
    }
    void addSample(ValueAccumulator& samples, u32 value) {
        const std::lock_guard lock(m_lock);
        samples.add(value);
    }
    /// Drops a delay that cannot be true.
    void addDelay(ValueAccumulator& samples, u32 delayMs) {
        if (delayMs <= kMaxDelaySampleMs) {
            addSample(samples, delayMs);
        }
    }

    mutable std::mutex m_lock;
};

}  // namespace VXMediaTrans
