/*
 * Checks the small numeric helpers: byte order, conversions, call counters, random numbers and
 * media rates. Most cases sit at a limit, where a plain cast, sum or division would overflow or be
 * undefined. The counters and the random generator carry state between calls, so their tests
 * depend on the order of the calls.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "foundation/byte_io.h"
#include "foundation/counters.h"
#include "foundation/media_rates.h"
#include "foundation/numeric.h"
#include "foundation/random.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

TEST(ByteIo, WritesAndReadsBothByteOrders) {
    std::vector<u8> bytes;
    // A width of 3 keeps the low three bytes, so the leading 0xff is dropped. The double -2 is
    // 0xc0 followed by seven zero bytes.
    ByteWriter(bytes)
        .writeBe<u32, 3>(0xff010203)
        .writeLe<u16>(0x0405)
        .writeDoubleBe(-2)
        .writeText("a");
    EXPECT_THAT(bytes, ElementsAre(1, 2, 3, 5, 4, 0xc0, 0, 0, 0, 0, 0, 0, 0, 'a'));

    ByteReader reader(bytes);
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_EQ((reader.readBe<u32, 3>()), 0x010203U);
    EXPECT_EQ(reader.readLe<u16>(), 0x0405);
    EXPECT_EQ(reader.readDoubleBe(), -2);
    EXPECT_EQ(reader.readText(1), "a");
    EXPECT_TRUE(reader.ok());
}

TEST(ByteIo, AReadPastTheEndFailsTheReaderForGood) {
    // Two bytes are left after the skip. The largest count would wrap to 0 if it were added to the
    // position, and so slip past a check made on the sum.
    for (const std::size_t count : {std::size_t{3}, ~std::size_t{0}}) {
        ByteReader reader(std::string_view("abc"));
        reader.skip(1);
        EXPECT_TRUE(reader.readBytes(count).empty());
        // Two bytes are still unread, but a failed reader yields only zeros and empty ranges.
        EXPECT_EQ(reader.readU8(), 0);
        EXPECT_FALSE(reader.ok());
        EXPECT_TRUE(reader.rest().empty());
    }
}

TEST(Numeric, ConversionsAreDefinedForEveryInput) {
    EXPECT_EQ(saturatingCast<u32>(7.9), 7U);
    EXPECT_EQ(saturatingCast<u32>(-1.0), 0U);
    // This is 2^32, the first value too large. A float cannot hold 2^32 - 1, so a comparison with
    // that limit rounds up to this very value.
    EXPECT_EQ(saturatingCast<u32>(4294967296.0F), 0xffffffff);
    EXPECT_EQ(saturatingCast<u64>(HUGE_VAL), ~0ULL);
    EXPECT_EQ(saturatingCast<i16>(-1e9), -32768);
    EXPECT_EQ(saturatingCast<i32>(std::nan("")), 0);
    // The product is 4e11 and needs more than 32 bits before the division; a divisor of 0 gives 0.
    EXPECT_EQ(mulDiv(4'000'000'000, 100, 4'000'000'000), 100U);
    EXPECT_EQ(mulDiv(1, 100, 0), 0U);
    // Bit 56 wraps round to bit 0 and bit 0 moves to bit 8. A count of 65 leaves the value as it
    // is and is not taken modulo 64, which would give 10.
    EXPECT_EQ(rotl64((1ULL << 56) + 1, 8), 0x101U);
    EXPECT_EQ(rotl64(5, 65), 5U);
}

TEST(Counters, EveryNthStartsWhereAsked) {
    EveryNth first(3);
    EveryNth nth(3, EveryNth::Start::kAtNthCall);
    std::string passes;
    for (int call = 0; call < 6; ++call) {
        // A refusal of the first counter adds nothing, so six calls give eight characters: "f.",
        // ".", "n" and the same again.
        passes += first.pass() ? "f" : "";
        passes += nth.pass() ? "n" : ".";
    }
    EXPECT_EQ(passes, "f..nf..n");
}

TEST(Counters, EveryNthWithASpanAlsoPassesOnceTheSpanIsOverAndCountsAnewFromThere) {
    EveryNth lines(3);
    std::string passes;
    // The times of the calls; a pass shows how many were left out before it. A clock read less
    // than a span behind, as by another thread, lets nothing through; a lull of more than half the
    // clock's range is a span over like any other.
    constexpr u32 kHalfTheClock = 0x8000'0000;
    for (const u32 now : {1000U, 1001U, 1099U, 1100U, 1101U, 1102U, 1103U, 1104U, 1050U, 1105U,
                          1106U, 1105U + kHalfTheClock + 200U}) {
        u32 leftOut = 0;
        // The call at 1100 is due both as the third and by the span, and 1103 is the third after
        // it. The reading of 1050 passes nothing but is counted, so 1105 is the next third. The
        // last call follows a single omission and passes by the span alone.
        passes += lines.pass(leftOut, now, 100) ? std::to_string(leftOut) : ".";
    }
    EXPECT_EQ(passes, "0..2..2..2.1");
}

TEST(Random, StaysInRangeRepeatsFromASeedAndLeavesTheHostsGeneratorAlone) {
    std::srand(1);
    const int hostsNext = std::rand();
    // Seeding again rewinds the host's generator, so the final comparison fails if anything in
    // between drew from it or seeded it.
    std::srand(1);

    const auto draw = [] {
        seedRandom(5);
        std::vector<u32> numbers(1000);
        std::ranges::generate(numbers, randomNumber);
        return numbers;
    };
    const std::vector<u32> numbers = draw();
    EXPECT_EQ(draw(), numbers);
    EXPECT_THAT(std::ranges::max(numbers), testing::AllOf(testing::Gt(32000), testing::Le(32767)));
    EXPECT_EQ(randomBelow(0), 0U);
    EXPECT_EQ(std::rand(), hostsNext);
}

TEST(MediaRates, DeriveLimitsFromBitrateAndLoss) {
    EXPECT_EQ(getLimitByBitrate(150000), 6000U);
    EXPECT_EQ(getLimitByBitrate(150001), 9000U);
    EXPECT_EQ(getLimitByBitrate(1500000), 15000U);
    EXPECT_EQ(getLimitByBitrate(1500001), 18000U);
    EXPECT_EQ(scaleByBitrate(1), 300U);
    EXPECT_EQ(scaleByBitrate(20'000'000), 60000U);
    // 960000 bits are 100 packets of 1200 bytes, and 30 percent on top makes 130.
    EXPECT_EQ(packetsPerSecond(960000, 1200, 30), 130U);
    EXPECT_EQ(calcResendTimes(100, 100, 10), 2U);
    EXPECT_EQ(calcResendTimes(100, 100, 0), 1U);
    EXPECT_EQ(calcResendTimes(100, 100, 100), 10U);
    // A loss above 100 percent counts like no loss and does not get the ten sends of 100 percent.
    EXPECT_EQ(calcResendTimes(100, 100, 101), 1U);
}

TEST(MediaRates, ChooseTheResolutionToPublish) {
    const struct {
        u32 m_configuredHeight;
        bool m_forced;
        u32 m_rateKbps;
        bool m_keepSmaller;
        u32 m_width;
        u32 m_height;
    } cases[] = {
        {0, false, 1200, false, 1280, 720}, {0, false, 800, false, 1024, 576},
        {0, false, 799, false, 688, 384},   {1080, false, 0, false, 1920, 1080},
        {1080, false, 0, true, 1376, 768},  {361, false, 0, true, 656, 362},
        {0, false, 0, true, 1376, 768},     {333, true, 0, false, 555, 333},
    };
    for (const auto& row : cases) {
        // The source is 1366 x 768. Keeping the smaller size holds a configured 1080 at 768 lines,
        // and the width goes up to 1376, a multiple of 16. An odd 361 becomes 362, while a forced
        // size stays exactly 555 x 333. The result packs the width into the upper 16 bits.
        EXPECT_EQ(scaleResolution(1366, 768, 555, row.m_configuredHeight, row.m_forced,
                                  row.m_rateKbps, row.m_keepSmaller),
                  row.m_width << 16 | row.m_height)
            << row.m_width << "x" << row.m_height;
    }
}

}  // namespace
}  // namespace VXMediaTrans
