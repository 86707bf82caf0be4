#pragma once

#include <cstddef>
#include <utility>

namespace VXMediaTrans {

/// Appends to a window of the latest values, a deque or list, and drops the oldest when that makes
/// it longer than `count`.
template <class Window>
void pushKeepingLast(Window& window, typename Window::value_type value, std::size_t count) {
    window.push_back(std::move(value));
    if (window.size() > count) {
        window.pop_front();
    }
}

}  // namespace VXMediaTrans
