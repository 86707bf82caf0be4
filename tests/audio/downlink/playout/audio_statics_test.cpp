/*
 * Drives the module's audio statistics by hand and checks the reports that reach the host. A
 * fixture joins a running module, changes the counters on the transport thread and then moves the
 * host's clock on. Reports of several kinds come through one event type as packed bytes, so the
 * fixture sorts them by URI and unpacks them. The counting has to come before the clock step or
 * the leave that sends the report.
 */
#include "audio/downlink/report/audio_statics.h"

#include <gtest/gtest.h>

#include <vxmediatrans/events/audio_play.h>
#include <vxmediatrans/events/signal.h>
#include <vxmediatrans/requests/audio.h>

#include "audio/audio_context.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/stats/audio_receive_records.h"
#include "audio/link/audio_link_manager.h"
#include "foundation/host.h"
#include "protocol/messages/audio_statics.h"
#include "protocol/wire/packet_writer.h"
#include "protocol/wire/unpack.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

class AudioStaticsTest : public testing::Test {
protected:
    // The members are built before this body runs, so both recordings are in place when the join
    // starts. They in turn need m_module declared ahead of them, as their initializers call host()
    // on it.
    AudioStaticsTest() { m_module.join(); }

    template <typename Action>
    void withStatics(Action action) {
        // The action is captured by reference, which relies on onTransportThread running it before
        // it returns.
        m_module.onTransportThread([&action] { action(audio_play::statics()); });
    }

    template <typename Report>
    std::vector<Report> reports() {
        std::vector<Report> found;
        for (const AudioPlayStaticsEvent& event : m_events.all()) {
            if (event.m_uri == Report::kUri) {
                // The header comes before the body and has to be cut off first. For a packet
                // shorter than the header substr throws, which fails the test.
                Unpack body(std::string_view(event.m_packet).substr(PacketHeader::kSize));
                found.emplace_back().unmarshal(body);
            }
        }
        return found;
    }

    RunningModule m_module;
    standin::Recording<AudioPlayStaticsEvent>& m_events =
        m_module.host().record<AudioPlayStaticsEvent>();
    standin::Recording<ChannelAudioStateEvent>& m_states =
        m_module.host().record<ChannelAudioStateEvent>();
};

TEST_F(AudioStaticsTest, ReportsThePlayEachMinuteAndTheLossRunsAtLeave) {
    m_module.host().settings().m_lowLatencyService = true;
    withStatics([](AudioStatics& statics) {
        statics.countPlayedFrames(7, 100);
        statics.addContinuousLoss(1);
        statics.addContinuousLoss(55);
        statics.addSpeakerStatics(7, {{412, 100}});
        statics.addAudioError(AudioErrorType::kNetChange);
        // As the master proxy's login answer leaves it.
        audio::audioLinks().master().getChannel(Channel::kTcp).setWanIsp(9);
    });
    m_module.advanceSeconds(62);
    m_module.leave();

    const auto play = reports<PAudioPlayStatics>();
    ASSERT_EQ(play.size(), 1U);
    EXPECT_EQ(play[0].m_speakers.at(7).at(0).at(412), 100U);
    EXPECT_EQ(play[0].m_keys.at(8), 1U << 25);
    EXPECT_EQ(play[0].m_keys.at(606), 1U);
    const auto loss = reports<PAudioContLossStatics>();
    ASSERT_EQ(loss.size(), 1U);
    // The map goes from an index to a number of runs: the run of 1 is at index 0 and the run of 55
    // at index 39, one of each.
    EXPECT_EQ(loss[0].m_lossRuns.at(0), (PAudioContLossMap{{0, 1}, {39, 1}}));
    EXPECT_EQ(loss[0].m_frameStats.at(0).m_played, 100U);
    EXPECT_EQ(loss[0].m_userMediaIsp, 9U);
    EXPECT_TRUE(reports<PAudioUploadStatics>().empty());
    ASSERT_EQ(m_states.all().size(), 1U);
    EXPECT_EQ(m_states.all()[0].m_state, ChannelAudioStateEvent::kPlaying);
}

TEST_F(AudioStaticsTest, ReportsTheUploadOfAHostThatPublishes) {
    m_module.host().m_publishesAudio = true;
    m_module.advanceSeconds(22);

    // -32768 has no positive counterpart in 16 bits, so its magnitude has to be taken in a wider
    // type.
    const i16 samples[] = {5, -32768};
    VolumeLevelRequest volume;
    volume.m_samples = samples;
    volume.m_sampleCount = 2;
    m_module.call(volume);
    EXPECT_EQ(volume.m_level, 100U);
    withStatics([](AudioStatics& statics) {
        for (int packet = 0; packet < 4; ++packet) {
            statics.countVoicePacketSent();
        }
        statics.countTimeoutResend(3);
        PNotifyVoicePkgNum counts;
        // 100 sent and 80 received leave a difference of 20, the value expected at key 10.
        counts.m_linkSent = 100;
        counts.m_linkRecv = 80;
        statics.onQVSUploadState(counts);
    });
    m_module.advanceSeconds(20);

    const auto upload = reports<PAudioUploadStatics>();
    ASSERT_EQ(upload.size(), 1U);
    const std::map<u32, u32> expected{{8, 1U << 27}, {10, 20}, {27, 0}, {202, 25}, {204, 4}};
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(upload[0].m_keys.at(key), value) << key;
    }
}

TEST_F(AudioStaticsTest, TellsOfASpeakerWhoIsAnnouncedButNotHeard) {
    const auto announce = [](AudioStatics& statics) { statics.innerOnIAmSpeaking(7, true, {}); };
    withStatics(announce);  // Too early to count.
    m_module.advanceSeconds(11);
    withStatics(announce);
    m_module.advanceSeconds(20);
    // The leave comes after 31 seconds. No played frame of speaker 7 was counted, hence the state
    // of not being heard.
    m_module.leave();

    ASSERT_EQ(m_states.all().size(), 1U);
    EXPECT_EQ(m_states.all()[0].m_state, ChannelAudioStateEvent::kSpeakerNotHeard);
    const auto quarter = reports<PAudioStatPer15M>();
    ASSERT_EQ(quarter.size(), 1U);
    EXPECT_EQ(quarter[0].m_counts, (std::vector<u32>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(quarter[0].m_speakers.at(7).at(2), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
