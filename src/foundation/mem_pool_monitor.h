#pragma once

#include <mutex>
#include <unordered_map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Knows every record that a pool has created and not yet deleted, and logs what does not add up.
/// It only reports. Pools call it from any thread with their own lock held; it never calls a pool.
class MemPoolMonitor {
public:
    /// Called before the first pool is created and after the last is destroyed.
    static void create();
    static void destroy();

    /// Null outside `create` and `destroy`.
    static MemPoolMonitor* instance();

    void onCreate(u32 typeId, u64 objectId);
    void onDelete(u32 typeId, u64 objectId);

    /// Reports at every hundredth one-second tick.
    void check(u32 tick);

    /// Logs the live records of each pool, idle ones included: a leak is a count that keeps
    /// growing.
    void report();

private:
    std::mutex m_mutex;
    std::unordered_map<u64, u32> m_typeIdByObject;
};

}  // namespace VXMediaTrans
