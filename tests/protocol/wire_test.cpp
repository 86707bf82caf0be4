/*
 * Pins down the byte layout of the wire format and how its readers and writers behave at their
 * limits. Values are packed to bytes and compared with hex text, or hex text is unpacked and
 * compared with values. Errors are sticky flags beside the data: a failed read or write still
 * yields something defined, and the caller learns of it from hasError() or a false return.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/messages/signal_channel.h"
#include "protocol/wire/net_addr.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"
#include "protocol/wire/proxy_addr_info.h"
#include "protocol/wire/stream_group_id.h"
#include "support/hex.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::Pair;

PSignalStringMsg textMessage(std::string text) {
    PSignalStringMsg message;
    message.m_text = std::move(text);
    return message;
}

TEST(Pack, WritesLittleEndianWithoutPadding) {
    const std::map<u8, std::string> map = {{2, "b"}, {1, ""}};
    // Strings carry a two-byte length, vectors and maps a four-byte count, and a bool takes one
    // byte.
    EXPECT_EQ(packToString(u8{1}, true, u16{0x1234}, i32{-2}, u64{1}, std::string("hi"),
                           std::vector<u16>{7}, map),
              fromHex("01 01 3412 feffffff 0100000000000000"
                      "0200 6869"                       // string
                      "01000000 0700"                   // vector
                      "02000000 01 0000 02 0100 62"));  // map, in key order
}

TEST(Pack, RefusesAShortStringOfMoreThan65535Bytes) {
    PackBuffer buffer;
    Pack pack(buffer);
    pack.pushString(std::string(65535, 'x'));
    EXPECT_FALSE(pack.hasError());
    EXPECT_EQ(pack.bytes().substr(0, 3), fromHex("ffff 78"));

    pack.pushString(std::string(65536, 'x'));
    EXPECT_TRUE(pack.hasError());
    // The refused string still leaves an empty one, a zero length without text, after the first
    // string's 2 + 65535 bytes.
    EXPECT_EQ(pack.bytes().substr(2 + 65535), fromHex("0000"));
}

TEST(Pack, ReplacesInsideAcrossAndAtTheEnd) {
    PackBuffer buffer;
    // Six zero bytes are set aside and not counted by size(), while replace positions count from
    // the start of the buffer.
    Pack pack(buffer, 6);
    EXPECT_EQ(pack.size(), 0U);
    EXPECT_EQ(pack.replaceUint16(1, 0x2211), 3U);
    // Bytes 4 to 7 run two past the six present, so the buffer grows to eight. The next call's
    // position, 100, lies beyond the end, so its value is appended at 8.
    pack.replaceUint32(4, 0x66554433);
    pack.replaceUint16(100, 0x8877);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), fromHex("00 1122 00 33445566 7788"));
}

TEST(PackBuffer, StaysAsItIsWhenAskedToOutgrowItsLimit) {
    PackBuffer buffer;
    ASSERT_TRUE(buffer.append("abc", 3));
    EXPECT_FALSE(buffer.reserve(PackBuffer::kMaxBytes + 1));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abc");
}

TEST(Unpack, AShortReadYieldsZeroAndLeavesTheBytes) {
    const std::string bytes = fromHex("3412");
    Unpack unpack(bytes);
    // Two bytes cannot fill four, so nothing is consumed and the next read still gets them. That
    // good read does not clear the error.
    EXPECT_EQ(unpack.popUint32(), 0U);
    EXPECT_EQ(unpack.popUint16(), 0x1234);
    EXPECT_TRUE(unpack.hasError());
}

TEST(Unpack, ACutStringTakesWhatIsLeft) {
    // The length says ten, but four bytes follow.
    const std::string bytes = fromHex("0a00 61626364");
    Unpack unpack(bytes);
    EXPECT_EQ(unpack.popString(), "abcd");
    EXPECT_TRUE(unpack.hasError());
    EXPECT_TRUE(unpack.empty());
}

TEST(Unpack, AHugeCountEndsWithTheInput) {
    std::vector<u16> values;
    EXPECT_FALSE(unpackFromString(fromHex("ffffffff 0100 0200 0300"), values));
    // The fourth read fails and leaves its zero in the vector, then the loop stops instead of
    // running to the count of 0xffffffff.
    EXPECT_THAT(values, ElementsAre(1, 2, 3, 0));
}

TEST(Unpack, KeepsTheFirstOfTwoEqualKeysAndTakesAnyByteAsTrue) {
    std::map<u8, u8> map;
    bool flag = false;
    // The second value for key 7 is read but dropped, and the two bytes left over at the end are
    // no error.
    EXPECT_TRUE(unpackFromString(fromHex("02000000 0701 0702  80  eeee"), map, flag));
    EXPECT_THAT(map, ElementsAre(Pair(7, 1)));
    EXPECT_TRUE(flag);
}

TEST(PacketWriter, AReusedWriterLeavesNothingOfTheLastFrame) {
    PacketWriter writer(1, textMessage(std::string(70000, 'x')));
    EXPECT_TRUE(writer.hasError());

    // The shorter text comes second, so any bytes kept from "longer" would show in the result.
    for (const char* text : {"longer", "a"}) {
        writer.reset();
        writer.marshal(makeUri(2072, ServerType::kMediaProxy), textMessage(text));
        writer.writeHeader();
    }
    EXPECT_FALSE(writer.hasError());
    // The length 0x0d covers the whole frame: ten bytes of header, two of string length and one of
    // text. Result code 200 (c8) is the default.
    EXPECT_EQ(writer.bytes(), fromHex("0d000000 02180800 c800  0100 61"));
}

TEST(PacketWriter, MarshalToStringTellsWhetherTheFrameIsGood) {
    std::string frame;
    EXPECT_TRUE(marshalToString(textMessage(""), 102, frame));
    EXPECT_EQ(frame, fromHex("0c000000 66000000 c800  0000"));
    EXPECT_FALSE(marshalToString(textMessage(std::string(70000, 'x')), 102, frame));
}

TEST(PacketReader, ReadsBothFormsOfTheHeader) {
    const struct {
        const char* frame;
        u32 length, uri, resCode, bodySize;
        bool error;
    } cases[] = {
        {"0c000000 02180800 9401 aabb", 12, 530434, 404, 2, false},
        {"3512 0080 aabb", 0x123, 5, 200, 4, false},
        {"0c000000 021808", 12, 0, 0x1802, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const std::string frame = fromHex(c.frame);
        PacketReader reader(frame);
        reader.readHeader();
        EXPECT_EQ(reader.length(), c.length);
        EXPECT_EQ(peekFrameLength(frame.data(), frame.size()), c.length);
        EXPECT_EQ(reader.uri(), c.uri);
        EXPECT_EQ(reader.resCode(), c.resCode);
        EXPECT_EQ(reader.body().size(), c.bodySize);
        EXPECT_EQ(reader.body().hasError(), c.error);
    }
}

TEST(StreamGroupId, PrintsUnsignedButForTheSid) {
    EXPECT_EQ((StreamGroupId{255, 32, 65535, ~0ULL, 0xFFFFFFFF, 65535}).toString(),
              "255-32-65535--1-4294967295-65535");
    EXPECT_TRUE((StreamGroupId{.m_streamType = 32}).isAudio());
    EXPECT_TRUE((StreamGroupId{.m_streamType = 31}).isVideo());
}

TEST(StreamGroupId, IsOrderedAsItsWireBytes) {
    std::vector<StreamGroupId> ids;
    for (size_t byte = 0; byte < 18; ++byte) {
        std::string bytes(18, '\0');
        // Ids compare by their little-endian bytes, not by numeric value: in a two-byte field
        // 0x0081 (81 00) sorts above 0x8100 (00 81). The set top bit also exposes a signed
        // comparison.
        bytes[byte] = '\x81';
        ASSERT_TRUE(unpackFromString(bytes, ids.emplace_back()));
    }
    for (const auto& a : ids) {
        for (const auto& b : ids) {
            EXPECT_EQ(a < b, packToString(a) < packToString(b));
        }
    }
}

TEST(SharedRecords, HaveTheirLayouts) {
    const CdnGroupId group{"g", 9, 7};
    EXPECT_EQ(packToString(group), fromHex("0100 67 0900 0700"));
    EXPECT_EQ(group.toString(), "g_9_7");

    EXPECT_EQ(packToString(ProxyAddrInfo{0x0100007F, {81, 80}, {53}, {{2, 0x35}}}),
              fromHex("7f000001  02000000 5100 5000  01000000 3500  01000000 02 35000000"));
}

TEST(NetAddr, EqualityIsTheIpAndThePortsInOrder) {
    NetAddr a;
    a.m_tcpPorts = {1, 2};
    NetAddr b = a;
    // The round-trip time is a measurement, not part of the address, so it must not affect
    // equality.
    b.m_rtt = 5;
    EXPECT_EQ(a, b);
    b.m_tcpPorts = {2, 1};
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace VXMediaTrans
