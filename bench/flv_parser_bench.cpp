// The FLV parser's time for each byte, which must not depend on how many arrive at once.

#include <benchmark/benchmark.h>

#include "cdn/flv/flv_tag_reader.h"
#include "support/flv_builder.h"

namespace VXMediaTrans {
namespace {

void cutFlvIntoTags(benchmark::State& state) {
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const std::string tag = flv::audioFrame(1, std::string(239, 'x'));  // 256 bytes in all
    std::string block;
    while (block.size() < blockSize) {
        block += tag;
    }

    FlvTagReader reader;
    reader.append(flv::fileHeader());
    for (auto _ : state) {
        reader.append(block);
        while (auto next = reader.nextTag()) {
            benchmark::DoNotOptimize(next);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(cutFlvIntoTags)->RangeMultiplier(16)->Range(4 << 10, 1 << 20);

}  // namespace
}  // namespace VXMediaTrans
