#include <vector>

#include <gtest/gtest.h>

#include <vxmediatrans/events/audio_play.h>
#include <vxmediatrans/events/audio_receive.h>
#include <vxmediatrans/events/signal.h>
#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "protocol/messages/audio_reports.h"
#include "protocol/messages/voice.h"
#include "protocol/wire/packet_writer.h"
#include "protocol/wire/unpack.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kSpeaker = 77;
constexpr u64 kStream = 5;
constexpr u32 kFrameMs = 20;
constexpr u32 kFrameBytes = 640;
constexpr u32 kPlayDelayMs = 100;

// The window's figures, by their items in the report.
constexpr u32 kDurationItem = 405;
constexpr u32 kPacketsItem = 406;
constexpr u32 kLostPacketsItem = 409;
constexpr u32 kPlayedItem = 412;
constexpr u32 kLostFramesItem = 413;
constexpr u32 kPlayDelayItem = 416;
constexpr u32 kErrorsItem = 418;
constexpr u32 kFramesItem = 430;
constexpr u32 kNetLossRateItem = 508;

constexpr u32 kRecvLossBit = 1U << 18;
constexpr u32 kDupRecvBit = 1U << 20;

AudioPacket packetAt(u32 seq) {
    AudioPacket packet;
    packet.m_uri = PVoice::kUri;
    packet.m_seq = seq;
    packet.m_captime = 1000 + seq * 10;
    packet.m_frames = 1;
    packet.m_data = HostBuffer::copyOf(asBytes("frame"));
    return packet;
}

/// One speaker heard for twenty seconds on the host's clock, second by second: the proxy loses a
/// packet and repeats three, the play list misses a frame, and the host plays each frame a fixed
/// time after it arrived.
class AudioReceiverQualityTest : public testing::Test {
protected:
    AudioReceiverQualityTest() {
        m_module.join();
        m_module.onTransportThread([] {
            audioRecv::packetHandler().addAudioReceiver(kSpeaker, host::tickCount(), true,
                                                        AudioStreamMode::kProxy, kStream);
            // Without a decode side the receiver's frames go nowhere, and only the test plays.
            AudioFrameManager::instance()->removeReference(kStream);
        });
        m_module.advanceSeconds(1);  // The window starts at the first tick.
    }

    void receive(std::vector<u32> seqs) {
        m_module.onTransportThread([&seqs] {
            const auto receiver = audioRecv::packetHandler().findAudioReceiver(kStream);
            for (const u32 seq : seqs) {
                receiver->onAudioPacket(packetAt(seq), host::tickCount());
            }
        });
    }

    /// The host pulls the frame a while after it was decoded.
    void play(u32 id) {
        AVFrame frame;
        frame.m_mediaType = AVFrame::kAudio;
        frame.m_codecType = 1;
        frame.m_bVoiceActive = true;
        frame.m_idx = id;
        frame.m_duration = kFrameMs;
        frame.m_capStamp = 500'000 + id * kFrameMs;
        frame.m_recvStamp = host::tickCount();
        frame.m_data = m_module.host().memory().copyOf(std::vector<u8>(kFrameBytes, 1));
        frame.m_dataLen = kFrameBytes;
        std::set<u32> discarded;
        audioRecv::decodedFrames().addDecodedFrame(kSpeaker, kStream, frame, 0, 0, discarded);
        if (id == 1) {
            EXPECT_EQ(pull(), 0U);  // The first frame waits a little for the next.
        }
        m_module.advance(kPlayDelayMs);
        EXPECT_EQ(pull(), kFrameBytes) << id;
        m_module.advance(1000 - kPlayDelayMs);
    }

    u32 pull() {
        std::vector<u8> pcm(kFrameBytes);
        PullAudioDataRequest request;
        request.m_streamId = kStream;
        request.m_buffer = pcm.data();
        request.m_length = kFrameBytes;
        m_module.call(request);
        return request.m_filledLength;
    }

    /// The windows' figures that reached the host in the play report.
    std::vector<std::map<u32, u32>> reportedWindows() {
        for (const AudioPlayStaticsEvent& event : m_reports.all()) {
            if (event.m_uri == PAudioPlayStatics::kUri) {
                Unpack body(std::string_view(event.m_packet).substr(PacketHeader::kSize));
                PAudioPlayStatics report;
                report.unmarshal(body);
                return report.m_speakers.at(static_cast<u32>(kSpeaker));
            }
        }
        return {};
    }

    RunningModule m_module;
    standin::Recording<AudioPlayQualityEvent>& m_windows =
        m_module.host().record<AudioPlayQualityEvent>();
    standin::Recording<AudioPlayStaticsEvent>& m_reports =
        m_module.host().record<AudioPlayStaticsEvent>();
};

TEST_F(AudioReceiverQualityTest, ReportsLossesDuplicatesAndDelaysOfAWindow) {
    for (u32 second = 1; second <= 20; ++second) {
        const u32 seq = 2 * second;
        if (second == 7) {
            // The proxy loses this one.
        } else if (second >= 10 && second <= 12) {
            receive({seq, seq - 2});
        } else {
            receive({seq});
        }
        if (second != 5) {
            play(second);
        } else {
            m_module.advance(1000);
        }
    }
    m_module.advance(1000);
    ASSERT_EQ(m_windows.all().size(), 1U);
    const AudioPlayQualityEvent window = m_windows.all()[0];
    EXPECT_EQ(window.m_speakerUid, kSpeaker);
    EXPECT_EQ(window.m_durationMs, 20000U);
    EXPECT_EQ(window.m_playedFrames, 19U);
    EXPECT_EQ(window.m_lostFrames, 1U);
    EXPECT_EQ(window.m_discardedFrames, 0U);

    // A window without a packet has nothing duplicated, and all lost.
    m_module.leave();
    ASSERT_EQ(m_windows.all().size(), 2U);
    EXPECT_EQ(m_windows.all()[1].m_playedFrames, 0U);

    const auto windows = reportedWindows();
    ASSERT_EQ(windows.size(), 2U);
    const std::map<u32, u32> expected = {
        {kDurationItem, 20000}, {kPacketsItem, 22},
        {kLostPacketsItem, 1},  {kPlayedItem, 19},
        {kLostFramesItem, 1},   {kPlayDelayItem, kPlayDelayMs},
        {kFramesItem, 19},      {kNetLossRateItem, 1 * 10000 / 20},
    };
    for (const auto& [item, value] : expected) {
        EXPECT_EQ(windows[0].at(item), value) << item;
    }
    // Repeats count as packets: 3 of 22 repeated is above 9 %, 1 of 22 lost is not.
    EXPECT_EQ(windows[0].at(kErrorsItem) & (kRecvLossBit | kDupRecvBit), kDupRecvBit);
    EXPECT_EQ(windows[1].at(kPacketsItem), 0U);
    EXPECT_EQ(windows[1].at(kErrorsItem) & (kRecvLossBit | kDupRecvBit), kRecvLossBit);
}

}  // namespace
}  // namespace VXMediaTrans
