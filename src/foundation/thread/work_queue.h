#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace VXMediaTrans {

/// Items that any thread posts and one worker thread takes. Nothing else is locked, logged or
/// destroyed under its lock, so posting is safe from inside any callback.
template <class Item>
class WorkQueue {
public:
    /// Returns true when the queue was empty, which is when its thread may be asleep.
    bool push(Item item) {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        return m_items.size() == 1;
    }

    std::vector<Item> takeAll() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_items, {});
    }

    /// Drops every item and says how many there were.
    unsigned clear() { return static_cast<unsigned>(takeAll().size()); }

private:
    std::mutex m_mutex;
    std::vector<Item> m_items;
};

}  // namespace VXMediaTrans
