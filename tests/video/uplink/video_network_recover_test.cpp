/*
 * Checks the SEI marker that tells of a network recovery, on its way out and in. SeiCodec wraps
 * text in a user data unit, VideoNetworkRecover puts that unit into outgoing frames once
 * informNetworkRecover has enabled it, and hasRecoverMarker looks for the text in the SEI list of
 * a frame.
 */
#include "video/uplink/sei/video_network_recover.h"

#include <gtest/gtest.h>

#include "support/attached_host.h"
#include "support/hex.h"

namespace VXMediaTrans {
namespace {

using SeiCodec::Codec;

constexpr const char* kMarker = "VXMEDIASDK:NetRecover:";
/// Tag header, video header, one NAL unit and the trailer.
constexpr const char* kDeltaFrame =
    "09 00000b 00000100 000000  27 01 000000  00000002 419a  00000016";

class VideoNetworkRecoverTest : public testing::Test {
protected:
    // Works on a copy of the bytes, and checks that addSeiNal returns true exactly when it changed
    // the frame.
    std::string mark(const std::string& bytes, bool isKeyFrame) {
        HostBuffer frame =
            HostBuffer::copyOf({reinterpret_cast<const u8*>(bytes.data()), bytes.size()});
        const bool isMarked = m_recover.addSeiNal(frame, isKeyFrame, Codec::kH264, 1);
        std::string result(frame.data(), frame.data() + frame.size());
        EXPECT_EQ(isMarked, result != bytes);
        return result;
    }

    AttachedHost m_host;
    VideoNetworkRecover m_recover;
};

TEST(SeiCodecTest, WritesUserDataUnits) {
    const std::string text(300, 'x');
    const struct {
        Codec codec;
        // The size byte counts the data before escaping: 6 here, though a 03 is put in before the
        // 01. The 04 after two zeros needs none. A size of 300 is written as ff 2d, 255 + 45, and
        // the H.265 size 0x13 is a 16-byte UUID and 3 bytes of text.
        std::string data;
        std::string unit;
    } cases[] = {
        {Codec::kH264, "abc", fromHex("00000001 06 05 03 616263 80")},
        {Codec::kH264, fromHex("000001 000004"), fromHex("00000001 06 05 06 00000301 000004 80")},
        {Codec::kH264, text, fromHex("00000001 06 05 ff2d") + text + fromHex("80")},
        {Codec::kH265, "abc",
         fromHex("00000001 4e01 05 13 2ca2de09b51747dbbb55a4fe7fc2fc4e 616263 80")},
    };
    for (const auto& [codec, data, unit] : cases) {
        EXPECT_EQ(SeiCodec::encodeUserDataSei(codec, data), unit);
    }
}

TEST_F(VideoNetworkRecoverTest, MarksElevenFramesInFrontOfTheirNalUnits) {
    const std::string frame = fromHex(kDeltaFrame);
    const std::string config = fromHex("02000000 aabb");
    // The unit has 3 + 22 + 1 = 26 (0x1a) bytes. With its 4-byte length the tag's data grows from
    // 11 to 41 (0x29).
    const std::string markedTag =
        fromHex("09 000029 00000100 000000  27 01 000000  0000001a 06 05 16") + kMarker +
        fromHex("80  00000002 419a");

    m_recover.informNetworkRecover(/*isEnabled=*/false);
    EXPECT_EQ(mark(frame, false), frame);

    m_recover.informNetworkRecover(/*isEnabled=*/true);
    // A key frame may have a length-prefixed block in front, which stays in place. The trailer
    // counts it too: 6 + 11 + 41 = 58 (0x3a), against 52 (0x34) without it.
    EXPECT_EQ(mark(config + frame, true), config + markedTag + fromHex("0000003a"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(mark(frame, false), markedTag + fromHex("00000034"));
    }
    EXPECT_EQ(mark(frame, false), frame);
}

TEST_F(VideoNetworkRecoverTest, LeavesMalformedFramesAlone) {
    // In turn: a frame cut within the NAL unit's length, a prefix too short to hold a length, a
    // length beyond the data, and a length that ends inside the tag header.
    const std::pair<std::string, bool> cases[] = {
        {fromHex(kDeltaFrame).substr(0, 19), false},
        {fromHex("0100"), true},
        {fromHex("ffffffff") + fromHex(kDeltaFrame), true},
        {fromHex("07000000") + fromHex(kDeltaFrame), true},
    };
    m_recover.informNetworkRecover(/*isEnabled=*/true);
    for (const auto& [frame, isKeyFrame] : cases) {
        EXPECT_EQ(mark(frame, isKeyFrame), frame);
    }
}

TEST_F(VideoNetworkRecoverTest, FindsAMarkerOnceInTwoSeconds) {
    const struct {
        const char* text;
        u32 now;
        bool isFound;
    } steps[] = {
        {"NetRecover:VXMEDIASDK:", 100, false},
        {"VXMEDIASDK:NetRecover", 100, false},
        {"VXMEDIASDK:NoNetRecover:", 100, false},
        {kMarker, 100, true},
        {kMarker, 2099, false},
        {"VXMEDIASDK::other:NetRecover:", 2100, true},
    };
    for (const auto& [text, now, isFound] : steps) {
        AVFrame frame;
        frame.m_seiList = {"", text};
        EXPECT_EQ(m_recover.hasRecoverMarker(frame, now), isFound) << text << " at " << now;
    }
}

}  // namespace
}  // namespace VXMediaTrans
