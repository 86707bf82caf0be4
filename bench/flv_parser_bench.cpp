// The FLV parser's time for each byte, which must not depend on how many arrive at once, nor on
// where the blocks are cut.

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

enum class Giving { kBorrowed, kCopied };

/// Blocks cut where a TCP stream cuts them, wherever that falls in a tag: 6 KiB pictures in blocks
/// of a segment, of a common read and of a large one, given as the pull gives them or copied.
void cutFlvBlocksIntoTags(benchmark::State& state) {
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const auto giving = static_cast<Giving>(state.range(1));
    const std::string tag = flv::videoFrame(1, false, std::string(6 * 1024 - 20, 'x'));
    // Twice a run of tags longer than a block, so that a block may start anywhere in the run.
    std::string run;
    while (run.size() < blockSize) {
        run += tag;
    }
    const std::string loop = run + run;

    FlvTagReader reader;
    reader.append(flv::fileHeader());
    std::size_t offset = 0;
    for (auto _ : state) {
        const std::string_view block = std::string_view(loop).substr(offset, blockSize);
        offset = (offset + blockSize) % run.size();
        if (giving == Giving::kBorrowed) {
            const FlvTagReader::BorrowedBlock borrowed = reader.borrow(block);
            while (auto next = reader.nextTag()) {
                benchmark::DoNotOptimize(next);
            }
        } else {
            reader.append(block);
            while (auto next = reader.nextTag()) {
                benchmark::DoNotOptimize(next);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(cutFlvBlocksIntoTags)
    ->ArgNames({"block", "copied"})
    ->ArgsProduct({{1448, 16'000, 65'536}, {0, 1}});

}  // namespace
}  // namespace VXMediaTrans
