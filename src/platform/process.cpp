/*
 * Reads processor and memory figures of the system and of this process from procfs, sysconf and
 * the process clock. Nothing is cached: each call takes a new sample, and the processor times are
 * running totals, so a load comes from the difference between two samples. Figures that cannot be
 * read come back as an empty optional.
 */
#include "platform/process.h"

#include <ctime>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

namespace VXMediaTrans::platform {
namespace {

constexpr std::uint64_t kUsPerSecond = 1'000'000;
constexpr std::uint64_t kNsPerUs = 1000;
constexpr std::uint64_t kBytesPerKib = 1024;

}  // namespace

std::uint32_t processorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::uint32_t>(count) : 1;
}

std::optional<SystemCpuTimes> systemCpuTimes() {
    std::ifstream file("/proc/stat");
    std::string label;
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t kernel = 0;
    std::uint64_t idle = 0;
    std::uint64_t ioWait = 0;
    std::uint64_t irq = 0;
    std::uint64_t softIrq = 0;
    std::uint64_t stolen = 0;
    file >> label >> user >> nice >> kernel >> idle >> ioWait >> irq >> softIrq >> stolen;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // The label is compared whole because the first line sums up all processors, while lines such
    // as "cpu0" cover a single one.
    if (!file || label != "cpu" || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    // At 100 ticks per second one tick is 10,000 microseconds.
    const std::uint64_t usPerTick = kUsPerSecond / static_cast<std::uint64_t>(ticksPerSecond);
    // Waiting for a disk leaves the processor free, so it counts as idle.
    const std::uint64_t idleTicks = idle + ioWait;
    const std::uint64_t busyTicks = user + nice + kernel + irq + softIrq + stolen;
    return SystemCpuTimes{idleTicks * usPerTick, (idleTicks + busyTicks) * usPerTick};
}

std::optional<PhysicalMemory> physicalMemory() {
    std::ifstream file("/proc/meminfo");
    std::optional<std::uint64_t> totalBytes;
    std::string label;
    std::uint64_t kib = 0;
    // Each round reads a label and its number and drops the rest of the line, including the unit.
    // The total has to come before the available amount, which ends the search.
    while (file >> label >> kib) {
        if (label == "MemTotal:") {
            totalBytes = kib * kBytesPerKib;
        } else if (label == "MemAvailable:" && totalBytes) {
            return PhysicalMemory{*totalBytes, kib * kBytesPerKib};
        }
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

std::optional<std::uint64_t> processCpuTimeUs() {
    timespec time{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time) != 0) {
        return std::nullopt;
    }
    // 2 s and 500,000 ns give 2,000,500.
    return static_cast<std::uint64_t>(time.tv_sec) * kUsPerSecond +
           static_cast<std::uint64_t>(time.tv_nsec) / kNsPerUs;
}

std::optional<std::uint64_t> processResidentBytes() {
    std::ifstream file("/proc/self/statm");
    std::uint64_t mappedPages = 0;
    std::uint64_t residentPages = 0;
    if (!(file >> mappedPages >> residentPages)) {
        return std::nullopt;
    }
    // The file counts in pages: 2560 pages of 4096 bytes are 10,485,760 bytes.
    return residentPages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace VXMediaTrans::platform
