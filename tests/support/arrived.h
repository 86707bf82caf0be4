#pragma once

#include <optional>
#include <source_location>
#include <utility>

#include <gtest/gtest.h>

namespace VXMediaTrans {

/// What a wait found, to use at once: `arrived(registers.waitForFirst()).message`. When nothing
/// came in time, the test fails at the line of the call and goes on with an empty item, where
/// taking the value would have ended it in an exception that names no line.
template <typename T>
T arrived(std::optional<T> item, std::source_location where = std::source_location::current()) {
    if (item) {
        return std::move(*item);
    }
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "the wait found nothing in time";
    return T{};
}

}  // namespace VXMediaTrans
