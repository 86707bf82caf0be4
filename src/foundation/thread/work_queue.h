#pragma once

#include <algorithm>
#include <iterator>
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

    /// Appends the items in their order and leaves `items` empty. Returns true when the queue was
    /// empty and now is not.
    bool pushAll(std::vector<Item>& items) {
        const std::lock_guard lock(m_mutex);
        const bool wasEmpty = m_items.empty();
        if (wasEmpty) {
            m_items.swap(items);  // the caller gets back our empty storage
        } else {
            std::move(items.begin(), items.end(), std::back_inserter(m_items));
            items.clear();
        }
        return wasEmpty && !m_items.empty();
    }

    std::vector<Item> takeAll() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_items, {});
    }

    /// Moves every item into `into`, which must be empty, and gives the queue the storage of `into`
    /// in exchange, so that a worker that clears `into` after each round allocates nothing.
    void takeAll(std::vector<Item>& into) {
        const std::lock_guard lock(m_mutex);
        m_items.swap(into);
    }

    /// Drops every item and says how many there were.
    unsigned clear() { return static_cast<unsigned>(takeAll().size()); }

private:
    std::mutex m_mutex;
    std::vector<Item> m_items;
};

}  // namespace VXMediaTrans
