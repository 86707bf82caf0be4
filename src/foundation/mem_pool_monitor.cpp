/*
 * Maps the address of each live pool record to its pool's type id and logs mismatches as they
 * occur. The map has its own mutex, and the one shared instance is reached through an atomic
 * pointer that is null when there is no monitor.
 */
#include "foundation/mem_pool_monitor.h"

#include <atomic>
#include <map>
#include <memory>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kTicksPerReport = 100;

std::atomic<MemPoolMonitor*> g_monitor = nullptr;

}  // namespace

void MemPoolMonitor::create() {
    if (g_monitor == nullptr) {
        g_monitor = new MemPoolMonitor;
    }
}

void MemPoolMonitor::destroy() {
    // The pointer is cleared before the last report, so later callers of `instance` already get
    // null.
    if (const std::unique_ptr<MemPoolMonitor> monitor{g_monitor.exchange(nullptr)}) {
        monitor->report();
    }
}

MemPoolMonitor* MemPoolMonitor::instance() {
    return g_monitor;
}

void MemPoolMonitor::onCreate(u32 typeId, u64 objectId) {
    const std::lock_guard lock(m_mutex);
    // On a duplicate, `emplace` leaves the type id recorded first.
    if (!m_typeIdByObject.emplace(objectId, typeId).second) {
        logMessage(kLogInfo, "memPoolMonitor double create %u %lu", typeId,
                   static_cast<unsigned long>(objectId));
    }
}

void MemPoolMonitor::onDelete(u32 typeId, u64 objectId) {
    const std::lock_guard lock(m_mutex);
    const auto entry = m_typeIdByObject.find(objectId);
    if (entry == m_typeIdByObject.end()) {
        logMessage(kLogInfo, "memPoolMonitor double delete %u %llu", typeId, objectId);
    } else if (entry->second != typeId) {
        // The entry stays, so the record is still counted under its first type.
        logMessage(kLogInfo, "memPoolMonitor wrong delete %u %llu, pre %u", typeId, objectId,
                   entry->second);
    } else {
        m_typeIdByObject.erase(entry);
    }
}

void MemPoolMonitor::check(u32 tick) {
    if (tick != 0 && tick % kTicksPerReport == 0) {
        report();
    }
}

void MemPoolMonitor::report() {
    std::map<u32, u32> countByTypeId;
    {
        // Only the counting holds the mutex; the host receives the lines after it is released.
        const std::lock_guard lock(m_mutex);
        for (const auto& [objectId, typeId] : m_typeIdByObject) {
            ++countByTypeId[typeId];
        }
    }
    for (const auto& [typeId, count] : countByTypeId) {
        logMessage(kLogInfo, "memPoolMonitor no delete %u %u", typeId, count);
    }
}

}  // namespace VXMediaTrans
