/*
 * Checks that a streamed body is cut into numbered packets however it arrives, and that a size out
 * of range stops the cutting. Each slice is a little-endian 8-byte sequence and 2-byte size, which
 * counts those ten bytes too, then the packet. `cut` appends bytes and takes slices until none is
 * whole; the rest waits in the cutter for the next append.
 */
#include "cdn/slices/slice_cutter.h"

#include <gmock/gmock.h>

#include "foundation/byte_io.h"

namespace VXMediaTrans {
namespace {

using Slices = std::vector<std::pair<u64, std::string>>;

Slices cut(SliceCutter& cutter, std::string_view bytes) {
    Slices slices;
    cutter.append(bytes);
    while (const auto slice = cutter.next()) {
        slices.emplace_back(slice->m_seq, slice->m_packet);
    }
    return slices;
}

TEST(SliceCutterTest, GivesTheSameSlicesWhereverTheBodyIsSplit) {
    const std::string body(
        "\x01\x02\0\0\0\0\0\x80"  // sequence
        "\x0d\0"                  // size, with these ten bytes
        "abc"
        "\x02\0\0\0\0\0\0\0\x0b\0"
        "d",
        24);
    // Splits 0 and 24 make one append empty; split 9 falls between the two bytes of the first
    // size.
    for (std::size_t split = 0; split <= body.size(); ++split) {
        SliceCutter cutter;
        Slices slices = cut(cutter, body.substr(0, split));
        std::ranges::copy(cut(cutter, body.substr(split)), std::back_inserter(slices));
        EXPECT_EQ(slices, (Slices{{0x8000000000000201, "abc"}, {2, "d"}})) << split;
        EXPECT_EQ(cutter.getBufferedBytes(), 0U);
    }
}

TEST(SliceCutterTest, StopsAtASizeOutOfRangeAndKeepsNothingMoreUntilItIsReset) {
    const std::pair<u16, bool> kSizes[] = {{9, false}, {10, true}, {8192, true}, {8193, false}};
    for (const auto& [size, isValid] : kSizes) {
        SCOPED_TRACE(size);
        std::string body;
        ByteWriter(body).writeLe<u64>(7).writeLe<u16>(size);
        // At least 11 bytes: the head is whole even for size 9, and size 10 leaves a byte over for
        // the reset to drop.
        body.resize(std::max<std::size_t>(size, 11));

        SliceCutter cutter;
        EXPECT_EQ(cut(cutter, body).size(), isValid ? 1U : 0U);
        EXPECT_EQ(cutter.getBadHead().has_value(), !isValid);
        if (!isValid) {
            cutter.append(body);
            EXPECT_EQ(cutter.getBufferedBytes(), body.size());
        }
        cutter.reset();
        EXPECT_EQ(cut(cutter, {"\x08\0\0\0\0\0\0\0\x0b\0x", 11}), (Slices{{8, "x"}}));
    }
}

}  // namespace
}  // namespace VXMediaTrans
