// What the module reads inside frames: slice headers, and the servers' times in the SEI.

#include <gmock/gmock.h>

#include "foundation/text/base64_codec.h"
#include "foundation/text/text_utils.h"
#include "protocol/wire/packet_writer.h"
#include "support/running_module.h"
#include "video/downlink/playout/sei_delay_reader.h"
#include "video/downlink/playout/slice_header.h"

namespace VXMediaTrans {
namespace {

// H.264 marks a disposable slice by zero reference bits in the unit's first byte, so 0x41 is a
// reference and 0x01 isn't. H.265 keeps the unit type one bit up, hence the shifts. Where no slice
// can be found, the frame has to count as a reference and not as RASL.
TEST(SliceHeaderTest, TellsReferenceAndRaslFramesAndSurvivesBadLengths) {
    // In the wrapping row, 0xFFFFFFFC plus the four length bytes is 0 in 32 bits, so a walk that
    // followed it would never leave the first unit.
    const struct {
        const char* m_name;
        i32 m_codec;
        std::vector<u8> m_units;
        bool m_isReference;
        bool m_isRasl = false;
    } cases[] = {
        {"P slice", kCodecH264, {0, 0, 0, 1, 0x41}, true},
        {"disposable slice behind an SEI", kCodecH264, {0, 0, 0, 2, 6, 5, 0, 0, 0, 1, 0x01}, false},
        {"length that wraps to the start", kCodecH264, {0xFF, 0xFF, 0xFF, 0xFC, 6, 0x01}, true},
        {"length of zero", kCodecH264, {0, 0, 0, 0, 6, 0, 0, 0, 1, 0x01}, true},
        {"TRAIL_N behind an SEI", kCodecH265, {0, 0, 1, 39 << 1, 1, 0, 0, 0, 1, 0}, false},
        {"TRAIL_R", kCodecH265, {0, 0, 1, 1 << 1, 1}, true},
        {"RASL_N", kCodecH265, {0, 0, 0, 1, 8 << 1}, false, true},
        {"RASL_R", kCodecH265, {0, 0, 0, 1, 9 << 1}, true, true},
        {"start code at the very end", kCodecH265, {9, 9, 0, 0, 1}, true},
        {"header alone", kCodecH265, {}, true},
    };
    for (const auto& test : cases) {
        std::vector<u8> payload(16 + test.m_units.size());
        std::ranges::copy(test.m_units, payload.begin() + 16);
        AVFrame frame;
        frame.m_codecType = test.m_codec;
        frame.m_data = payload.data();
        frame.m_dataLen = static_cast<u32>(payload.size());
        EXPECT_EQ(getFrameReference(frame), test.m_isReference) << test.m_name;
        EXPECT_EQ(isRaslFrame(frame), test.m_isRasl) << test.m_name;

        // The buffer still holds its units, RASL ones in two rows, so false here shows that the
        // length is obeyed.
        frame.m_dataLen = 3;
        EXPECT_FALSE(isRaslFrame(frame));
    }
}

class SeiDelayReaderTest : public testing::Test {
protected:
    static constexpr u32 kNow = 90'000;

    SeiDelayReaderTest() { m_module.host().m_absoluteTimeOffsetMs = 1'700'000'000'000; }

    // Base 10000 plus the first stamp, 500, gives 10500, the capture stamp of the frame that
    // carries this text.
    static std::string packedInfo(u32 uri = PSeiServerDelayInfo::kUri) {
        PSeiServerDelayInfo info;
        info.m_uploader = {
            .m_encoderSource = 3, .m_uploaderType = 2, .m_stamps = {500, 7000, 8000, 9000}};
        info.m_path = {.m_baseStamp = 10'000, .m_lastPStamp = 77, .m_nodes = {{.m_valid = 1}}};
        std::string bytes;
        marshalToString(info, uri, bytes);
        return bytes;
    }

    // The length field counts base64 characters, not packed bytes; lengthError makes it disagree
    // with what follows.
    static std::string seiText(const std::string& bytes, int type = 200, int lengthError = 0) {
        const std::string coded = base64Encode(bytes);
        return formatText("VEXA:%08d:%016d:", type, static_cast<int>(coded.size()) + lengthError) +
               coded;
    }

    AVFrame read(u32 capStamp, std::vector<std::string> texts = {}) {
        AVFrame frame;
        frame.m_capStamp = capStamp;
        frame.m_recvStamp = kNow - 30;
        frame.m_seiList = std::move(texts);
        m_reader.read(frame, kNow);
        return frame;
    }

    RunningModule m_module;
    SeiDelayReader m_reader{1};
};

TEST_F(SeiDelayReaderTest, CarriesTheStagesForwardForAMinute) {
    const AVFrame carrier = read(10'500, {"other", seiText(packedInfo())});
    EXPECT_EQ(carrier.m_netRecvTime, 1'700'000'000'000 + m_module.host().clock().now64() - 30);
    EXPECT_EQ(carrier.m_seiStage1, 7000U);
    // Stages move with the capture stamp: 10460 is 40 before the carrier, so 8000 becomes 7960;
    // 11500 is 1000 after it, so 9000 becomes 10000.
    EXPECT_EQ(read(10'460).m_seiStage2, 7960U);

    m_reader.expire(kNow + 60'000);
    EXPECT_EQ(read(11'500).m_seiStage3, 10'000U);
    // One millisecond past the minute the stages are gone, but the uploader type and the last P
    // stamp stay.
    m_reader.expire(kNow + 60'001);
    const AVFrame later = read(11'540);
    EXPECT_FALSE(later.m_hasSeiDelay);
    EXPECT_EQ(later.m_uploaderType, 2);
    EXPECT_EQ(later.m_seiLastPStamp, 77U);
}

TEST_F(SeiDelayReaderTest, SkipsTextsThatAreNotWhatTheyClaim) {
    const std::string info = packedInfo();
    std::string countless = info;
    // The count lies 23 bytes from the end, in front of the 19 bytes that follow it. It now claims
    // 4294967295 nodes.
    countless.replace(info.size() - 19 - 4, 4, "\xFF\xFF\xFF\xFF");  // The number of nodes.
    std::string hugeLength = seiText(info);
    // Offset 14 is the first of the length's sixteen digits, so the number no longer fits 32 bits.
    hugeLength.replace(14, 4, "4294");

    for (const std::string& text :
         {seiText(info, 100), seiText(info, 200, 1), seiText(""), seiText(packedInfo(1234)),
          seiText(info.substr(0, info.size() - 1)), seiText(countless), hugeLength,
          seiText(info).substr(0, 20)}) {
        // All texts go through one reader, so each false also shows that no earlier text left
        // stages behind.
        EXPECT_FALSE(read(10'500, {text}).m_hasSeiDelay) << text;
    }

    m_module.host().m_absoluteTimeOffsetMs = 0;
    EXPECT_FALSE(read(10'500, {seiText(info)}).m_hasSeiDelay);
}

}  // namespace
}  // namespace VXMediaTrans
