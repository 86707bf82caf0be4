/*
 * Keeps idle records on an array used as a stack. Every public method takes the mutex, and the
 * private helpers rely on it being held. Records leave by `take`, newest first, and come back
 * through `put`, which keeps or deletes them.
 */
#include "foundation/object_pool.h"

#include <algorithm>

#include "foundation/mem_pool_monitor.h"

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, bytes) ((void)(address), (void)(bytes))
#define ASAN_UNPOISON_MEMORY_REGION(address, bytes) ((void)(address), (void)(bytes))
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VX_POISONS_IDLE_RECORDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_POISONS_IDLE_RECORDS 1
#endif
#endif

namespace VXMediaTrans {
namespace {

#ifdef VX_POISONS_IDLE_RECORDS
constexpr bool kPoisonsIdleRecords = true;
#else
constexpr bool kPoisonsIdleRecords = false;
#endif

u64 objectIdOf(const void* record) {
    return reinterpret_cast<std::uintptr_t>(record);
}

}  // namespace

void PoolStorage::open(u32 typeId, u32 initialCount, u32 maxIdleCount) {
    const std::lock_guard lock(m_mutex);
    // The array doubles as the mark of an open pool, so a second call changes neither type id nor
    // limits.
    if (m_idle != nullptr) {
        return;
    }
    m_idle = new void*[kIdleLimit];
    m_typeId = typeId;
    m_maxIdleCount = std::min(maxIdleCount, kIdleLimit);
    // Bounded by the array's slots, not by `maxIdleCount`: with 50 initial records and a maximum
    // of 20, all 50 start idle, and `put` deletes returning ones until fewer than 20 are left.
    while (m_idleCount < std::min(initialCount, kIdleLimit)) {
        pushIdle(createRecord());
    }
}

void PoolStorage::close() {
    const std::lock_guard lock(m_mutex);
    while (m_idleCount > 0) {
        deleteRecord(popIdle());
    }
    delete[] std::exchange(m_idle, nullptr);
    // `put` tests only this limit, so 0 keeps it from storing into the deleted array.
    m_maxIdleCount = 0;
}

void* PoolStorage::take() {
    const std::lock_guard lock(m_mutex);
    if (m_idle == nullptr) {
        return nullptr;
    }
    return m_idleCount > 0 ? popIdle() : createRecord();
}

void PoolStorage::put(void* record) {
    const std::lock_guard lock(m_mutex);
    if (m_idleCount < m_maxIdleCount) {
        if constexpr (kPoisonsIdleRecords) {
            m_rebuild(record);
        }
        pushIdle(record);
    } else {
        deleteRecord(record);
    }
}

u32 PoolStorage::idleCount() {
    const std::lock_guard lock(m_mutex);
    return m_idleCount;
}

void* PoolStorage::createRecord() {
    void* record = m_construct();
    if (MemPoolMonitor* monitor = MemPoolMonitor::instance()) {
        monitor->onCreate(m_typeId, objectIdOf(record));
    }
    return record;
}

void PoolStorage::deleteRecord(void* record) {
    // Reported while the record still occupies its address. Afterwards another pool could be given
    // the same address, and its `onCreate` would find the old entry.
    if (MemPoolMonitor* monitor = MemPoolMonitor::instance()) {
        monitor->onDelete(m_typeId, objectIdOf(record));
    }
    m_destruct(record);
}

// Idle records are poisoned, or recycling would hide a use after release from AddressSanitizer.
void PoolStorage::pushIdle(void* record) {
    ASAN_POISON_MEMORY_REGION(record, m_recordBytes);
    m_idle[m_idleCount++] = record;
}

void* PoolStorage::popIdle() {
    void* record = m_idle[--m_idleCount];
    ASAN_UNPOISON_MEMORY_REGION(record, m_recordBytes);
    return record;
}

}  // namespace VXMediaTrans
