/*
 * Follows the reason for missing audio from an empty decode to the report and the log. The fixture
 * joins a channel and records the play statistics events; receive puts frames into a handler, test
 * decoders give nothing back, and diagnoses reads the no-audio items out of the recorded packets.
 * One test goes the whole way from frame to report, one sets the reasons by hand and one sends the
 * application's request. Another holds the decode thread inside a batch while its speaker is
 * removed.
 */
#include "audio/downlink/stats/audio_diagnose.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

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
#include "support/eventually.h"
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

    // The output list stays empty, which is the case under test. The counter is atomic, so it can
    // be read while another thread decodes.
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
            // Other messages travel in the same event type, so the uri has to be checked before
            // the body is unmarshalled.
            if (event.m_uri != PStaticsViaSig::kUri) {
                continue;
            }
            // The body starts after the packet header; read from byte 0, the header would be taken
            // for message fields.
            Unpack body(std::string_view(event.m_packet).substr(PacketHeader::kSize));
            PStaticsViaSig message;
            message.unmarshal(body);
            for (const StaticsViaSigItem& item : message.m_items) {
                if (item.m_name == "audio.no_audio") {
                    // at throws when a dimension is missing, so an item without a line or a
                    // speaker fails the test instead of passing as an empty string.
                    found.push_back({item.m_flag, item.m_value, item.m_dims.at("line"),
                                     item.m_dims.at("anchorUid")});
                }
            }
        }
        return found;
    }

    // Adds one coded frame. The sequence number goes up by 2 and the capture time by 20 ms per id,
    // so id 3 has m_endSeq 6 and m_capStamp 500060; callers pass ids that rise by one to make an
    // unbroken stream.
    void receive(AudioFrameHandler& handler, u32 id) {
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
        handler.addFrames({&frame, 1});
    }

    void useSilentDecoders() {
        // Set this before the receiver is added, so that the factory is in place when a decoder is
        // asked for.
        m_module.host().m_makeAudioDecoder = [this](u64) {
            return std::make_unique<SilentDecoder>(m_decodes);
        };
    }

    std::shared_ptr<AudioReceiver> addReceiver() {
        return m_module.onTransportThread([] {
            return audioRecv::packetHandler().addAudioReceiver(kSpeaker, host::tickCount(), true,
                                                               AudioStreamMode::kProxy, kStream);
        });
    }

    // Declared before m_module and so destroyed after it: decoders hold a reference to this
    // counter for as long as the module keeps them.
    std::atomic<u32> m_decodes = 0;
    RunningModule m_module;
    standin::Recording<AudioPlayStaticsEvent>& m_events =
        m_module.host().record<AudioPlayStaticsEvent>();
};

TEST_F(AudioDiagnoseTest, AnEmptyDecodeIsToldAtTheNextReportAndThenCleared) {
    useSilentDecoders();
    const auto receiver = addReceiver();
    m_module.advanceSeconds(1);  // The receiver's first tick starts its report period.
    const auto handler = AudioFrameManager::instance()->getAudioFrameHandler(kStream);
    ASSERT_TRUE(handler);
    for (u32 id = 1; id <= 20; ++id) {
        receive(*handler, id);
        // The test steps the handler itself, in pace with the clock: 20 frames make 400 ms.
        handler->step(host::tickCount());
        m_module.host().clock().advance(kFrameMs);
    }
    EXPECT_GT(m_decodes, 0U);
    // Batches have come back empty by now, but the reason is kept until a report is due.
    EXPECT_TRUE(diagnoses().empty());

    m_module.onTransportThread(
        [&receiver] { receiver->getQualityStatics().flushReports(host::tickCount()); });
    m_module.leave();  // Reports once more, with nothing new to tell.

    const std::string speaker = std::to_string(kSpeaker);
    // 15 is what kDecodedNothing reports as. The first report clears it, so the one sent on
    // leaving carries 0 in both number fields.
    EXPECT_EQ(diagnoses(), (std::vector<Diagnosis>{{15, 10000, "4", speaker},  //
                                                   {0, 0, "4", speaker}}));
}

/// Holds its first batch until the test lets it go, and decodes nothing.
class HeldDecoder : public IHostAudioDecoder {
public:
    HeldDecoder(std::atomic<bool>& entered, std::latch& released)
        : m_entered(entered), m_released(released) {}

    void decode(const AVFrameArray& /*coded*/, AVFrameArray& /*decoded*/) override {
        // exchange returns the old value, so the first call alone waits. The flag is set before
        // the wait, which tells the test that the thread is inside decode.
        if (!m_entered.exchange(true)) {
            m_released.wait();
        }
    }

private:
    std::atomic<bool>& m_entered;
    std::latch& m_released;
};

// After an empty batch the decode thread looks the receiver up, while the receiver's removal
// waits for that thread to stop.
TEST_F(AudioDiagnoseTest, ASpeakerGoesWhileItsDecodeThreadFindsNothingDecoded) {
    std::atomic<bool> entered = false;
    std::latch released(1);
    m_module.host().m_makeAudioDecoder = [&](u64) {
        return std::make_unique<HeldDecoder>(entered, released);
    };
    addReceiver();
    const auto handler = AudioFrameManager::instance()->getAudioFrameHandler(kStream);
    ASSERT_TRUE(handler);
    for (u32 id = 1; id <= 30; ++id) {
        receive(*handler, id);
    }
    // The clock moves on by the 600 ms that the 30 frames last before the thread starts, because
    // nothing advances it afterwards.
    m_module.host().clock().advance(30 * kFrameMs);
    handler->startDecodeThread();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));

    // The removal needs a thread of its own: it waits for the decode thread, which waits for the
    // latch, and the latch is opened by the test's thread.
    auto removal = std::async(std::launch::async, [this] {
        m_module.onTransportThread([] { audioRecv::packetHandler().deleteAudioReceiver(kStream); });
    });
    // The log line shows that the removal has begun to stop the threads. Opened earlier, the latch
    // could let the batch end before the two ever met.
    ASSERT_TRUE(m_module.host().waitForLog("stop all audio threads"));
    released.count_down();
    // The wait has a limit, so a deadlock shows as a timeout here.
    EXPECT_EQ(removal.wait_for(standin::kPatience), std::future_status::ready);
    EXPECT_TRUE(handler->isStopped());
}

TEST_F(AudioDiagnoseTest, TellsTheLineOfTheWayTheAudioComesAndTheLastProblemOnly) {
    m_module.onTransportThread([] {
        AudioDiagnose proxy(kSpeaker, AudioStreamMode::kProxy);
        proxy.setReasonCode(AudioDiagnose::kNoAudioData);
        // The second reason replaces the first: one item with 15 is expected, and none with 11.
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
    // The order matters because a line tells the state before and after: 7 leaves it at [--], so 1
    // still starts from there.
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
