#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace VXMediaTrans::standin {

/// How long a wait lasts before it fails: long enough for a sanitizer on a busy machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

/// A growing list that some threads add to and a test reads and waits on.
template <typename T>
class Recording {
public:
    void add(T item) {
        const std::scoped_lock lock(m_lock);
        m_items.push_back(std::move(item));
        m_changed.notify_all();
    }

    void clear() {
        const std::scoped_lock lock(m_lock);
        m_items.clear();
    }

    std::vector<T> all() const {
        const std::scoped_lock lock(m_lock);
        return m_items;
    }

    /// Gives all items and forgets them.
    std::vector<T> take() {
        const std::scoped_lock lock(m_lock);
        return std::exchange(m_items, {});
    }

    std::size_t size() const {
        const std::scoped_lock lock(m_lock);
        return m_items.size();
    }

    template <typename Predicate>
    std::size_t count(Predicate matches) const {
        const std::scoped_lock lock(m_lock);
        return std::count_if(m_items.begin(), m_items.end(), matches);
    }

    /// Waits until the list holds at least so many items.
    [[nodiscard]] bool waitForCount(std::size_t count,
                                    std::chrono::milliseconds patience = kPatience) const {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, patience, [&] { return m_items.size() >= count; });
    }

    /// The first item that matches, whether it came before the call or comes within the time.
    template <typename Predicate>
    [[nodiscard]] std::optional<T> waitFor(Predicate matches,
                                           std::chrono::milliseconds patience = kPatience) const {
        std::unique_lock lock(m_lock);
        std::size_t next = 0;
        const bool found = m_changed.wait_for(lock, patience, [&] {
            while (next < m_items.size() && !matches(m_items[next])) {
                ++next;
            }
            return next < m_items.size();
        });
        return found ? std::optional<T>(m_items[next]) : std::nullopt;
    }

    [[nodiscard]] std::optional<T> waitForFirst(
        std::chrono::milliseconds patience = kPatience) const {
        return waitFor([](const T&) { return true; }, patience);
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<T> m_items;
};

}  // namespace VXMediaTrans::standin
