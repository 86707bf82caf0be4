// Switching the audio of a pulled stream to another stream, as the host hears it.

#include "audio/downlink/receive/audio_track_switcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

// Feeds numbered packets of several streams into the track switcher and compares, label by label,
// what comes out under the source's stream id. Packets go in on the transport thread through
// sendAt, step lets one frame time pass and pulls, and heard drains what is left before the
// comparison. A label such as S10 or T11 is written into the payload on the way in and read back
// from the pulled frame, so a lost, doubled or misplaced packet shows up as a wrong list.
constexpr u32 kFrameMs = 20;
constexpr u32 kFirstDts = 100'000;
constexpr u32 kFlvPacketUri = makeUri(38, ServerType::kMediaProxy);

/// The FLV pull of one stream.
class StandInPull final : public IAudioTrackSource {
public:
    bool isFastAccess() const override { return false; }
    // The count is how a test sees that the switcher gave up on this pull; 0 means that it did
    // not.
    void onTrackSwitchFailed() override { ++m_failures; }

    u32 m_failures = 0;
};

/// Two FLV pulls whose audio the host pulls, coded, under the source's stream id. Each packet
/// carries the letter of its stream and its index, and the dts of that index.
class AudioTrackSwitcherTest : public testing::Test {
protected:
    static constexpr u64 kSource = 0x2100000001;
    static constexpr u64 kTarget = 0x2200000001;
    static constexpr u64 kOther = 0x2300000001;
    static constexpr u64 kSpeaker = 31;

    AudioTrackSwitcherTest() {
        m_module.fillUser({.m_loginMode = 1});
        VXUserInfo::instance()->setAudioPlayMode(1);
        m_module.onTransportThread([this] {
            // With 1 as the last argument the source is heard before any switch. The last test
            // registers streams with 4 and 6, where that is not so.
            switcher().creatTrackSwitcher(kSource, AudioStreamMode::kFlv, m_sourcePull, 1);
            switcher().creatTrackSwitcher(kTarget, AudioStreamMode::kFlv, m_targetPull, 1);
        });
    }

    // Members are destroyed after this body, in reverse order, so the pulls and the module still
    // exist while the switchers are removed. Most tests never create kOther, so the removal has to
    // accept an unknown id.
    ~AudioTrackSwitcherTest() override {
        m_module.onTransportThread([] {
            for (const u64 streamId : {kSource, kTarget, kOther}) {
                switcher().deleteTrackSwitcherAndTieRelation(streamId);
                audioRecv::packetHandler().deleteAudioReceiver(streamId);
            }
        });
    }

    static AudioTrackSwitcher& switcher() { return audioRecv::trackSwitcher(); }

    static char letterOf(u64 streamId) {
        return streamId == kSource ? 'S' : streamId == kTarget ? 'T' : 'O';
    }

    void sendAt(u64 streamId, u32 index, u32 dts) {
        // Capturing by reference holds because the call returns after the lambda has run.
        m_module.onTransportThread([&] {
            auto packet = ObjectPool<AudioPacket>::acquire();
            packet->m_uri = kFlvPacketUri;
            packet->m_uid = kSpeaker;
            packet->m_streamId = streamId;
            packet->m_codec = 1;
            packet->m_captime = dts;
            packet->m_frames = 1;
            // The index takes two bytes, low byte first, because it passes 255: 269 goes in as 13
            // and 1, and step reads it back as 13 | 1 << 8 = 269.
            const u8 payload[] = {static_cast<u8>(letterOf(streamId)), static_cast<u8>(index),
                                  static_cast<u8>(index >> 8)};
            packet->m_data = HostBuffer::copyOf(payload);
            switcher().onPacket(std::move(packet), streamId);
        });
    }

    // Index 10 has dts 100200 on whichever stream it is sent, so equal indexes mean the same
    // moment. The expected lists of the tests rest on this.
    void send(u64 streamId, u32 index) { sendAt(streamId, index, kFirstDts + index * kFrameMs); }

    // The end is exclusive. Time passes after each packet here, while send alone moves no clock
    // and pulls nothing.
    void sendRange(u64 streamId, u32 from, u32 to) {
        for (u32 index = from; index < to; ++index) {
            send(streamId, index);
            step();
        }
    }

    void relate(u64 sourceId, u64 targetId) {
        m_module.onTransportThread([=] { switcher().addSwitchRelation(sourceId, targetId); });
    }

    /// The time of a frame passes and the host pulls the source's stream, as one that runs dry.
    void step() {
        m_module.host().clock().advance(kFrameMs);
        for (int pull = 0; pull < 3; ++pull) {
            PullAudioFramesRequest request;
            AVFrameArray frames;
            // The source's id is asked for even after a switch: the target's frames must come out
            // under it, and the letter in the payload tells whose they are.
            request.m_streamId = kSource;
            request.m_allowCritical = true;
            request.m_frames = &frames;
            m_module.call(request);
            for (AVFrame& frame : frames) {
                const u32 index = frame.m_data[1] | frame.m_data[2] << 8;
                m_heard.push_back(static_cast<char>(frame.m_data[0]) + std::to_string(index));
                host::mediaEngine().releaseFrame(frame);
            }
        }
    }

    /// What the host has heard once what was fed in has had its time.
    std::vector<std::string> heard() {
        // 300 steps are 6 s of the host's clock, longer than the 5 s that 250 packets last. The
        // list is not cleared, so a test that compares more than once has to clear m_heard itself.
        for (int i = 0; i < 300; ++i) {
            step();
        }
        return m_heard;
    }

    static u32 receiverCount() { return audioRecv::packetHandler().getAudioReceiverCount(); }

    static std::vector<std::string> labels(char letter, u32 from, u32 to) {
        std::vector<std::string> labels;
        for (u32 index = from; index < to; ++index) {
            labels.push_back(letter + std::to_string(index));
        }
        return labels;
    }

    static std::vector<std::string> joined(std::vector<std::string> first,
                                           const std::vector<std::string>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    RunningModule m_module;
    StandInPull m_sourcePull;
    StandInPull m_targetPull;
    std::vector<std::string> m_heard;
};

TEST_F(AudioTrackSwitcherTest, ATargetBehindTheSourceTakesOverAtTheSourcesLastPacket) {
    sendRange(kSource, 0, 10);
    relate(kSource, kTarget);
    // S10 comes before any target packet and is still played. T5 then shows that the target is
    // behind, so the source stops at S10, T5 to T10 are dropped as already heard, and T11 to T34
    // follow.
    for (u32 index = 10; index < 40; ++index) {
        send(kSource, index);  // Held back from now on.
        send(kTarget, index - 5);
        step();
    }
    EXPECT_EQ(heard(), joined(labels('S', 0, 11), labels('T', 11, 35)));
    EXPECT_EQ(m_targetPull.m_failures, 0U);
}

TEST_F(AudioTrackSwitcherTest, ATargetAheadOfTheSourceWaitsUntilTheSourceReachesIt) {
    sendRange(kSource, 0, 10);
    relate(kSource, kTarget);
    // The first target packet is T15 while the source is at S10. The source plays on through S14
    // and T15 joins there; S15 and later are not heard.
    for (u32 index = 10; index < 40; ++index) {
        send(kSource, index);
        send(kTarget, index + 5);
        step();
    }
    EXPECT_EQ(heard(), joined(labels('S', 0, 15), labels('T', 15, 45)));
}

TEST_F(AudioTrackSwitcherTest, ASwitchBackResumesTheSourceFromItsPreBuffer) {
    const std::pair<u32, u32> cases[] = {
        {5, 5},      // What was held is played.
        {250, 200},  // Only the newest 200 packets are held.
    };
    for (const auto& [heldPackets, resumed] : cases) {
        SCOPED_TRACE(heldPackets);
        // Both cases count their packets from 0, so the receiver and the switching state left by
        // the case before have to go first.
        m_module.onTransportThread([] {
            audioRecv::packetHandler().deleteAudioReceiver(kSource);
            switcher().resetTrackSwitcher(kSource);
            switcher().resetTrackSwitcher(kTarget);
        });
        m_heard.clear();
        sendRange(kSource, 0, 10);
        relate(kSource, kTarget);
        send(kTarget, 2);  // Behind the source, so the source is held from now on.
        sendRange(kSource, 10, 10 + heldPackets);
        // Relating the source to itself is the switch back. In the second case S10 to S259 came in
        // while held, S60 to S259 are left and S10 to S59 are lost; S260 to S269 then follow
        // directly.
        relate(kSource, kSource);
        sendRange(kSource, 10 + heldPackets, 20 + heldPackets);
        EXPECT_EQ(heard(), joined(labels('S', 0, 10),
                                  labels('S', 10 + heldPackets - resumed, 20 + heldPackets)));
    }
}

TEST_F(AudioTrackSwitcherTest, ATargetTooFarFromTheSourceInTimeIsStopped) {
    // The limit itself is too far: at 9999 ms the target stays, at 10000 ms its pull is told once.
    const std::pair<u32, u32> cases[] = {{9999, 0}, {10000, 1}};
    for (const auto& [distanceMs, failures] : cases) {
        SCOPED_TRACE(distanceMs);
        m_targetPull.m_failures = 0;
        // A new switcher for each distance keeps the first case's state out of the second.
        m_module.onTransportThread([] { switcher().deleteTrackSwitcherAndTieRelation(kTarget); });
        m_module.onTransportThread([this] {
            switcher().creatTrackSwitcher(kTarget, AudioStreamMode::kFlv, m_targetPull, 1);
        });
        sendAt(kSource, 0, kFirstDts);
        relate(kSource, kTarget);
        sendAt(kTarget, 1, kFirstDts + distanceMs);
        EXPECT_EQ(m_targetPull.m_failures, failures);
    }
}

TEST_F(AudioTrackSwitcherTest, PacketsWithoutTheRecordsTheyNeedAreReleased) {
    sendRange(kSource, 0, 3);
    relate(kSource, kTarget);
    m_module.onTransportThread([] {
        audioRecv::packetHandler().deleteAudioReceiver(kSource);
        switcher().deleteTrackSwitcherAndTieRelation(kSource);  // The relation outlives it.
    });
    send(kTarget, 4);
    send(kOther, 1);  // A stream the switcher never knew.
    EXPECT_EQ(m_module.onTransportThread(receiverCount), 0U);
    // The harness finds any payload that was not given back.
}

TEST_F(AudioTrackSwitcherTest, AStreamOnATargetOnlyLineIsHeardOnlyAsATarget) {
    StandInPull otherPull;
    m_module.onTransportThread([&] {
        switcher().deleteTrackSwitcherAndTieRelation(kTarget);
        // Under 4 and 6 a packet sent without a relation makes no receiver, which the count of 0
        // below checks.
        switcher().creatTrackSwitcher(kTarget, AudioStreamMode::kFlv, m_targetPull, 4);
        switcher().creatTrackSwitcher(kOther, AudioStreamMode::kFlv, otherPull, 6);
    });
    send(kTarget, 1);
    send(kOther, 1);
    EXPECT_EQ(m_module.onTransportThread(receiverCount), 0U);

    sendRange(kSource, 0, 10);
    relate(kSource, kTarget);
    relate(kOther, kTarget);  // The target takes part already.
    // T9 has the dts of S9, which was already played, so T10 is the first target packet to be
    // heard.
    for (u32 index = 9; index <= 20; ++index) {
        send(kTarget, index);
        send(kOther, index);
        step();
    }
    EXPECT_EQ(heard(), joined(labels('S', 0, 10), labels('T', 10, 21)));
    // The one receiver is the source's: the target plays through it and gets none of its own.
    EXPECT_EQ(m_module.onTransportThread(receiverCount), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
