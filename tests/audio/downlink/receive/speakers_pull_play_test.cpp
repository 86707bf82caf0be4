// Speakers who come and go while a host pulls their coded frames from its own thread.

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "protocol/messages/voice.h"
#include "support/eventually.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kFrameMs = 20;

struct Speaker {
    u64 m_uid;
    u64 m_streamId;
};

constexpr Speaker kSpeakers[] = {
    {21, 0x1500000001}, {22, 0x1600000001}, {23, 0x1700000001}, {24, 0x1800000001}};

/// One frame a packet; its first byte tells the speaker.
AudioPacket packetOf(const Speaker& speaker, u32 seq) {
    AudioPacket packet;
    packet.m_uri = PVoice::kUri;
    packet.m_uid = speaker.m_uid;
    packet.m_streamId = speaker.m_streamId;
    packet.m_seq = seq;
    packet.m_captime = 1000 + seq / 2 * kFrameMs;
    packet.m_frames = 1;
    packet.m_trailer = 1;
    const u8 payload[] = {static_cast<u8>(speaker.m_uid), 'a', 'b', 'c'};
    packet.m_data = HostBuffer::copyOf(payload);
    return packet;
}

/// A module in a channel in low-latency mode, with a host that prefers to pull.
class SpeakersPullPlayTest : public testing::Test {
protected:
    SpeakersPullPlayTest() {
        m_module.host().m_prefersPullPlay = true;
        m_module.join({.m_loginMode = 1});
    }

    standin::Host& host() { return m_module.host(); }

    static AudioPacketHandler& handler() { return audioRecv::packetHandler(); }

    void addSpeakers(std::span<const Speaker> speakers) {
        m_module.onTransportThread([&] {
            for (const Speaker& speaker : speakers) {
                handler().addAudioReceiver(speaker.m_uid, host::tickCount(), true,
                                           AudioStreamMode::kProxy, speaker.m_streamId);
            }
        });
    }

    /// One packet to each speaker that is still there, then the time of one frame passes.
    void sendFrame(std::span<const Speaker> speakers, u32 seq) {
        m_module.onTransportThread([&] {
            for (const Speaker& speaker : speakers) {
                if (const auto receiver = handler().findAudioReceiver(speaker.m_streamId)) {
                    receiver->onAudioPacket(packetOf(speaker, seq), host::tickCount());
                }
            }
        });
        host().clock().advance(kFrameMs);
    }

    /// The speakers whose frames came, by their first bytes; the frames go back to the host.
    template <typename Request>
    std::vector<u8> pull(u64 streamId, bool allowCritical = false) {
        Request request;
        AVFrameArray frames;
        request.m_allowCritical = allowCritical;
        request.m_streamId = streamId;
        request.m_frames = &frames;
        m_module.call(request);
        std::vector<u8> speakers;
        for (AVFrame& frame : frames) {
            if (!frame.m_bDiscarded) {
                speakers.push_back(frame.m_data[0]);
            }
            host::mediaEngine().releaseFrame(frame);
        }
        return speakers;
    }

    void muteSpeaker(u64 uid, bool mute) {
        MuteSpeakerRequest request;
        request.m_uid = uid;
        request.m_mute = mute;
        m_module.call(request);
    }

    void muteAll(bool mute) {
        SwitchMuteRequest request;
        request.m_mute = mute;
        m_module.call(request);
    }

    RunningModule m_module;
    standin::Recording<AudioSpeakerEvent>& m_speakerEvents = host().record<AudioSpeakerEvent>();
};

TEST_F(SpeakersPullPlayTest, RequestTwelveSilencesOneSpeakerAndRequestSixAll) {
    const std::span<const Speaker> two(kSpeakers, 2);
    addSpeakers(two);
    ASSERT_TRUE(VXUserInfo::instance()->getAudioPlayMode() != 0);
    const auto heardIn = [&](u32 firstSeq) {
        std::map<u8, u32> heard;
        for (u32 seq = firstSeq; seq < firstSeq + 200; seq += 2) {
            sendFrame(two, seq);
            for (const Speaker& speaker : two) {
                for (const u8 from : pull<PullAudioFramesRequest>(speaker.m_streamId)) {
                    EXPECT_EQ(from, static_cast<u8>(speaker.m_uid));
                    ++heard[from];
                }
            }
        }
        return heard;
    };
    const std::map<u8, u32> both = heardIn(2);
    EXPECT_GT(both.at(21), 80U);
    EXPECT_GT(both.at(22), 80U);

    muteSpeaker(21, true);
    const std::map<u8, u32> second = heardIn(202);
    EXPECT_FALSE(second.contains(21));
    EXPECT_GT(second.at(22), 90U);

    muteAll(true);
    EXPECT_TRUE(heardIn(402).empty());

    muteAll(false);
    muteSpeaker(21, false);
    const std::map<u8, u32> again = heardIn(602);
    EXPECT_GT(again.at(21), 80U);
    EXPECT_GT(again.at(22), 80U);
}

// Speakers are added, leave, and fall silent until they time out, each event reaching a host that
// pulls from within its callback, while another host thread pulls, mutes and unmutes throughout.
TEST_F(SpeakersPullPlayTest, SpeakersComeAndGoWhileTheHostPullsFromItsOwnThread) {
    host().on<AudioSpeakerEvent>([this](const AudioSpeakerEvent& event) {
        pull<PullAudioFramesRequest>(event.m_streamId, /*allowCritical=*/true);
    });
    std::atomic<u32> pulledFrames{0};
    // Each switch of the mute state clears the frame lists, and the thread switches far faster
    // than frames come: while the test listens for the speakers, it leaves all unmuted.
    std::atomic<bool> listening{false};
    std::jthread hostThread([&](const std::stop_token& stop) {
        for (u32 round = 0; !stop.stop_requested(); ++round) {
            for (const Speaker& speaker : kSpeakers) {
                const auto frames =
                    round % 2 == 0
                        ? pull<PullAudioFramesRequest>(speaker.m_streamId, round % 4 == 0)
                        : pull<PullAudioFramesAcceleratedRequest>(speaker.m_streamId, true);
                pulledFrames += static_cast<u32>(frames.size());
            }
            if (round % 16 == 0) {
                muteSpeaker(kSpeakers[round / 16 % 4].m_uid, round % 32 == 0);
            }
            if (round % 40 == 0) {
                muteAll(round % 80 == 0 && !listening);
            }
            std::this_thread::yield();
        }
        muteAll(false);
    });

    constexpr u32 kCycles = 3;
    u32 seq = 2;
    for (u32 cycle = 0; cycle < kCycles; ++cycle) {
        addSpeakers(kSpeakers);
        const u32 pulledBefore = pulledFrames;
        for (u32 frame = 0; frame < 100; ++frame, seq += 2) {
            sendFrame(kSpeakers, seq);
        }
        // They speak on until the host thread has heard them: it may not have run yet.
        listening = true;
        ASSERT_TRUE(eventually([&] {
            sendFrame(kSpeakers, seq);
            seq += 2;
            return pulledFrames > pulledBefore;
        })) << "the host thread pulled no frame in cycle "
            << cycle;
        listening = false;
        // One leaves; the others speak on for a while, then fall silent and time out.
        m_module.onTransportThread([] { handler().deleteAudioReceiver(kSpeakers[0].m_streamId); });
        for (u32 frame = 0; frame < 100; ++frame, seq += 2) {
            sendFrame(std::span(kSpeakers).subspan(1), seq);
        }
        m_module.advanceSeconds(16);  // Low latency waits 15 s.
        ASSERT_EQ(m_module.onTransportThread([] { return handler().getAudioReceiverCount(); }), 0U);
    }
    hostThread.request_stop();
    hostThread.join();

    const auto countOf = [&](u32 action) {
        return m_speakerEvents.count([action](const AudioSpeakerEvent& event) {
            return event.m_media == AudioSpeakerEvent::kAudio && event.m_action == action;
        });
    };
    EXPECT_EQ(countOf(AudioSpeakerEvent::kStarted), kCycles * std::size(kSpeakers));
    EXPECT_EQ(countOf(AudioSpeakerEvent::kStopped), kCycles * std::size(kSpeakers));
    // The harness fails the test at uninit if a frame was not given back.
}

}  // namespace
}  // namespace VXMediaTrans
