#include <gtest/gtest.h>

#include <vxmediatrans/requests.h>

#include "audio/audio_uplink_statics.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_parser.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/audio_slices.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/fec/rs_sender_fec_queue.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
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
    EXPECT_FALSE(receiver->isNoReceiveTimeout(now + 10000));
    EXPECT_TRUE(receiver->isNoReceiveTimeout(now + 10001));
    const AudioPacketCounts counts = receiver->getQualityStatics().packetCounts();
    handler.deleteAudioReceiver(kStream);
    return counts;
}

TEST(AudioReceive, CountsGapsAndDeliversEachPacketOnce) {
    RunningModule module;
    module.onTransportThread([] {
        const AudioPacketCounts counts = countsAfter({10, 18, 14, 14});
        EXPECT_EQ(counts.m_lost, 3u);
        EXPECT_EQ(counts.m_duplicated, 1u);
        EXPECT_EQ(counts.m_frames, 3u);
        EXPECT_EQ(countsAfter({10, 212}).m_lost, 0u);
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
    payload.m_data = "\0\xFF\xF1\x50\x80\x01\x3F\xFCxy"s;
    PStreamData3 packet;
    packet.m_streamGroupId = groupId;
    packet.m_uid = kSpeaker;
    packet.m_seq = seq;
    packet.m_payload = packToString(payload);
    return packet;
}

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
        coder.addPacket(packet, 0);
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_stamp = seq;
        if (seq != 4) {
            proxy.send(viewer, packet);
        }
    }
    proxy.send(viewer, *coder.encode(0).at(0));

    AudioPacketCounts counts;
    ASSERT_TRUE(eventually([&] {
        module.onTransportThread([&] { counts = receiver->getQualityStatics().packetCounts(); });
        return counts.m_rsFec == 1;
    }));
    EXPECT_EQ(counts.m_recoveredAccepted, 1U);
    EXPECT_EQ(counts.m_frames, 3U);
}

TEST(AudioReceive, ResetsTheSessionAtTheTwentyFifthContradiction) {
    using Verdict = AudioRecvSessionCheck::Verdict;
    AudioRecvSessionCheck check(kSpeaker);
    AudioPacketHeader packet{.m_seq = 100, .m_captime = 5000};
    EXPECT_EQ(check.check(packet, 20), Verdict::kAccept);
    packet = {.m_seq = 2, .m_captime = 9000};
    for (int count = 1; count < 25; ++count) {
        EXPECT_EQ(check.check(packet, 20), Verdict::kDrop);
    }
    EXPECT_EQ(check.check(packet, 20), Verdict::kDropAndReset);
}

TEST(AudioReceive, SlicesYieldOnlyTheirSoundRecords) {
    const std::string config = "\x08\0\0\x04\0\0\0\0\0\0\0\xAF\0\x12\x10\0\0\0\x0F"s;
    // Length 27, frame 9, a tag of 4 bytes at 0x01000203 ms.
    const std::string record =
        "\x1B\0\0\0\x09\0\0\0\x08\0\0\x04\0\x02\x03\x01\0\0\0\xAF\x01xy\0\0\0\x0F"s;
    const std::string emptyTag = "\x17\0\0\0\0\0\0\0\x08"s + std::string(14, '\0');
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
            EXPECT_EQ(packet->m_captime, 0x01000203u);
            EXPECT_EQ(asText(packet->m_data.bytes()), "\x02\xFCxy");
        }
    }
}

TEST(AudioReceive, APayloadWithFewerFramesThanItClaimsYieldsNone) {
    RunningModule module;
    AudioPacket packet;
    packet.m_uri = PStreamData3::kUri;
    packet.m_frameFormat = StreamGroupId::kAudio;
    const std::string adtsFrame = "\xFF\xF1\x50\x80\x01\x3F\xFCxy";
    packet.m_data = HostBuffer::copyOf(asBytes("\0"s + adtsFrame));
    packet.m_frames = 2;
    EXPECT_TRUE(AudioParser::Parse(packet, 0).empty());

    packet.m_frames = 1;
    std::vector<AVFrame> frames = AudioParser::Parse(packet, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(asText({frames[0].m_data, frames[0].m_dataLen}), adtsFrame);
    host::mediaEngine().releaseFrame(frames[0]);
}

}  // namespace
}  // namespace VXMediaTrans
