#pragma once

#include <deque>
#include <map>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Thins out the requests to stop that answer unwanted slices: for each peer and sub-stream three
/// in 500 ms, and after the tenth only one. Not locked.
class RmSubscribeLimiter {
public:
    bool allow(u64 uid, u32 ssid, u32 now);
    void remove(u64 uid, u32 ssid) { m_entries.erase({uid, ssid}); }
    /// Forgets those that have been quiet for more than a second.
    void purge(u32 now);

private:
    struct Entry {
        u32 m_count = 0;
        u32 m_lastStamp = 0;       ///< Of the last call, allowed or not.
        std::deque<u32> m_stamps;  ///< Of the last allowed ones, oldest first.
    };

    std::map<std::pair<u64, u32>, Entry> m_entries;
};

}  // namespace VXMediaTrans
