/*
 * Checks the pieces of the audio uplink, mostly on objects the tests create and call directly:
 * acknowledgement bitmaps turned into ranges, the sequence window, the packing of frames into
 * packets, and the resend settings. The last test instead sends server parameters through the
 * running module and reads the shared configuration. Packet numbers go up in steps of 2.
 */
#include <gtest/gtest.h>

#include <vxmediatrans/events/publish.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_manager.h"
#include "audio/cs_seq_stauts.h"
#include "audio/uplink/acked_ranges.h"
#include "audio/uplink/audio_upload_preparer.h"
#include "audio/uplink/resend_params.h"
#include "core/requests/request_records.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/stream_data.h"
#include "support/dispatch_harness.h"

namespace VXMediaTrans {
namespace {

TEST(AudioAckTest, BitmapsBecomeRanges) {
    const auto rangesOf = [](u32 seq, u8 recent, u64 older) {
        PStreamDataAck3 ack;
        ack.m_seqNum = seq;
        ack.m_statusL = recent;
        ack.m_status64 = older;
        return collectAckedRanges(ack);
    };
    using Ranges = std::vector<AckedRange>;
    // Bit n of the first map is seq - 2(n + 1), so 0x03 adds 998 and 996, and neighbours join into
    // one range.
    EXPECT_EQ(rangesOf(1000, 0x03, 0), (Ranges{{996, 1000}}));
    // Bit 7 is 984. The older map goes on from there: bit 0 is 982 and bit 63 is 982 - 126 = 856.
    EXPECT_EQ(rangesOf(1000, 0x80, 1 | 1ULL << 63), (Ranges{{856, 856}, {982, 984}, {1000, 1000}}));
    // The maps reach below the first packet here; the walk ends at 2 and must not wrap around.
    EXPECT_EQ(rangesOf(10, 0xFF, ~0ULL), (Ranges{{2, 10}}));
}

TEST(AudioSeqWindowTest, SlidesAndKeepsItsWalksInside) {
    CSSeqStautsFec empty;
    EXPECT_EQ(empty.maxOwnRun(), 0U);
    EXPECT_EQ(empty.advanceAcked(), CSSeqStauts::kNone);

    CSSeqStautsDL window;
    window.markReceived(0, 0, 1);
    window.markReceived(8, 0b1111, 1);
    // Between 0 and 8 the numbers 2, 4 and 6 are missing, a run of three.
    EXPECT_EQ(window.maxLossRun(8, 64), 3U);
    window.markOwn(32766);
    window.markOwn(32768);
    // The window holds 16384 numbers, 2 to 32768 after the last mark. So 0 has slid out and has no
    // flags, while 2 is just inside.
    EXPECT_EQ(window.getFlags(0), 0);
    EXPECT_EQ(window.getFlags(2), CSSeqStauts::kKnown);
    EXPECT_EQ(window.getFlags(32768), CSSeqStauts::kOwn);
}

TEST(AudioUploadPreparerTest, FollowsAChangingFrameCount) {
    RunningModule module;
    AudioUploadPreparer preparer;
    const auto prepare = [&] {
        AudioFrameRequest frame{.m_codecId = 7, .m_data = HostBuffer::allocate(10)};
        return preparer.prepare(frame, 1000);
    };
    preparer.setUploadPrepareParam(200, 0, 0);
    // Although 200 frames are asked for, a packet is complete with 15.
    for (int frame = 1; frame < 15; ++frame) {
        ASSERT_FALSE(prepare());
    }
    ASSERT_TRUE(prepare());
    ASSERT_FALSE(prepare());
    ASSERT_FALSE(prepare());

    preparer.setUploadPrepareParam(1, 0, 0);
    // Two frames already wait when the count drops to 1. The third completes a packet that carries
    // all of them, so none is lost.
    const auto overfull = prepare();
    ASSERT_TRUE(overfull);
    EXPECT_EQ(overfull->frameCount(), 3U);
    // 15 and 3 frames went before, so this packet begins with frame 19.
    EXPECT_EQ(prepare()->m_frameIndex, 19U);
}

TEST(AudioResendParamsTest, FollowTheServerAndThePath) {
    RunningModule module;
    ResendParams params;
    params.updateParam(30, params.expectedAckInterval());
    EXPECT_EQ(params.m_resendInterval, 150U);
    params.updateParam(400, params.expectedAckInterval());
    EXPECT_EQ(params.m_resendInterval, 301U);

    PSetMediaParam message;
    message.m_params = {{4128, 1}, {4131, 801}};
    // The value 801 is not taken over as it stands; the timeout ends at 601.
    params.setNonMergeLinkParam(&message);
    EXPECT_EQ(params.m_maxResendTimeout, 601U);
    message.m_params.clear();
    params.setNonMergeLinkParam(&message);
    EXPECT_EQ(params.m_mode, ResendParams::Mode::kHold);
}

TEST(AudioServerParamsTest, AKeyMeansWhatItsFormSays) {
    DispatchHarness module;
    auto& qualities = module.host().record<AudioEncodeQualityEvent>();
    const auto& config = AudioManager::instance()->getAudioConfigManager().getServerConfig();
    PSetMediaParam message;
    message.m_params = {{4131, 3}, {4135, 1}};

    module.fromProxy(frameOf(message));
    EXPECT_EQ(config.getBigDataInterval(), 15000U);
    EXPECT_EQ(config.getResendTimeout(), 0U);

    // The same keys under the other uri: only now does 4131 set the resend timeout. The repeat
    // must change nothing, so the three messages give one quality event.
    module.fromProxy(frameOf(message, PSetMediaParam::kQvsUri));
    module.fromProxy(frameOf(message, PSetMediaParam::kQvsUri));
    EXPECT_EQ(config.getResendTimeout(), 3U);
    ASSERT_EQ(qualities.size(), 1U);
    EXPECT_EQ(qualities.all()[0].m_audioQuality, 2U);
}

}  // namespace
}  // namespace VXMediaTrans
