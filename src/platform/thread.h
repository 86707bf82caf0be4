#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace VXMediaTrans::platform {

/// The id under which the operating system knows the calling thread.
std::uint64_t currentThreadId();

/// Names the calling thread for debuggers and process listings; long names are cut.
void setCurrentThreadName(const std::string& name);

/// Schedules the calling thread one step above normal. Unprivileged processes are usually refused.
bool raiseCurrentThreadPriority();

/// Steps above (positive) or below (negative) normal priority of the calling thread.
std::optional<int> currentThreadPriority();

}  // namespace VXMediaTrans::platform
