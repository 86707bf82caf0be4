/*
 * Checks how received bytes and time are shared out by the number of speakers active at once, how
 * error types become names and bit masks, and how both reach the play report. The first two tests
 * call the code directly with made-up times and values. The last one feeds the module's own
 * statistics on the transport thread, lets a report period pass and reads the same keys from the
 * recorded packet.
 */
#include "audio/downlink/stats/audio_error_flow.h"

#include <gtest/gtest.h>

#include <vxmediatrans/events/signal.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/stats/audio_error_type.h"
#include "foundation/host.h"
#include "protocol/messages/audio_statics.h"
#include "protocol/wire/packet_writer.h"
#include "protocol/wire/unpack.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

struct Packet {
    u64 uid;
    u32 bytes;
    u32 atMs;
};

/// The bytes and the duration by number of speakers: keys 450 + (k - 1) and 455 + (k - 1).
using Windows = std::map<u32, std::pair<u32, u32>>;

Windows windowsOf(const std::map<u32, u32>& report) {
    Windows windows;
    for (u32 speakers = 1; speakers <= 5; ++speakers) {
        // For two speakers the keys are 451 and 456. at throws on a missing key, so the report
        // must carry all ten even when they are zero.
        const u32 bytes = report.at(449 + speakers);
        const u32 durationMs = report.at(454 + speakers);
        // A window with bytes but no time is kept, as after a first packet, which has no earlier
        // one to measure from.
        if (bytes != 0 || durationMs != 0) {
            windows[speakers] = {bytes, durationMs};
        }
    }
    return windows;
}

TEST(AudioErrorFlow, CountsBytesAndTimeByTheNumberOfActiveSpeakers) {
    RunningModule module;
    // Time counts when the number of speakers is the same as at the packet before. In the second
    // case the 200 ms up to 1200 go to no window, since one speaker became two; the 100 ms up to
    // 1300 go to window 2. Six and seven speakers share window 5 with five, so 1 ms and 2 ms add
    // up to 3. A speaker silent for 600 ms no longer counts, while one silent for 200 ms does.
    const struct {
        const char* what;
        std::vector<Packet> packets;
        Windows expected;
    } cases[] = {
        {"a first packet", {{1, 100, 1000}}, {{1, {100, 0}}}},
        {"a second speaker, then the first again",
         {{1, 100, 1000}, {2, 50, 1200}, {1, 10, 1300}},
         {{1, {100, 0}}, {2, {60, 100}}}},
        {"six speakers count as five",
         {{1, 1, 1000},
          {2, 1, 1001},
          {3, 1, 1002},
          {4, 1, 1003},
          {5, 1, 1004},
          {6, 1, 1005},
          {7, 1, 1007}},
         {{1, {1, 0}}, {2, {1, 0}}, {3, {1, 0}}, {4, {1, 0}}, {5, {3, 3}}}},
        {"a speaker silent for 700 ms is alone again",
         {{1, 100, 1000}, {1, 100, 1700}},
         {{1, {200, 700}}}},
        {"one that went quiet makes room for another",
         {{1, 100, 1000}, {2, 100, 1600}, {2, 100, 1650}},
         {{1, {300, 650}}}},
        {"a clock that steps back adds no time", {{1, 100, 1000}, {1, 100, 900}}, {{1, {200, 0}}}},
        {"across the wrap of the clock",
         {{1, 100, 0xFFFFFF00}, {1, 100, 0x40}},
         {{1, {200, 0x140}}}},
    };
    for (const auto& [what, packets, expected] : cases) {
        SCOPED_TRACE(what);
        AudioErrorFlow flow;
        u32 total = 0;
        for (const Packet& packet : packets) {
            // Across the wrap the unsigned difference is still right: 0x40 - 0xFFFFFF00 = 0x140,
            // or 320 ms.
            flow.addDownlinkFlow(packet.uid, packet.bytes, packet.atMs);
            total += packet.bytes;
        }
        std::map<u32, u32> report;
        flow.takeFlowBySpeakers(report);
        EXPECT_EQ(report.size(), 10U);
        EXPECT_EQ(windowsOf(report), expected);
        EXPECT_EQ(flow.takeTotalBytes(), total);
        EXPECT_EQ(flow.takeTotalBytes(), 0U);
        // The map still holds the first report, so this take has to overwrite the old values with
        // zeros.
        flow.takeFlowBySpeakers(report);
        EXPECT_TRUE(windowsOf(report).empty());
    }
    // Expecting one line over all the cases also shows that the wrap is not taken for a step back.
    EXPECT_EQ(module.host().countLogLines("error when calc audio flow, lastStamp 1000 now 900"),
              1U);
}

TEST(AudioErrorFlow, NamesAndMasksTheErrorTypes) {
    const auto type = [](u32 value) { return static_cast<AudioErrorType>(value); };
    const std::pair<u32, const char*> names[] = {
        {0, "noaudio"},       {13, "playtaked"}, {30, "appbackgroup"},
        {34, "pubmuteframe"}, {35, "unknown"},
    };
    for (const auto& [value, name] : names) {
        EXPECT_STREQ(audioErrorTypeName(type(value)), name) << value;
    }

    // Type n below 32 is bit n of the low word and from 32 on bit n - 32 of the high word: 0 and 8
    // give 0x101, 32 and 34 give 0x5. Types from 35 on set no bit.
    const struct {
        std::set<AudioErrorType> types;
        u32 low;
        u32 high;
    } masks[] = {
        {{}, 0, 0},
        {{type(31)}, 1U << 31, 0},
        {{type(33)}, 0, 1U << 1},
        {{type(0), type(8), type(32), type(34)}, 0x101, 0x5},
        {{type(35), type(63), type(64)}, 0, 0},
    };
    for (const auto& [types, low, high] : masks) {
        const AudioErrorBits bits = audioErrorBits(types);
        EXPECT_EQ(bits.m_low, low);
        EXPECT_EQ(bits.m_high, high);
    }
}

TEST(AudioErrorFlow, ThePlayReportCarriesTheFlowAndBothErrorMasks) {
    RunningModule module;
    module.join();
    auto& events = module.host().record<AudioPlayStaticsEvent>();
    module.onTransportThread([] {
        AudioStatics& statics = audio_play::statics();
        const u32 now = host::tickCount();
        statics.addSpeakerStatics(7, {{412, 1}});
        statics.getDownlinkFlow().addDownlinkFlow(7, 3000, now);
        // The second speaker comes 100 ms after the first, which no window counts. The 200 ms up
        // to the third packet go to window 2, with 2000 + 2500 = 4500 bytes.
        statics.getDownlinkFlow().addDownlinkFlow(8, 2000, now + 100);
        statics.getDownlinkFlow().addDownlinkFlow(7, 2500, now + 300);
        statics.addAudioError(AudioErrorType::kNoPlayTimeout);
        statics.addAudioError(AudioErrorType::kDownlinkLoss);
    });
    module.advanceSeconds(62);

    std::vector<PAudioPlayStatics> reports;
    for (const AudioPlayStaticsEvent& event : events.all()) {
        if (event.m_uri == PAudioPlayStatics::kUri) {
            Unpack body(std::string_view(event.m_packet).substr(PacketHeader::kSize));
            reports.emplace_back().unmarshal(body);
        }
    }
    ASSERT_EQ(reports.size(), 1U);
    const std::map<u32, u32>& keys = reports[0].m_keys;
    EXPECT_EQ(windowsOf(keys), (Windows{{1, {3000, 0}}, {2, {4500, 200}}}));
    // The two errors fall on different sides of the split: one is bit 8 of the low mask under key
    // 8, the other type 33, bit 1 of the high mask under key 27.
    EXPECT_EQ(keys.at(8), 1U << 8);
    EXPECT_EQ(keys.at(27), 1U << 1);
    EXPECT_GT(keys.at(460), 0U);  // The received kbit/s.
}

}  // namespace
}  // namespace VXMediaTrans
