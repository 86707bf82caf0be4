#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "standin/recording.h"

namespace VXMediaTrans {

/// Repeats `step` until it gives true, for a state that no event announces. False when patience
/// runs out first.
[[nodiscard]] inline bool eventually(const std::function<bool()>& step) {
    const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
    while (!step()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace VXMediaTrans
