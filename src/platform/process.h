#pragma once

#include <cstdint>
#include <optional>

namespace VXMediaTrans::platform {

/// Time that all processors together have spent since boot.
struct SystemCpuTimes {
    std::uint64_t m_idleUs = 0;
    std::uint64_t m_totalUs = 0;  ///< Includes the idle time.
};

struct PhysicalMemory {
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_availableBytes = 0;
};

std::uint32_t processorCount();
std::optional<SystemCpuTimes> systemCpuTimes();
std::optional<PhysicalMemory> physicalMemory();

/// Kernel plus user time of all threads of this process.
std::optional<std::uint64_t> processCpuTimeUs();

/// The physical memory that this process occupies.
std::optional<std::uint64_t> processResidentBytes();

}  // namespace VXMediaTrans::platform
