#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/host.h"
#include "foundation/log.h"

namespace {

thread_local std::size_t t_allocations = 0;

}  // namespace

// Counted below operator new, so that what the C library allocates is seen too.
extern "C" {

void* __libc_malloc(std::size_t bytes);

[[gnu::visibility("default")]] void* malloc(std::size_t bytes) noexcept {
    ++t_allocations;
    return __libc_malloc(bytes);
}
}

namespace VXMediaTrans {
namespace {

class DeafHost final : public ITransModCallback {
public:
    void onTransMessage(TransMessage* /*event*/) override {}
    u32 getTickCount() override { return 1; }
    u64 getTickCount64() override { return 1; }
};

/// A line with a text of the given length. The aim is no allocation.
void logLine(benchmark::State& state) {
    const std::size_t atStart = t_allocations;
    const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
    if (t_allocations == atStart) {
        state.SkipWithError("allocations are not being counted");
    }

    DeafHost deafHost;
    host::attach(&deafHost);
    logMessage(kLogInfo, "the C library loads the time zone for the first line");
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = t_allocations;
        logMessage(kLogInfo, "%s stream %llu loss %.2f %s", LogTag::kLink, u64{1}, 0.5,
                   text.c_str());
        allocations += t_allocations - before;
    }
    host::detach();
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(logLine)->Arg(100)->Arg(20000);

}  // namespace
}  // namespace VXMediaTrans
