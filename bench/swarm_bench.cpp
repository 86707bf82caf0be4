// Run it through scripts/isolated. It takes about five minutes.

#include <thread>

#include <benchmark/benchmark.h>

#include "support/swarm.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;

u64 cpuMsOfAll(const Swarm& swarm) {
    u64 cpuMs = 0;
    for (const u64 uid : swarm.uids()) {
        cpuMs += swarm.stateOf(uid).m_cpuMs;
    }
    return cpuMs;
}

/// What is left for the CDN to send once the viewers of a 1.3 Mbit/s stream have found each other,
/// and what a viewer costs then, its checks of the frames included. Each viewer takes at least half
/// of the sub-streams from the CDN, so 50 percent is the best.
void swarm(benchmark::State& state) {
    constexpr auto kSettlingTime = 40s;
    constexpr auto kSpan = 20s;
    const auto viewers = static_cast<u32>(state.range(0));
    Swarm swarm(viewers, Swarm::Schedule::kByViewers);
    std::this_thread::sleep_for(kSettlingTime);
    for (auto _ : state) {
        const u64 cpuBefore = cpuMsOfAll(swarm);
        state.counters["cdn_percent"] = 100 * swarm.measureCdnShare(kSpan);
        const std::chrono::milliseconds cpu(cpuMsOfAll(swarm) - cpuBefore);
        state.counters["percent_of_core_per_viewer"] = 100.0 * cpu / kSpan / viewers;
        state.counters["on_full_pull"] = swarm.cdn().fullPullCount();
    }
}
BENCHMARK(swarm)->RangeMultiplier(2)->Range(2, 16)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);

}  // namespace
}  // namespace VXMediaTrans
