#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests.h>
#include <vxmediatrans/user_info.h>

#include "audio/audio_uplink_statics.h"
#include "audio/downlink/receive/audio_flac_assembler.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_parser.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/audio_slices.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/fec/rs_sender_fec_queue.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice.h"
#include "protocol/messages/voice_repair.h"
#include "support/eventually.h"
#include "support/proxy_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using namespace std::string_literals;

constexpr u64 kSpeaker = 77;
constexpr u64 kStream = 5;

/// A one-frame stream packet whose capture time follows its sequence.
AudioPacket packetAt(u32 seq) {
    AudioPacket packet;
    packet.m_uri = PVoice::kUri;
    packet.m_seq = seq;
    // Sequences go up in twos, so neighbours such as 10 and 12 lie 20 ms apart, at 1100 and 1120.
    packet.m_captime = 1000 + seq * 10;
    packet.m_frames = 1;
    packet.m_data = HostBuffer::copyOf(asBytes("frame"));
    return packet;
}

/// Feeds the sequences to a new receiver and gives what it counted.
AudioPacketCounts countsAfter(std::initializer_list<u32> seqs) {
    AudioPacketHandler& handler = audioRecv::packetHandler();
    const u32 now = host::tickCount();
    const auto receiver =
        handler.addAudioReceiver(kSpeaker, now, true, AudioStreamMode::kProxy, kStream);
    for (const u32 seq : seqs) {
        receiver->onAudioPacket(packetAt(seq), now);
    }
    // The limit is exclusive: a silence of exactly 10000 ms is still tolerated, and one of 10001
    // ms is a timeout.
    EXPECT_FALSE(receiver->isNoReceiveTimeout(now + 10000));
    EXPECT_TRUE(receiver->isNoReceiveTimeout(now + 10001));
    const AudioPacketCounts counts = receiver->getQualityStatics().packetCounts();
    // Adding the same stream id again would hand back this receiver with its old counts, so it has
    // to go before the next run.
    handler.deleteAudioReceiver(kStream);
    return counts;
}

TEST(AudioReceive, CountsGapsAndDeliversEachPacketOnce) {
    RunningModule module;
    module.onTransportThread([] {
        // From 10 to 18 the sequences 12, 14 and 16 are missing, which makes 3 lost. The late 14
        // is accepted as a frame but not taken off the losses, and its second copy is the
        // duplicate. 10, 18 and 14 give the 3 frames.
        const AudioPacketCounts counts = countsAfter({10, 18, 14, 14});
        EXPECT_EQ(counts.m_lost, 3u);
        EXPECT_EQ(counts.m_duplicated, 1u);
        EXPECT_EQ(counts.m_frames, 3u);
        // A jump of 202 would mean 100 missing packets, and a gap of that size is not counted as
        // loss.
        EXPECT_EQ(countsAfter({10, 212}).m_lost, 0u);
        // At the top of the range 0xFFFFFFFE alone is missing. A further step of two wraps to 0,
        // so a count that walks the gap has to stop in time.
        EXPECT_EQ(countsAfter({0xFFFFFFFC, 0xFFFFFFFF}).m_lost, 1u);
    });
}

/// A packet as a proxy codes it for its viewers: without flags and stamps.
PStreamData3 streamPacketAt(u32 seq, const StreamGroupId& groupId) {
    AudioStreamPayload payload;
    payload.m_captime = 1000 + seq * 10;
    payload.m_frameCount = 1;
    payload.m_codec = 1;
    payload.m_frameId = seq / 2;
    // The literal starts with a zero byte, the frame id, and needs its s suffix: without it the
    // string would end before the first byte of the frame.
    payload.m_data = "\0\xFF\xF1\x50\x80\x01\x3F\xFCxy"s;
    PStreamData3 packet;
    packet.m_streamGroupId = groupId;
    packet.m_uid = kSpeaker;
    packet.m_seq = seq;
    packet.m_payload = packToString(payload);
    return packet;
}

// The block is coded under the stream id plus one, while the receiver is kept under the session's
// own id. Packet 4 reaches the viewer in the block alone and still has to be accepted.
TEST(AudioReceive, ARecoveryBlockRepairsAStreamThatItsSenderKnowsByAnotherId) {
    standin::MediaProxy proxy;
    RunningModule module;
    ProxySession session(module, ProxySession::kAudience);
    ASSERT_TRUE(session.logIn(proxy));
    SetDynamicConfigsRequest fecOn;
    fecOn.m_params["transDynamicConfigs"] = R"([{"mediaFecSwitchMask": 2}])";
    module.call(fecOn);
    module.flush();
    std::shared_ptr<AudioReceiver> receiver;
    module.onTransportThread([&] {
        receiver = audioRecv::packetHandler().addAudioReceiver(
            kSpeaker, host::tickCount(), true, AudioStreamMode::kProxy, session.streamId());
    });

    const standin::Peer viewer = proxy.copyOfClients().at(0).tcp.value();
    AudioUplinkStatics statics;
    RsSenderFecQueue coder(session.streamId() + 1, statics);
    coder.SetParam({.m_enable = true, .m_sourceCount = 1, .m_lossOrN = 10, .m_lossModel = true});
    for (const u32 seq : {2, 4, 6}) {
        PStreamData3 packet = streamPacketAt(seq, groupIdsOf(session.stream()).back());
        // Flags and stamp are set after the packet has gone to the coder, so 2 and 6 arrive in a
        // form that differs from the coded one.
        coder.addPacket(packet, 0);
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_stamp = seq;
        if (seq != 4) {
            proxy.send(viewer, packet);
        }
    }
    proxy.send(viewer, *coder.encode(0).at(0));

    AudioPacketCounts counts;
    // The counts are read on the transport thread, which changes them, until the recovery shows.
    ASSERT_TRUE(eventually([&] {
        module.onTransportThread([&] { counts = receiver->getQualityStatics().packetCounts(); });
        return counts.m_rsFec == 1;
    }));
    EXPECT_EQ(counts.m_recoveredAccepted, 1U);
    EXPECT_EQ(counts.m_frames, 3U);
}

/// A presenter's next turn, whose first packets are lost, and the first of them comes again after
/// the next ones, as the proxy sends a sound's oldest packet again: what lay between it and the
/// first that came is asked for, as nothing newer would show it.
TEST(AudioReceive, AsksForWhatLiesBetweenALateFirstPacketAndTheNextOnes) {
    standin::MediaProxy proxy;
    auto& requests = proxy.record<PReSendStreamDataExtend>();
    RunningModule module;
    ProxySession session(module, ProxySession::kAudience);
    ASSERT_TRUE(session.logIn(proxy));
    const StreamGroupId firstTurn = groupIdsOf(session.stream()).back();
    // The turns differ in their start stamp alone, and both use the sequences 4, 6 and 8. What was
    // received in the first turn must not pass for received in the next.
    StreamGroupId nextTurn = firstTurn;
    ++nextTurn.m_startTs;
    std::shared_ptr<AudioReceiver> receiver;
    module.onTransportThread([&] {
        receiver = audioRecv::packetHandler().addAudioReceiver(
            kSpeaker, host::tickCount(), true, AudioStreamMode::kProxy, session.streamId());
        receiver->setStreamGroupId(firstTurn);
        for (const u32 seq : {2, 4, 6, 8, 10, 12}) {
            receiver->onAudioPacket(packetAt(seq), host::tickCount());
        }
        receiver->setStreamGroupId(nextTurn);
        // A turn that begins at 10 shows no gap before it. The late 2 moves the start back and so
        // opens the gap of 4, 6 and 8.
        for (const u32 seq : {10, 12, 2}) {
            receiver->onAudioPacket(packetAt(seq), host::tickCount());
        }
    });
    std::set<u32> asked;
    ASSERT_TRUE(eventually([&] {
        for (const auto& request : requests.all()) {
            for (const auto& [seq, count] : request.message.m_requestCounts) {
                asked.insert(seq);
            }
        }
        // Three are awaited, and the exact comparison that follows rules out others, such as 10 or
        // 12.
        return asked.size() >= 3;
    })) << "asked for "
        << testing::PrintToString(asked);
    EXPECT_THAT(asked, testing::ElementsAre(4, 6, 8));
    for (const auto& request : requests.all()) {
        EXPECT_EQ(request.message.m_streamGroupId, nextTurn);
    }
    // Both references go on the transport thread, the test's own first and then the handler's.
    module.onTransportThread([&] {
        receiver.reset();
        audioRecv::packetHandler().deleteAudioReceiver(session.streamId());
    });
}

TEST(AudioReceive, ResetsTheSessionAtTheTwentyFifthContradiction) {
    using Verdict = AudioRecvSessionCheck::Verdict;
    AudioRecvSessionCheck check(kSpeaker);
    AudioPacketHeader packet{.m_seq = 100, .m_captime = 5000};
    EXPECT_EQ(check.check(packet, 20), Verdict::kAccept);
    // The sequence falls from 100 to 2 while the capture time rises from 5000 to 9000, so the two
    // contradict each other. The first 24 such packets are dropped without a reset.
    packet = {.m_seq = 2, .m_captime = 9000};
    for (int count = 1; count < 25; ++count) {
        EXPECT_EQ(check.check(packet, 20), Verdict::kDrop);
    }
    // The packet that brings the reset is itself dropped too.
    EXPECT_EQ(check.check(packet, 20), Verdict::kDropAndReset);
}

TEST(AudioReceive, SlicesYieldOnlyTheirSoundRecords) {
    // The configuration takes 19 bytes: a tag header of 11, data of 4, and 4 closing bytes that
    // hold 15, the size of header and data together. The records start behind it.
    const std::string config = "\x08\0\0\x04\0\0\0\0\0\0\0\xAF\0\x12\x10\0\0\0\x0F"s;
    // Length 27, frame 9, a tag of 4 bytes at 0x01000203 ms.
    const std::string record =
        "\x1B\0\0\0\x09\0\0\0\x08\0\0\x04\0\x02\x03\x01\0\0\0\xAF\x01xy\0\0\0\x0F"s;
    // A record of 0x17 = 23 bytes whose tag holds no data. It yields nothing, but its length is
    // valid, so the record behind it is still found.
    const std::string emptyTag = "\x17\0\0\0\0\0\0\0\x08"s + std::string(14, '\0');
    // A record's length counts the whole of it: 4 for the length itself, 4 for the frame number,
    // 11 for the tag header, 4 for the data and 4 to close make 27. A cut to 26 bytes therefore
    // falls one short. A length of 0 gives no next position, so the good record behind it is not
    // reached.
    const std::pair<std::string, size_t> cases[] = {
        {config + record + record, 2},
        {config + emptyTag + record, 1},
        {config + std::string(23, '\0') + record, 0},  // A length of 0.
        {config + record.substr(0, 26), 0},
        {"\x08\0\x01\0"s + record, 0},  // A configuration longer than the slice.
    };
    RunningModule module;
    for (const auto& [payload, count] : cases) {
        P2PCdnStreamDataPacket slice;
        slice.m_word = AudioCodec::kAac44100Stereo;
        slice.m_payload = payload;
        const auto packets = splitAudioSlice(slice);
        ASSERT_EQ(packets.size(), count);
        for (const auto& packet : packets) {
            EXPECT_EQ(packet->m_frameId, 9u);
            // The tag stores the time as 00 02 03 and then 01, and that last byte is the highest:
            // 0x01000203.
            EXPECT_EQ(packet->m_captime, 0x01000203u);
            // The two bytes ahead of the sound, 0xAF and 0x01, give way to a two-byte prefix that
            // starts with the length, 2 for xy.
            EXPECT_EQ(asText(packet->m_data.bytes()), "\x02\xFCxy");
        }
    }

    // Without host memory a record is lost, not passed on empty.
    P2PCdnStreamDataPacket slice;
    slice.m_word = AudioCodec::kAac44100Stereo;
    slice.m_payload = config + record + record;
    module.host().memory().setExhausted(true);
    EXPECT_TRUE(splitAudioSlice(slice).empty());
    module.host().memory().setExhausted(false);
}

TEST(AudioReceive, AJoinedFlacFrameYieldsAPacketOnlyWhenItsPartsFit) {
    const std::string config = "\x08\0\0\x04\0\0\0\0\0\0\0\xAF\0\x12\x10\0\0\0\x0F"s;
    // Length 29, frame 9, a tag of 6 bytes at 0x01000203 ms.
    const std::string record =
        "\x1D\0\0\0\x09\0\0\0\x08\0\0\x06\0\x02\x03\x01\0\0\0\xAF\x01"
        "flac\0\0\0\x11"s;
    // In the record, flac is a literal of its own because a hexadecimal escape runs on for as long
    // as hex digits follow: joined to the 01 before it, the f would become part of the escape.
    const std::pair<std::string, bool> cases[] = {
        {config + record, true},
        {"\x08\0\x01\0"s + record, false},  // A configuration longer than the frame.
        {config + record.substr(0, 24), false},
        {config + "\x18\0\0\0\x09\0\0\0\x08"s + std::string(15, '\0'), false},  // No audio.
        {config + std::string(8, '\0'), false},
        {config, false},
    };
    RunningModule module;
    AudioFlacAssembler assembler;
    P2PCdnStreamDataPacket slice;
    slice.m_streamId = kStream;
    slice.m_word = AudioCodec::kFlac;
    slice.m_packetCount = 1;
    for (const auto& [frame, sound] : cases) {
        SCOPED_TRACE(frame.size());
        slice.m_payload = frame;
        const auto packet = parseFlacFrame(asBytes(frame), slice);
        ASSERT_EQ(packet != nullptr, sound);
        if (sound) {
            EXPECT_EQ(packet->m_frameId, 9u);
            EXPECT_EQ(packet->m_captime, 0x01000203u);
            EXPECT_EQ(asText(packet->m_data.bytes()), "flac");
        }

        // The frame's record goes back, whatever became of the frame.
        ObjectPool<P2PCdnFlacFrameInfo>::acquire().reset();
        // The acquire and reset just before leave an idle record in the pool for the assembler to
        // take. The count then comes out equal if the record is returned and lower if it is kept.
        const u32 idle = ObjectPool<P2PCdnFlacFrameInfo>::idleCount();
        assembler.onFlacStreamData(slice, 0);
        EXPECT_EQ(ObjectPool<P2PCdnFlacFrameInfo>::idleCount(), idle);
    }

    // Without host memory the frame is lost, not passed on empty.
    module.host().memory().setExhausted(true);
    EXPECT_EQ(parseFlacFrame(asBytes(config + record), slice), nullptr);
    module.host().memory().setExhausted(false);
}

TEST(AudioReceive, APayloadWithFewerFramesThanItClaimsYieldsNone) {
    RunningModule module;
    AudioPacket packet;
    packet.m_uri = PStreamData3::kUri;
    packet.m_frameFormat = StreamGroupId::kAudio;
    const std::string adtsFrame = "\xFF\xF1\x50\x80\x01\x3F\xFCxy";
    packet.m_data = HostBuffer::copyOf(asBytes("\0"s + adtsFrame));
    packet.m_frames = 2;
    // The payload holds one frame but claims two, and then the first is not delivered either.
    EXPECT_TRUE(AudioParser::Parse(packet, 0).empty());

    packet.m_frames = 1;
    std::vector<AVFrame> frames = AudioParser::Parse(packet, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(asText({frames[0].m_data, frames[0].m_dataLen}), adtsFrame);
    // The caller has to give the frame's bytes back to the engine, so they are compared before the
    // release.
    host::mediaEngine().releaseFrame(frames[0]);
}

/// A frame of a voice payload reaches the host with its own channels: a stereo ADTS frame is headed
/// anew, one of another layout keeps its header, whether it comes bare or behind a length.
TEST(AudioReceive, AVoiceFrameKeepsItsChannels) {
    RunningModule module;
    const std::string stereo = "\xFF\xF1\x50\x80\x01\x3F\xFCxy";
    const std::string mono = "\xFF\xF1\x50\x40\x01\x3F\xFCxy";
    struct Case {
        const char* m_name;
        u32 m_codec;
        std::string m_payload;  ///< After the byte of the frame id.
        std::string m_frame;    ///< What the host is to decode.
    };
    // The mono frame shows that a header is kept: headed anew, it would carry 0x80 in its fourth
    // byte instead of 0x40. The prefix 0x09 is the frame's length, 7 bytes of header and 2 of
    // sound. The bare xy behind a prefix of 2 gains the stereo header.
    const Case cases[] = {
        {"stereo", AudioCodec::kDefault, stereo, stereo},
        {"mono", AudioCodec::kDefault, mono, mono},
        {"mono behind a length", AudioCodec::kAacAdts, "\x09\xFC" + mono, mono},
        {"bare behind a length", AudioCodec::kAacAdts, "\x02\xFCxy", stereo},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.m_name);
        AudioPacket packet;
        packet.m_uri = PStreamData3::kUri;
        packet.m_frameFormat = StreamGroupId::kAudio;
        packet.m_codec = test.m_codec;
        packet.m_data = HostBuffer::copyOf(asBytes("\0"s + test.m_payload));
        packet.m_frames = 1;
        std::vector<AVFrame> frames = AudioParser::Parse(packet, 0);
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(asText({frames[0].m_data, frames[0].m_dataLen}), test.m_frame);
        host::mediaEngine().releaseFrame(frames[0]);
    }
}

/// Packets of raw AAC may hold an FLV tag, whose time stamp is the capture time.
TEST(AudioReceive, FindsAnEmbeddedTagOnlyWhereItsWholeHeaderFits) {
    const std::string header = "\x08\0\0\0\x04\x05\x06\x07\0\0\0\xAF\x01"s;
    // The header has 13 bytes and needs at least one more behind it, so 14 bytes are the shortest
    // hit. It may begin further in, as it does behind ab. Twelve bytes of 0x08 look like a start
    // at each place, yet no header fits. The stamp 04 05 06 07 reads as 0x07040506, its last byte
    // highest.
    const std::pair<std::string, u32> cases[] = {
        {std::string(9, '\x08'), 0},
        {std::string(10, '\0'), 0},
        {std::string(12, '\x08'), 0},
        {header, 0},  // The header ends the payload, and nothing follows it.
        {header + "x", 0x07040506},
        {"ab"s + header + "x", 0x07040506},
        {"\x08\0\0\0\x04\x05\x06\x07\0\0\0\xAF"s, 0},
    };
    RunningModule module;
    for (const auto& [payload, captime] : cases) {
        PStreamData3 message;
        message.m_streamGroupId.m_streamType = 34;
        message.m_payload = payload;
        AudioPacket packet;
        // A payload under 10 bytes is refused. From 10 on the copy succeeds even when no tag is
        // found, and the capture time is then 0.
        EXPECT_EQ(packet.copyVoicePStreamData3(message), payload.size() >= 10) << payload.size();
        EXPECT_EQ(packet.m_captime, captime) << payload.size();
    }
}

TEST(AudioReceive, AsksForTheNewestFastAccessPacketsOfAnyRange) {
    standin::MediaProxy proxy;
    auto& pulls = proxy.record<PPullStreamData>();
    RunningModule module;
    ProxySession session(module, ProxySession::kAudience);
    ASSERT_TRUE(session.logIn(proxy));
    const StreamGroupId groupId = groupIdsOf(session.stream()).back();
    module.onTransportThread([&] {
        const AudioReceiver receiver(kSpeaker, true, AudioStreamMode::kProxy, kStream);
        // Both ends belong to the range. Close to the top, a loop in steps of two would go from
        // 0xFFFFFFFE to 0 and not end, which this range and the next would show.
        receiver.requestFastAccessPackets(groupId, 0xFFFFFFF0, 0xFFFFFFFF);
        receiver.requestFastAccessPackets(groupId, 0, 0xFFFFFFFF);
        // The end lies before the start, and a pull without sequences is still sent.
        receiver.requestFastAccessPackets(groupId, 10, 6);
        receiver.requestFastAccessPackets(groupId, 10, 14);
    });
    ASSERT_TRUE(eventually([&] {
        return pulls.count([](const auto& pull) { return pull.message.m_seqNums.size() < 100; }) ==
               3;
    }));
    std::vector<std::set<u32>> small;
    for (const auto& pull : pulls.all()) {
        if (pull.message.m_seqNums.size() < 100) {
            small.push_back(pull.message.m_seqNums);
        }
    }
    EXPECT_THAT(small[0], testing::ElementsAre(0xFFFFFFF0, 0xFFFFFFF2, 0xFFFFFFF4, 0xFFFFFFF6,
                                               0xFFFFFFF8, 0xFFFFFFFA, 0xFFFFFFFC, 0xFFFFFFFE));
    EXPECT_TRUE(small[1].empty());
    EXPECT_THAT(small[2], testing::ElementsAre(10, 12, 14));
    for (const auto& pull : pulls.all()) {
        if (pull.message.m_seqNums.size() >= 100) {
            // The full range is cut to 16383 sequences from its newest end: in steps of two that
            // is 0xFFFF8002 to 0xFFFFFFFE.
            EXPECT_EQ(pull.message.m_seqNums.size(), 16383U);
            EXPECT_EQ(*pull.message.m_seqNums.rbegin(), 0xFFFFFFFEU);
        }
    }
}

/// The media-task thread ticks the receiver while the proxy's parameters switch its policy.
TEST(AudioReceive, SwitchesTheResendPolicyUnderARunningTick) {
    // The policy choices are counted by a log line that bears the method's name, so renaming that
    // method means changing this test.
    RunningModule module;
    std::shared_ptr<AudioReceiver> receiver;
    module.onTransportThread([&] {
        receiver =
            std::make_shared<AudioReceiver>(kSpeaker, true, AudioStreamMode::kProxy, kStream);
    });
    std::atomic<bool> isSwitching = true;
    std::thread ticker([&] {
        for (u32 now = 1; isSwitching; ++now) {
            receiver->tick(now);
        }
    });
    module.onTransportThread([&] {
        PSetMultiResendParams params;
        for (int round = 0; round < 200; ++round) {
            // Even rounds turn it on and odd ones off, so from round 1 on each call is a change.
            // The sequences go up by 8, from 10 to 18 and so on, which leaves three packets
            // missing between rounds.
            params.m_enableMultiResend = round % 2 == 0;
            receiver->setMultiResendParams(params);
            receiver->onAudioPacket(packetAt(10 + 8 * static_cast<u32>(round)), host::tickCount());
        }
    });
    // The rounds are over once onTransportThread returns. The ticker has to be joined before the
    // receiver is reset, since it uses the same pointer, and destroying a joinable thread would
    // end the program.
    isSwitching = false;
    ticker.join();
    // One choice at the start, and a switch in at least 199 of the rounds.
    EXPECT_GE(module.host().countLogLines("AudioReceiver::selectResendPolicy"), 200U);
    module.onTransportThread([&] { receiver.reset(); });
}

/// As it hears of a speaker coming or going, the host pulls the sound of the first one, whose
/// losses are counted at its receiver.
TEST(AudioReceive, AHostMayPullFromItsSpeakerEvents) {
    constexpr u64 kOtherStream = kStream + 1;
    RunningModule module;
    module.host().m_prefersPullPlay = true;
    module.join({.m_loginMode = LoginMode::kLowLatency});
    std::vector<std::pair<u64, u32>> events;
    size_t pulledFrames = 0;
    module.host().on<AudioSpeakerEvent>([&](const AudioSpeakerEvent& event) {
        events.emplace_back(event.m_streamId, event.m_action);
        AVFrameArray frames;
        PullAudioFramesRequest pull;
        pull.m_streamId = kStream;
        pull.m_frames = &frames;
        pull.m_allowCritical = true;
        // The pull goes back into the module from within its event. Should a lock that the pull
        // needs be held across the event, the test would hang here.
        module.call(pull);
        for (AVFrame& frame : frames) {
            ++pulledFrames;
            host::mediaEngine().releaseFrame(frame);
        }
    });
    module.onTransportThread([] {
        AudioPacketHandler& handler = audioRecv::packetHandler();
        const auto add = [&handler](u64 streamId) {
            return handler.addAudioReceiver(kSpeaker, host::tickCount(), true,
                                            AudioStreamMode::kProxy, streamId);
        };
        const auto receiver = add(kStream);
        // Every other packet is lost, so each frame that is pulled tells of a loss.
        for (u32 seq = 10; seq < 200; seq += 4) {
            receiver->onAudioPacket(packetAt(seq), host::tickCount());
        }
        // A second add of a live stream returns the same receiver and raises no second start
        // event.
        EXPECT_EQ(add(kStream), receiver);
        add(kOtherStream);
        handler.deleteAudioReceiver(kOtherStream);
        // The repeated delete raises no second stop event.
        handler.deleteAudioReceiver(kOtherStream);
        handler.deleteAudioReceiver(kStream);
    });
    using testing::Pair;
    EXPECT_THAT(events, testing::ElementsAre(Pair(kStream, AudioSpeakerEvent::kStarted),
                                             Pair(kOtherStream, AudioSpeakerEvent::kStarted),
                                             Pair(kOtherStream, AudioSpeakerEvent::kStopped),
                                             Pair(kStream, AudioSpeakerEvent::kStopped)));
    // The pull at the first start comes before the first packet, so these frames are gathered at
    // the later events.
    EXPECT_GE(pulledFrames, 2U);
    EXPECT_TRUE(audioRecv::isPullPlay());
}

TEST(AudioReceive, LengthPrefixedFramesShorterThanTheirPrefixYieldNothing) {
    RunningModule module;
    struct Case {
        u32 m_codec;
        std::string m_payload;  ///< After the byte of the frame id.
        std::string m_frame;    ///< What the host is to decode; empty for no frame.
    };
    // The length prefix takes two bytes, so a payload of the one byte x cannot hold it and yields
    // no frame. In the last case the prefix is whole, and its 2 bytes of sound come out without an
    // added header, unlike bare AAC.
    const Case cases[] = {
        {AudioCodec::kOgg, "x", ""},
        {AudioCodec::kAacAdts, "x", ""},
        {AudioCodec::kAac44100Stereo, "x", ""},
        {AudioCodec::kOgg, "\x02\xFCxy", "xy"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.m_codec);
        AudioPacket packet;
        packet.m_uri = PStreamData3::kUri;
        packet.m_frameFormat = StreamGroupId::kAudio;
        packet.m_codec = test.m_codec;
        packet.m_data = HostBuffer::copyOf(asBytes("\0"s + test.m_payload));
        packet.m_frames = 1;
        std::vector<AVFrame> frames = AudioParser::Parse(packet, 0);
        ASSERT_EQ(frames.size(), test.m_frame.empty() ? 0U : 1U);
        for (AVFrame& frame : frames) {
            EXPECT_EQ(asText({frame.m_data, frame.m_dataLen}), test.m_frame);
            host::mediaEngine().releaseFrame(frame);
        }
    }
}

}  // namespace
}  // namespace VXMediaTrans
