#include "audio/downlink/stats/audio_diagnose.h"

#include <atomic>

#include <gtest/gtest.h>

#include <vxmediatrans/decoders.h>
#include <vxmediatrans/events/signal.h>
#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/host.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/wire/packet_writer.h"
#include "protocol/wire/unpack.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kSpeaker = 77;
constexpr u64 kStream = 0x4D00000001;
constexpr u32 kFrameMs = 20;

/// A decoder that is ready and gives nothing back.
class SilentDecoder : public IHostAudioDecoder {
public:
    explicit SilentDecoder(std::atomic<u32>& calls) : m_calls(calls) {}

    void decode(const AVFrameArray& /*coded*/, AVFrameArray& /*decoded*/) override { ++m_calls; }

private:
    std::atomic<u32>& m_calls;
};

/// What a no-audio report told.
struct Diagnosis {
    u32 result;
    u64 hundredths;
    std::string line;
    std::string speaker;

    bool operator==(const Diagnosis&) const = default;
};

class AudioDiagnoseTest : public testing::Test {
protected:
    AudioDiagnoseTest() { m_module.join(); }

    std::vector<Diagnosis> diagnoses() const {
        std::vector<Diagnosis> found;
        for (const AudioPlayStaticsEvent& event : m_events.all()) {
            if (event.m_uri != PStaticsViaSig::kUri) {
                continue;
            }
            Unpack body(std::string_view(event.m_packet).substr(PacketHeader::kSize));
            PStaticsViaSig message;
            message.unmarshal(body);
            for (const StaticsViaSigItem& item : message.m_items) {
                if (item.m_name == "audio.no_audio") {
                    found.push_back({item.m_flag, item.m_value, item.m_dims.at("line"),
                                     item.m_dims.at("anchorUid")});
                }
            }
        }
        return found;
    }

    RunningModule m_module;
    standin::Recording<AudioPlayStaticsEvent>& m_events =
        m_module.host().record<AudioPlayStaticsEvent>();
};

TEST_F(AudioDiagnoseTest, AnEmptyDecodeIsToldAtTheNextReportAndThenCleared) {
    std::atomic<u32> decodes = 0;
    m_module.host().m_makeAudioDecoder = [&decodes](u64) {
        return std::make_unique<SilentDecoder>(decodes);
    };
    const auto receiver = m_module.onTransportThread([] {
        return audioRecv::packetHandler().addAudioReceiver(kSpeaker, host::tickCount(), true,
                                                           AudioStreamMode::kProxy, kStream);
    });
    m_module.advanceSeconds(1);  // The receiver's first tick starts its report period.
    const auto handler = AudioFrameManager::instance()->getAudioFrameHandler(kStream);
    ASSERT_TRUE(handler);
    for (u32 id = 1; id <= 20; ++id) {
        AVFrame frame;
        frame.m_mediaType = AVFrame::kAudio;
        frame.m_codecType = 1;
        frame.m_bVoiceActive = true;
        frame.m_idx = id;
        frame.m_endSeq = 2 * id;
        frame.m_duration = kFrameMs;
        frame.m_capStamp = 500'000 + id * kFrameMs;
        frame.m_recvStamp = host::tickCount();
        frame.m_data = m_module.host().memory().copyOf(std::vector<u8>(64, 1));
        frame.m_dataLen = 64;
        handler->addFrames({&frame, 1});
        handler->step(host::tickCount());
        m_module.host().clock().advance(kFrameMs);
    }
    EXPECT_GT(decodes, 0U);
    EXPECT_TRUE(diagnoses().empty());

    m_module.onTransportThread(
        [&receiver] { receiver->getQualityStatics().flushReports(host::tickCount()); });
    m_module.leave();  // Reports once more, with nothing new to tell.

    const std::string speaker = std::to_string(kSpeaker);
    EXPECT_EQ(diagnoses(), (std::vector<Diagnosis>{{15, 10000, "4", speaker},  //
                                                   {0, 0, "4", speaker}}));
}

TEST_F(AudioDiagnoseTest, TellsTheLineOfTheWayTheAudioComesAndTheLastProblemOnly) {
    m_module.onTransportThread([] {
        AudioDiagnose proxy(kSpeaker, AudioStreamMode::kProxy);
        proxy.setReasonCode(AudioDiagnose::kNoAudioData);
        proxy.setReasonCode(AudioDiagnose::kDecodedNothing);
        proxy.reportDiagnose();
        AudioDiagnose unknown(kSpeaker + 1, static_cast<AudioStreamMode>(0));
        unknown.setReasonCode(AudioDiagnose::kNoAudioData);
        unknown.reportDiagnose();
    });
    EXPECT_EQ(diagnoses(),
              (std::vector<Diagnosis>{{15, 10000, "4", std::to_string(kSpeaker)},
                                      {11, 10000, "255", std::to_string(kSpeaker + 1)}}));
}

TEST_F(AudioDiagnoseTest, LogsTheKindThatTheApplicationAsksFor) {
    m_module.onTransportThread([] {
        audioRecv::packetHandler().addAudioReceiver(kSpeaker, host::tickCount(), true,
                                                    AudioStreamMode::kProxy, kStream);
    });
    for (const u32 kind : {7U, 1U}) {
        AudioDiagnoseRequest request;
        request.m_diagnoseState = kind;
        m_module.call(request);
    }
    m_module.flush();
    EXPECT_EQ(m_module.host().countLogLines("meet-audio-diagnose from app.([--]->[--])"), 1U);
    EXPECT_EQ(m_module.host().countLogLines("meet-audio-diagnose from app.([--]->[bad audio])"),
              1U);
}

}  // namespace
}  // namespace VXMediaTrans
