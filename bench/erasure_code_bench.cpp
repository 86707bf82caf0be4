// The erasure code on a typical group: ten data blocks of 1200 bytes and four recovery blocks.
//
// Machines differ, so each case also reports `timesXor`: its time over that of a vectorised XOR of
// the same ten blocks, measured in turns with it. The aims are 25 for encoding and 50 for
// rebuilding four blocks.

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/fec/cauchy_codec.h"
#include "foundation/fec/xor_blocks.h"

namespace VXMediaTrans {
namespace {

constexpr int kDataCount = 10;
constexpr int kRecoveryCount = 4;
constexpr int kBlockBytes = 1200;
constexpr int kCallsPerTurn = 64;

struct Group {
    Group() {
        std::ranges::generate(m_data, std::mt19937(1));
        for (int index = 0; index < kDataCount; ++index) {
            m_dataBlocks[index] = &m_data[index * kBlockBytes];
        }
    }

    std::array<u8, kDataCount * kBlockBytes> m_data{};
    std::array<u8, kRecoveryCount * kBlockBytes> m_recovery{};
    std::array<u8, kBlockBytes> m_parity{};
    std::array<const u8*, kDataCount> m_dataBlocks{};
};

template <typename Work>
double secondsForTurn(Work work) {
    const auto start = std::chrono::steady_clock::now();
    for (int call = 0; call < kCallsPerTurn; ++call) {
        work(call);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + std::ssize(values) / 2;
    std::ranges::nth_element(values, middle);
    return *middle;
}

/// Medians keep the turns in which another process had the core out of the figures.
template <typename Work>
void compareWithXor(benchmark::State& state, Group& group, Work work) {
    std::vector<double> xorSeconds;
    std::vector<double> workSeconds;
    for ([[maybe_unused]] auto iteration : state) {
        xorSeconds.push_back(
            secondsForTurn([&](int) { xorBlocks(group.m_parity, group.m_dataBlocks); }));
        workSeconds.push_back(secondsForTurn(work));
    }
    constexpr double kNsPerSecond = 1e9;
    state.counters["xorNs"] = median(xorSeconds) * kNsPerSecond / kCallsPerTurn;
    state.counters["groupNs"] = median(workSeconds) * kNsPerSecond / kCallsPerTurn;
    state.counters["timesXor"] = median(workSeconds) / median(xorSeconds);
}

void encode(benchmark::State& state) {
    Group group;
    compareWithXor(state, group, [&](int) {
        benchmark::DoNotOptimize(cauchy_256_encode(kDataCount, kRecoveryCount,
                                                   group.m_dataBlocks.data(),
                                                   group.m_recovery.data(), kBlockBytes));
    });
}

/// Each call of a turn loses four other blocks. The time does not depend on the bytes, so the
/// recovery blocks are not restored between calls.
void rebuildFourBlocks(benchmark::State& state) {
    Group group;
    std::mt19937 random(2);
    std::vector<std::array<CauchyBlock, kDataCount>> arrivals(kCallsPerTurn);
    for (auto& blocks : arrivals) {
        for (u8 row = 0; row < kDataCount; ++row) {
            blocks[row] = {&group.m_data[row * kBlockBytes], row};
        }
        std::ranges::shuffle(blocks, random);
        for (u8 index = 0; index < kRecoveryCount; ++index) {
            blocks[index] = {&group.m_recovery[index * kBlockBytes], u8(kDataCount + index)};
        }
    }
    compareWithXor(state, group, [&](int call) {
        auto blocks = arrivals[call];
        if (cauchy_256_decode(kDataCount, kRecoveryCount, blocks.data(), kBlockBytes) != 0) {
            state.SkipWithError("decoding failed");
        }
    });
}

BENCHMARK(encode);
BENCHMARK(rebuildFourBlocks);

}  // namespace
}  // namespace VXMediaTrans
