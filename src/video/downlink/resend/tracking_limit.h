#pragma once

#include <cstddef>

namespace VXMediaTrans {

/// The most sequence numbers that any table or queue of the resend logic keeps.
inline constexpr std::size_t kMaxTrackedSeqs = 2200;

/// To be called after each insertion into an ordered table.
void dropSmallestBeyondLimit(auto& table) {
    if (table.size() > kMaxTrackedSeqs) {
        table.erase(table.begin());
    }
}

}  // namespace VXMediaTrans
