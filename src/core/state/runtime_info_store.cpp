/*
 * Keeps one number per key under a mutex, so that concurrent additions are not lost; reading an
 * absent key gives the caller's default and creates no entry.
 */
#include "core/state/runtime_info_store.h"

#include "foundation/map_lookup.h"

namespace VXMediaTrans {

void RuntimeInfoStore::set(u32 key, u32 value) {
    const std::lock_guard lock(m_mutex);
    m_values[key] = value;
}

void RuntimeInfoStore::add(u32 key, u32 amount) {
    const std::lock_guard lock(m_mutex);
    m_values[key] += amount;
}

u32 RuntimeInfoStore::get(u32 key, u32 defaultValue) const {
    const std::lock_guard lock(m_mutex);
    return valueOr(m_values, key, defaultValue);
}

}  // namespace VXMediaTrans
