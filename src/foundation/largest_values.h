#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>

namespace VXMediaTrans {

/// The largest distinct values seen, at most `capacity` of them, in one flat sorted queue. Values
/// that come mostly in ascending order, as sequence numbers do, go in at the back and leave at the
/// front, so nothing is allocated per value once the queue has grown. Not locked.
template <typename T>
class LargestValues {
public:
    explicit LargestValues(std::size_t capacity) : m_capacity(capacity) {}

    /// False when the value is already held. A new value that is the smallest of a full set
    /// leaves at once.
    bool insert(T value) {
        if (m_values.empty() || m_values.back() < value) {
            m_values.push_back(value);
        } else {
            const auto place = std::ranges::lower_bound(m_values, value);
            if (*place == value) {
                return false;
            }
            m_values.insert(place, value);
        }
        if (m_values.size() > m_capacity) {
            m_values.pop_front();
        }
        return true;
    }

    bool contains(T value) const { return std::ranges::binary_search(m_values, value); }
    std::size_t size() const { return m_values.size(); }
    void clear() { m_values.clear(); }

private:
    std::size_t m_capacity;
    std::deque<T> m_values;
};

}  // namespace VXMediaTrans
