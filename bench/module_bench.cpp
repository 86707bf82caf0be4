#include <chrono>
#include <ctime>
#include <thread>

#include <benchmark/benchmark.h>

#include "support/loaded_module.h"

namespace VXMediaTrans {
namespace {

const ModuleOptions kRealClock{.m_clockMode = standin::Clock::Mode::kReal};

double processCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

/// The share of one core that all threads of an initialised module use outside a channel.
/// The aim is less than 0.2 percent.
void idleOutsideAChannel(benchmark::State& state) {
    constexpr std::chrono::duration<double> kSpan = std::chrono::seconds(10);
    LoadedModule module(kRealClock);
    module.fillUser();
    module.flush();
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        std::this_thread::sleep_for(kSpan);
        state.counters["percent_of_core"] = 100 * (processCpuSeconds() - cpuBefore) / kSpan.count();
    }
}
BENCHMARK(idleOutsideAChannel)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

/// The aim is less than 100 ms.
void init(benchmark::State& state) {
    LoadedModule module(kRealClock);
    module.host().stopRecording();
    for (auto _ : state) {
        state.PauseTiming();
        module.uninit();
        state.ResumeTiming();
        module.init();
    }
}
BENCHMARK(init)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

/// From inside a channel, which it has to leave first. The aim is less than 100 ms.
void uninit(benchmark::State& state) {
    LoadedModule module(kRealClock);
    module.host().stopRecording();
    for (auto _ : state) {
        state.PauseTiming();
        module.init();
        module.join();
        state.ResumeTiming();
        module.uninit();
    }
}
BENCHMARK(uninit)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace VXMediaTrans
