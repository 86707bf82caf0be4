// Pins layouts to byte literals: a round trip alone would pass with both directions wrong alike.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/message_layouts.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::Pair;

// Six different values, so that two fields read in swapped order cannot compare equal.
const StreamGroupId kGroup{1, 2, 3, 4, 5, 6};
// The same group as 18 bytes, each number with its lowest byte first. The spaces only mark the
// fields.
const std::string kGroupHex = "01 02 0300 0400000000000000 05000000 0600";
const std::string kOneGroupHex = "01000000" + kGroupHex;
const std::string kUidHex = "0700000000000080";
// The highest and the lowest byte are both set, so an id cut to 32 bits or stored in the wrong
// byte order shows up.
constexpr u64 kUid = 0x8000000000000007;

/// Reads a body that may lack trailing fields.
template <class T>
T read(const std::string& hex) {
    // Starts from a default message, so fields that the body lacks keep their defaults. A failed
    // read is reported but does not stop the test.
    T message;
    EXPECT_TRUE(unpackFromString(fromHex(hex), message));
    return message;
}

/// Reads a complete body, which must also be what the message writes.
template <class T>
T readWhole(const std::string& hex) {
    T message = read<T>(hex);
    // Packing again checks also those fields that the calling test does not name.
    EXPECT_EQ(packToString(message), fromHex(hex));
    return message;
}

// Counts bytes, not digits: each byte takes two hex digits, so zeros(4) is "00000000".
std::string zeros(size_t byteCount) {
    return std::string(2 * byteCount, '0');
}

// Covers each field of the packet in wire order, the questions asked of its flags, and the reset
// of a reused packet.
TEST(MessageLayout, StreamData) {
    auto packet = readWhole<PStreamData3>(kGroupHex + kUidHex +
                                          "0a000000"  // sequence
                                          "0b"        // net frame type
                                          "0c000000"  // frame id
                                          "0192"      // flags
                                          "0d00"      // packet count
                                          "0e000000"  // stamp
                                          "0f000000"  // ext
                                          "10"        // check byte
                                          "02000000 6869");
    EXPECT_EQ(packet.m_streamGroupId, kGroup);
    EXPECT_EQ(std::tuple(packet.m_uid, packet.m_seq, packet.m_netFrameType, packet.m_frameId,
                         packet.m_packetCount, packet.m_stamp, packet.m_ext, packet.m_checkByte,
                         packet.m_payload),
              std::tuple(kUid, 10, 11, 12, 13, 14, 15, 16, "hi"));
    // These answers come from the flag bytes in the literal above, not from fields of their own.
    EXPECT_EQ(packet.frameType(), 1);
    EXPECT_TRUE(packet.isFastAccess() && packet.isFirstOfFrame() && packet.isRetransmission());
    EXPECT_FALSE(packet.isCounted());
    // The packet carries 16 as its check byte, but its contents give 0xDF. Reading therefore keeps
    // the sender's byte without comparing the two.
    EXPECT_EQ(packet.calcCheckByte(), 0xDF);

    // This mark is not part of the wire form, so the bytes checked below could not show that it
    // was left set.
    packet.m_isResend = true;
    packet.reset();
    EXPECT_FALSE(packet.m_isResend);
    // All 52 bytes are the fixed fields: 18 for the group, 30 for the rest up to the check byte,
    // and 4 for the length of an empty payload.
    EXPECT_EQ(packToString(packet), std::string(52, '\0'));
}

TEST(MessageLayout, StreamDataAck) {
    const std::string head = kGroupHex + "0a000000 0b000000 0c";
    // The flag is written as 00 here because its default is 1. The two reads can then tell a value
    // from the wire from one that was never there.
    const auto ack = readWhole<PStreamDataAck3>(head + "0d00000000000000 00 0e000000 0f000000");
    EXPECT_EQ(std::tuple(ack.m_seqNum, ack.m_stampc, ack.m_statusL, ack.m_status64, ack.m_flag,
                         ack.m_serverBandwidthKbps, ack.m_serverLossRate),
              std::tuple(10, 11, 12, 13, 0, 14, 15));
    // The body ends after the 27 bytes of the head, and the read still succeeds.
    EXPECT_EQ(read<PStreamDataAck3>(head).m_flag, 1);
}

TEST(MessageLayout, UniformLogin) {
    // The stream group ids go out in the caller's order, which a reader keeps.
    const StreamGroupId lowerGroup{1, 2, 3, 4, 5, 1};
    // The first group is greater than the second in its last field, so a container that sorts
    // would swap them and change the bytes.
    PLoginVideoProxyUniformly twoGroups;
    twoGroups.m_streamGroupIds = {kGroup, lowerGroup};
    const std::string bytes = packToString(twoGroups);
    // Only the start is compared: one byte, an empty uid, the count of two and the groups. The
    // full body is pinned further down.
    EXPECT_TRUE(bytes.starts_with(fromHex("00" + zeros(8) + "02000000" + kGroupHex +
                                          "01 02 0300 0400000000000000 05000000 0100")));
    // The way back is checked separately, since a reader could sort what the writer left in order.
    PLoginVideoProxyUniformly decoded;
    ASSERT_TRUE(unpackFromString(bytes, decoded));
    EXPECT_THAT(decoded.m_streamGroupIds, ElementsAre(kGroup, lowerGroup));

    // Sets one value in many fields and leaves the others alone, so the literal below also pins
    // which places stay zero.
    PLoginVideoProxyUniformly login;
    login.m_uid = kUid;
    login.m_streamGroupIds = {kGroup};
    login.m_appId = 10;
    login.m_platform = 3;
    login.m_vcId = 11;
    login.m_linkId = 12;
    login.m_commandType = 1;
    // 4000 is 0x0FA0 and goes out as a00f0000.
    login.m_fastAccessInterval = 4000;
    login.m_appToken.m_text = "t";
    login.m_sdkVersion = 30000002;
    login.m_bookValue = 13;
    login.m_streamNames = {{kGroup, "s"}};
    login.m_features = {2};
    login.m_serviceType = 5;
    login.m_ua = "u";
    // Texts have a two-byte length and lists a four-byte count. The group appears twice: once in
    // the list of groups and once as the key of the stream names.
    EXPECT_EQ(packToString(login),
              fromHex("00" + kUidHex + kOneGroupHex +
                      "0a000000 03 00000000 0b000000 0c 01 a00f0000"
                      "0000 00000000 0000"  // text, local ips, local port
                      "0000 010074 0000"    // text, app token, text
                      "82c3c901 0d000000" +
                      kOneGroupHex +
                      "010073"
                      "01000000 02000000 05000000 0000 010075"));

    const auto answer = readWhole<PLoginVideoProxyUniformlyRes>(
        kOneGroupHex + kUidHex + "7f000001 0a00 00 0b00 0c00 00 00000000 01");
    // The address is stored as its four bytes arrive, so 7f000001 becomes 0x0100007F when it is
    // seen as a number with its lowest byte first.
    EXPECT_EQ(std::tuple(answer.m_wanIp, answer.m_wanPort, answer.m_reject, answer.m_clientArea,
                         answer.m_proxyArea, answer.m_fastAccess),
              std::tuple(0x0100007F, 10, 0, 11, 12, 1));
}

// With no groups the list is left out altogether, its count included, so a ping ends right after
// its fixed fields.
TEST(MessageLayout, VideoPingLeavesAnEmptyListOff) {
    PVideoProxyPing3 ping;
    ping.m_uid = kUid;
    ping.m_stamp = 10;
    ping.m_linkId = 11;
    // The 0a00 and 01 in the middle are not set by the test; they are defaults of a new ping.
    const std::string head = kUidHex + "0a000000 00000000 00000000 0a00 01 00000000 0b 00";
    EXPECT_EQ(packToString(ping), fromHex(head));
    // The same head followed by a list of one group must also be what the message writes.
    EXPECT_THAT(readWhole<PVideoProxyPing3>(head + kOneGroupHex).m_streamGroupIds,
                ElementsAre(kGroup));
}

// The tail has no version or count of its own, so its length alone decides what it means. Only
// tails of 4, 10, 11 and 15 bytes are understood.
TEST(MessageLayout, VideoPingAnswerChoosesItsTailByExactLength) {
    const struct {
        const char* tail;
        u32 wanIp, reserved, peerType, stampMs;
    } cases[] = {
        {"", 0, 0, 0, 0},
        {"0c000000", 0, 12, 0, 0},
        {"0a000000 0b00 0c000000", 10, 12, 0, 0},
        {"0a000000 0b00 0c000000 02", 10, 12, 2, 0},
        {"0a000000 0b00 0c000000 02 0d000000", 10, 12, 2, 13},
        {"0a000000 0b00 0c000000 02 0d000000 00", 0, 0, 0, 0},
        {"0a", 0, 0, 0, 0},
    };
    // The 4-byte tail fills the reserved field, not the address that comes first in longer ones.
    // Tails of 16 bytes or of 1 byte leave the defaults, yet the read as a whole succeeds.
    for (const auto& c : cases) {
        const auto res =
            read<PVideoProxyPingRes4>(std::string("01000000 02000000 03000000") + c.tail);
        EXPECT_EQ(std::tuple(res.m_stampc, res.m_stamps, res.m_wanIp, res.m_reserved2,
                             res.m_peerType, res.m_stampMs),
                  std::tuple(1, 2, c.wanIp, c.reserved, c.peerType, c.stampMs))
            << c.tail;
    }
}

// The name "s" stands in the list twice with one group each. The second must add to the first and
// not replace it, which gives one name with two groups.
TEST(MessageLayout, AudienceListMergesARepeatedName) {
    const std::string stream = "010073 01000000" + kGroupHex + "00000000 0000";
    // Read only one way: written again, the merged entry would take one name instead of two and so
    // give other bytes.
    const auto list =
        read<PAudienceGetProxyListRsp>(kUidHex + "02000000" + stream + stream + "0a000000" +
                                       zeros(16) + "03 0b00 02000000" +  // retry, result
                                       zeros(8) + "0000 0c 0d");
    ASSERT_EQ(list.m_allocatedStreams.size(), 1U);
    EXPECT_EQ(list.m_allocatedStreams.at("s").size(), 2U);
    EXPECT_EQ(std::tuple(list.m_appId, list.m_retryType, list.m_retryFreq, list.m_result,
                         list.m_intervalMin, list.m_intervalMax),
              std::tuple(10, 3, 11, 2, 12, 13));
}

// The same uid comes twice with one inner pair each. Both pairs must end up under that one uid, so
// a second entry may not overwrite the first.
TEST(MessageLayout, StreamStatusMergesARepeatedStream) {
    const auto status = read<PStreamStatus>("0000 02000000" + kUidHex + "01000000 0100 0a000000" +
                                            kUidHex + "01000000 0200 0b000000");
    EXPECT_THAT(status.m_statuses, ElementsAre(Pair(kUid, ElementsAre(Pair(1, 10), Pair(2, 11)))));
}

// The request is pinned in both directions. The answer stops before its last two fields, which
// older bodies may lack.
TEST(MessageLayout, SubscribeAndItsAnswer) {
    const auto request =
        readWhole<PSubscribeStream3>(kOneGroupHex + kUidHex + "01 02000000 0a000000");
    EXPECT_EQ(std::tuple(request.m_subscribe, request.m_flags, request.m_maxJitterMinGate),
              std::tuple(true, 2, 10));

    const auto answer =
        read<PSubscribeStreamRes3>(kOneGroupHex + kUidHex + "01 c800 0a000000 0b000000");
    // c800 is 200. The two fast stamps are absent and become the largest 32-bit number, so that 0
    // stays usable as a real stamp.
    EXPECT_EQ(std::tuple(answer.m_resCode, answer.m_firstSeq, answer.m_lastSeq,
                         answer.m_firstFastStamp, answer.m_lastFastStamp),
              std::tuple(200, 10, 11, 0xFFFFFFFF, 0xFFFFFFFF));
}

TEST(MessageLayout, CurrentStreamNotice) {
    // The map from numbers has one-byte keys and four-byte values, while the map of texts has a
    // length before each key and each value. Both start with a four-byte count.
    const auto notice = readWhole<PNotifyCurrentStream4>(
        kGroupHex + kUidHex + "01000000 07 0a000000  010073  01000000 01006b 010076");
    EXPECT_THAT(notice.m_metaDatasMap, ElementsAre(Pair(7, 10)));
    EXPECT_EQ(notice.m_streamName, "s");
    EXPECT_THAT(notice.m_textMap, ElementsAre(Pair("k", "v")));
}

// Some bodies hold the same value in two places. The reader takes both in turn, and what it keeps
// is the later one.
TEST(MessageLayout, OfAFieldThatStandsTwiceTheSecondCounts) {
    const std::string rest = "09 01000000 0a000000";
    // The first place is all zeros and the second holds the group, so keeping the first would give
    // an empty group.
    EXPECT_EQ(read<PDownlinkResendFailRes>(zeros(18) + kGroupHex + rest).m_streamGroupId, kGroup);
    // The writer fills both places with the same group, so only a body where they agree can be
    // compared byte for byte.
    readWhole<PDownlinkResendFailRes>(kGroupHex + kGroupHex + rest);

    // The stream id that counts is the one near the end; the zeros that come earlier must not win.
    const auto subscribe =
        read<PP2PSubscribeStream3>(zeros(8) + "10 03" + zeros(8) + kUidHex + zeros(8 + 4) + "01");
    EXPECT_EQ(std::tuple(subscribe.m_subStreamIndex, subscribe.m_streamId, subscribe.m_requestType),
              std::tuple(3, kUid, 1));
}

TEST(MessageLayout, DownlinkLossPutsReceivedBeforeSent) {
    // Both counts are plain numbers of the same size, so swapping them would go unnoticed by a
    // round trip. Only the fixed order of 10 and 11 shows it.
    const auto loss = readWhole<PDownlinkLossRetOldBroad>(kUidHex + kOneGroupHex +
                                                          "0a000000 0b000000 0c000000 00000000");
    EXPECT_EQ(std::tuple(loss.m_recv, loss.m_sent, loss.m_stamp), std::tuple(10, 11, 12));
}

// Each body is zero-filled and ends just where the optional fields begin. A reader that took
// missing fields as zero would fail wherever the default is something else.
TEST(MessageLayout, AbsentTrailingFieldsHaveTheirDefaults) {
    const auto login = read<PLoginVideoProxy>(zeros(28));
    EXPECT_EQ(std::tuple(login.m_reserved2, login.m_fastAccessInterval),
              std::tuple(255, 0xFFFFFFFF));
    // 13 bytes are an empty list of 4, a uid of 8 and the subscribe byte. The flags that would
    // follow default to 1.
    EXPECT_EQ(read<PSubscribeStream3>(zeros(13)).m_flags, 1U);
    EXPECT_EQ(read<PSpeakerStreamConfigRes>(zeros(28)).m_auth, 0);
    EXPECT_EQ(read<PAudienceStreamConfig>(zeros(8)).m_enabled, 1);
    EXPECT_EQ(read<PP2PSubscribeStreamRes3>(zeros(19)).m_bwBar, 0xFFFFFFFF);
    // 35 bytes reach through an empty delay list to the bandwidth bar. The stream id, much later
    // in the body, becomes the largest 64-bit number, which keeps 0 free as an id.
    EXPECT_EQ(read<PP2PNodePing>(zeros(35)).m_streamId, ~0ULL);
    EXPECT_EQ(read<PP2PPartnerLeaveNet>(zeros(8)).m_streamId, ~0ULL);
    const auto punch = read<PP2PNodePunch>(zeros(28));
    EXPECT_EQ(std::tuple(punch.m_subStreamNum, punch.m_streamId), std::tuple(16, ~0ULL));
}

// The bytes are the same each time and only the version before them changes. Fields of a later
// version stay at their defaults even when their bytes are there, and the unread bytes are no
// error.
TEST(MessageLayout, TheVersionDecidesWhatIsRead) {
    const std::string head = zeros(12 + 4 + 1 + 2 + 4);
    const std::string tail = zeros(8) + "0300 0a000000 0b000000 0c000000";
    // Returns the client type, which needs version 1, and the two loss rates and the round trip,
    // which need version 2.
    const auto tailOf = [&](const char* version) {
        const auto notice = read<PIAmSpeaking4>(head + version + tail);
        return std::tuple(notice.m_clientType, notice.m_lossRate1, notice.m_lossRate2,
                          notice.m_rtt);
    };
    EXPECT_EQ(tailOf("00000000"), std::tuple(0, 0, 0, 0));
    EXPECT_EQ(tailOf("01000000"), std::tuple(3, 0, 0, 0));
    EXPECT_EQ(tailOf("02000000"), std::tuple(3, 10, 11, 12));

    // Four bytes follow a body of zeros and are left unread, so the field keeps 0 and not 10.
    EXPECT_EQ(read<PRecvServerPkgStatRes>(zeros(44) + "0a000000").m_reserved4, 0U);
}

// After 14 fixed bytes come an interval of 4 bytes and a flag of 1, and either may be missing.
TEST(MessageLayout, MultiResendParamsTakeSpareBytesAsTheLastFlag) {
    const auto tailOf = [](const char* tail) {
        const auto params = read<PSetMultiResendParams>(zeros(14) + tail);
        return std::pair(params.m_sackInterval, params.m_sendNakViaTcp);
    };
    EXPECT_THAT(tailOf(""), Pair(50, false));
    // Two bytes are too few for the interval, which stays at its default of 50; they are taken as
    // the flag instead.
    EXPECT_THAT(tailOf("0100"), Pair(50, true));
    EXPECT_THAT(tailOf("0a000000"), Pair(10, false));
    EXPECT_THAT(tailOf("0a000000 01"), Pair(10, true));
}

// The flags in the message say which groups of fields follow. A field whose flag is off is not
// written, even if it has a value.
TEST(MessageLayout, AudioLoginWritesOnlyTheFlaggedGroups) {
    PLoginMediaProxy login;
    login.m_flags = PLoginMediaProxy::kUdpFlags;
    login.m_topSidAgain = 10;
    login.m_fastAccessInterval = 11;
    login.m_platform = 3;
    login.m_features = 2;
    login.m_videoCaptureStamps = {{kUid, 12}};
    login.m_isVipProxy = 1;
    login.m_appType = 13;
    const std::string middle = zeros(24 + 4) + "0a000000 0b000000 03 00000000 02000000";
    // The capture stamps are set above but do not appear here, because the first set of flags
    // lacks their bit.
    EXPECT_EQ(packToString(login), fromHex(zeros(22) + "bd370000" + middle + "0001 0d000000"));

    // 0x3FBD differs from 0x37BD by the one bit 0x0800, and that bit adds the map of capture
    // stamps before the last fields.
    login.m_flags = PLoginMediaProxy::kTcpFlags;
    EXPECT_EQ(packToString(login), fromHex(zeros(22) + "bd3f0000" + middle + "01000000" + kUidHex +
                                           "0c000000 0001 0d000000"));
}

// A checksum of 0 means that there is none, so a writer stops after the payload. A reader takes
// the four bytes only if they are there.
TEST(MessageLayout, VoiceLeavesAZeroChecksumOff) {
    const std::string voice = "0a000000 0b000000 0c000000 0d000000 010076";
    const auto plain = readWhole<PQualityVoiceEx>(voice);
    EXPECT_EQ(
        std::tuple(plain.m_seqnum, plain.m_captime, plain.m_from, plain.m_sid, plain.m_payload),
        std::tuple(10, 11, 12, 13, "v"));
    EXPECT_EQ(readWhole<PQualityVoiceEx>(voice + "0e000000").m_checksum, 14U);
    // Here one more field stands between the payload and the checksum, and the checksum still
    // comes last.
    EXPECT_EQ(readWhole<PFastAccessVoice>(voice + "00000000 0e000000").m_checksum, 14U);
}

// A mask says which header fields are present. If the header also carries its length, the reader
// moves to that point before the payload and so passes over whatever it does not know.
TEST(MessageLayout, MaskedVoiceSkipsHeaderFieldsThatItDoesNotKnow) {
    // Under the mask 1f00 these are the four fields before the length. 10 and 11, the second and
    // third, are the two that the test looks for.
    const std::string fields = "00000000 0a000000 0b000000 00000000";
    const std::string fastRange = "0c000000 0d000000";
    // The length counts the fields and itself but not the mask. Four fields and one length byte
    // make 17, or 0x11; four extra bytes make 0x15; the fast range of eight makes 0x19. The last
    // case, mask 0600, has two fields and no length at all.
    const std::string cases[] = {
        "1f00" + fields + "11",
        "1f00" + fields + "15 eeeeeeee",
        "3f00" + fields + fastRange + "19",
        "0600 0a000000 0b000000",
    };
    for (const std::string& header : cases) {
        // The payload is right only if the header was left at the correct byte, so the "v" is the
        // real check here.
        const auto voice = read<PMChatVoice>(zeros(8) + header + "010076");
        EXPECT_EQ(std::tuple(voice.m_from, voice.m_sid, voice.m_payload), std::tuple(10, 11, "v"))
            << header;
    }
    // The QVS form has no fast range: what a newer sender adds lies behind the length.
    EXPECT_EQ(read<PQVSVoice>(zeros(8) + "3f00" + fields + "19" + fastRange + "010076").m_payload,
              "v");
}

// One byte packs two values: 0x93 has 3 in its low four bits and 2 in its top two. The trailer is
// not in the body, so the 1 compared below is its default.
TEST(MessageLayout, AudioPayload) {
    const std::string bytes = "0a000000 0b 93 0c00 0d000000 010076";
    auto payload = readWhole<AudioStreamPayload>(bytes);
    EXPECT_EQ(
        std::tuple(payload.m_captime, payload.m_ssrc, payload.m_frameCount, payload.m_frameFormat,
                   payload.m_codec, payload.m_frameId, payload.m_trailer),
        std::tuple(10, 11, 3, 2, 12, 13, 1));
    // The trailer goes out only when asked for. Writing 0 makes sure that the byte comes from the
    // field and not from its default.
    payload.m_writesTrailer = true;
    payload.m_trailer = 0;
    EXPECT_EQ(packToString(payload), fromHex(bytes + "00"));
}

TEST(MessageLayout, AudioFec) {
    // 0x53 is 0 1 010 011 in bits: from the top the reset mark 0, the parity type 1, two rows and
    // three columns.
    const auto parity = readWhole<PVoiceFEC>("53 0a000000" + kUidHex + zeros(8) + "010076");
    const XorFecGeometry& shape = parity.m_geometry;
    EXPECT_EQ(std::tuple(shape.m_cols, shape.m_rows, shape.m_parityType, shape.m_reset,
                         parity.m_seq, parity.m_speaker),
              std::tuple(3, 2, 1, false, 10, kUid));

    // The single-byte fields run from 1 to 5 in order, so any two that trade places are noticed.
    const auto block = readWhole<PVeXaMediaRsFEC>(
        kGroupHex + kUidHex + "00000000 0a000000 0b 01 02 03 04 05 02000000 0002 010076");
    EXPECT_EQ(std::tuple(block.m_firstSeq, block.m_groupId, block.m_seqType, block.m_sourceCount,
                         block.m_recoveryCount, block.m_index, block.m_setupValue, block.m_block),
              std::tuple(10, 11, 1, 2, 3, 4, 5, "v"));
    // The offsets are single bytes after a four-byte count. The 0 in first place is a real entry
    // and must not be dropped.
    EXPECT_THAT(block.m_offsets, ElementsAre(0, 2));
}

// The kind byte decides which fields stand between the fixed head and the payload. Kinds 00 and 05
// share the video fields, 01 has one word and 02 has nothing.
TEST(MessageLayout, SliceFieldsDependOnItsKind) {
    // Puts the same bytes around each set of fields. The line id 09 after the payload shows that
    // the reader consumed exactly the fields of that kind.
    const auto sliceOf = [](const char* kind, const char* kindFields) {
        return readWhole<P2PCdnStreamDataPacket>(std::string("0100000000000000 5d") + kind +
                                                 zeros(16) + kindFields + "010076 09 08");
    };
    for (const char* kind : {"00", "05"}) {
        // 2b00 holds two values: the low three bits are the frame type 3 and the bits above them
        // the index 5.
        const auto video = sliceOf(kind, "2b00 0a00 0b000000 01000000 05 0c000000");
        EXPECT_EQ(std::tuple(video.m_frameType, video.m_indexInFrame, video.m_packetCount,
                             video.m_frameId, video.m_payload, video.m_lineId),
                  std::tuple(3, 5, 10, 11, "v", 9));
        // The check bytes are the same for every kind and do not fit this one. Reading succeeds
        // all the same, so a caller has to ask for the check itself.
        EXPECT_FALSE(video.passesCheck());
    }
    EXPECT_EQ(sliceOf("01", "0a00").m_word, 10);
    // Without any fields of its own, this kind does fit the same check bytes.
    EXPECT_TRUE(sliceOf("02", "").passesCheck());
}

// Both answers contain a group made of a text and two 16-bit numbers. It leads the first and ends
// the second.
TEST(MessageLayout, CdnAnswers) {
    const std::string group = "010067 0900 0700";
    const auto registered = readWhole<PCdnP2PUserRegisterRes>(
        group + kUidHex + "01 0a000000 0b00" +
        "00000000 02000000 0403"  // debug flags, fixed sub-streams
        "10 01000000 00000000 0c000000");
    EXPECT_EQ(std::tuple(registered.m_result, registered.m_wanIp, registered.m_wanPort,
                         registered.m_subStreamCount, registered.m_flags, registered.m_appId),
              std::tuple(1, 10, 11, 16, 1, 12));
    // 4 comes before 3 and must stay there, so the list keeps the order of arrival.
    EXPECT_THAT(registered.m_fixedCdnStreams, ElementsAre(4, 3));

    const auto pong = readWhole<PCdnProxyPingRes>(
        "01000000 02000000 00000000 03000000 04000000 0500 06 07000000"
        "00000000 08000000 09 0a000000" +
        group);
    // The group prints as its three parts joined by underscores. The unnamed zeros in the body are
    // pinned only by the comparison in readWhole.
    EXPECT_EQ(std::tuple(pong.m_appId, pong.m_clientTime, pong.m_rtt, pong.m_wanIp, pong.m_wanPort,
                         pong.m_subscriberValue, pong.m_serverTime, pong.m_minBw,
                         pong.m_remainStreamNum, pong.m_snBw, pong.m_cdnGroupId.toString()),
              std::tuple(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "g_9_7"));
}

// These bodies carry lists whose elements differ in width, so a wrong width moves everything
// behind it and breaks several later values at once.
TEST(MessageLayout, PeerPingsAndPeerLists) {
    const auto ping = readWhole<PP2PNodePing>(
        kUidHex +
        "0a000000 0b000000 0c 0d"              // stamp, uplink bandwidth, free uplink, node count
        "0e000000 0f000000 01"                 // the two loss counts, flag
        "02000000 1000 1100 12000000"          // delays by sub-stream, bandwidth bar
        "1300000000000000"                     // sub-channel
        "01000000 14000000 01000000 01000000"  // depths and fixed marks by sub-stream
        "15000000 00000000 1600000000000000 1700000000000000");  // net type, -, stream, CDN seq
    EXPECT_EQ(
        std::tuple(ping.m_uid, ping.m_stamp, ping.m_uplinkBw, ping.m_remainUplink,
                   ping.m_peerNodeCount, ping.m_sentCount, ping.m_recvCount, ping.m_flag,
                   ping.m_bwBar, ping.m_subSid, ping.m_netType, ping.m_streamId, ping.m_cdnSeq),
        std::tuple(kUid, 10, 11, 12, 13, 14, 15, 1, 18, 19, 21, 22, 23));
    // Delays take two bytes each, while the depths and the fixed marks below take four.
    EXPECT_THAT(ping.m_delays, ElementsAre(16, 17));
    EXPECT_THAT(ping.m_depths, ElementsAre(20));
    EXPECT_THAT(ping.m_fixedCdn, ElementsAre(1));

    const auto punch = readWhole<PP2PNodePunch>(
        kUidHex +
        "0a000000 0b00 0c000000 0d00"                                 // local address, WAN address
        "0e00000000000000 0f00000000000000 01 10 1100000000000000");  // to, sub-channel, ...
    // The two addresses have the same shape, a number and a port, so four different values are
    // needed to tell them apart.
    EXPECT_EQ(std::tuple(punch.m_localIp, punch.m_localPort, punch.m_wanIp, punch.m_wanPort,
                         punch.m_toUid, punch.m_subSid, punch.m_flag, punch.m_subStreamNum,
                         punch.m_streamId),
              std::tuple(10, 11, 12, 13, 14, 15, 1, 16, 17));

    const auto list = readWhole<PCdnP2PGetNodesRes>(
        "010067 0900 0700 01000000" + kUidHex +
        "0a000000 0b00 02000000 0c000000 0d000000 0e00"  // WAN address, LAN ips and port
        "0f01 01 10000000"                               // node count, punched, uplink
        "11000000");                                     // app id
    // With an empty list, at throws and the test fails here instead of reading past the end.
    const PeerNodeRecord& node = list.m_nodes.at(0);
    // The node count 0f01 is 0x010f with its lowest byte first. Two different bytes prove both its
    // width and its order.
    EXPECT_EQ(std::tuple(node.m_uid, node.m_wanIp, node.m_wanPort, node.m_lanPort, node.m_nodeCount,
                         node.m_punched, node.m_uplinkBw, list.m_appId),
              std::tuple(kUid, 10, 11, 14, 0x010f, true, 16, 17));
    EXPECT_THAT(node.m_lanIps, ElementsAre(12, 13));

    const auto subscribe =
        readWhole<PCdnP2PSubStreamSubscribe>("010067 0900 0700" + kUidHex + "02000000 03 07");
    // The count takes four bytes but each index only one.
    EXPECT_THAT(subscribe.m_subStreamIndexes, ElementsAre(3, 7));
}

TEST(MessageLayout, PresenterAndCdnLists) {
    // Both kinds of list share this block: the app id, then the retry type 3, the retry frequency
    // 11 and the result 2, with zeros for the fields between.
    const std::string outcome = "0a000000" + zeros(16) + "03 0b00 02000000" + zeros(8);
    // One proxy address with one TCP port, 0x50 or 80, and one UDP port, 0x51 or 81. Each port
    // list has its own count, so mixing up the two lists would swap 80 and 81.
    const std::string oneProxy = "01000000 7f000001 01000000 5000 01000000 5100 00000000";
    const auto presenter = readWhole<PPresenterGetProxyListRsp>(kUidHex + kOneGroupHex + oneProxy +
                                                                "0000" + outcome + "0c 0d");
    EXPECT_EQ(std::tuple(presenter.m_appId, presenter.m_retryType, presenter.m_retryFreq,
                         presenter.m_result, presenter.m_intervalMin, presenter.m_intervalMax),
              std::tuple(10, 3, 11, 2, 12, 13));
    const ProxyAddrInfo& proxy = presenter.m_allocatedStreams.at(0).m_videoProxyInfo.at(0);
    EXPECT_THAT(proxy.m_tcpPorts, ElementsAre(80));
    EXPECT_THAT(proxy.m_udpPorts, ElementsAre(81));

    // The four zero bytes after the uid are the count of an empty stream list, so the shared block
    // follows at once.
    const auto cdn = readWhole<PCDNGetProxyListRsp>(kUidHex + zeros(4) + outcome + "0000 0e000000");
    EXPECT_EQ(std::tuple(cdn.m_appId, cdn.m_loggedAppId), std::tuple(10, 14));
}

TEST(MessageLayout, SpeakerTime) {
    const auto sample = readWhole<PSyncSpeakerTime>(
        kGroupHex + kUidHex + "0a000000 0b000000 00000000" + kOneGroupHex + "0c000000" +
        "0d00 00000000 01000000 ff 01000000");
    EXPECT_EQ(std::tuple(sample.m_localTime, sample.m_osTime, sample.m_bitrateKbps),
              std::tuple(10, 11, 13));
    // The group is the key and the 12 after it the value, behind a count of one.
    EXPECT_THAT(sample.m_groupValues, ElementsAre(Pair(kGroup, 12)));
    // The key ff must come back as 255; a signed byte would turn it into -1.
    EXPECT_THAT(sample.m_metaData, ElementsAre(Pair(255, 1)));
}

// The tail comes in two groups, 8 bytes for the address and 12 for the link values. A group that
// is cut short is left out entirely, so no half of it is seen.
TEST(MessageLayout, AudioLoginAnswerReadsOnlyWholeGroups) {
    const auto tailOf = [](const char* tail) {
        const auto answer = read<PLoginMediaProxyRes2>(zeros(14) + tail);
        return std::tuple(answer.m_wanIp, answer.m_wanValue, answer.m_linkValue1,
                          answer.m_linkValue3);
    };
    // Four bytes would be enough for the address alone, but its group needs eight, so even the
    // address stays 0.
    EXPECT_EQ(tailOf("0a000000"), std::tuple(0, 0, 0, 0));
    // The first group is complete, and the 12 after it is dropped because its group is not.
    EXPECT_EQ(tailOf("0a000000 0b000000 0c000000"), std::tuple(10, 11, 0, 0));
    EXPECT_EQ(tailOf("0a000000 0b000000 0c000000 0d000000 0e000000"), std::tuple(10, 11, 12, 14));
}

/// The body reads with and without the tail, which begins after so many bytes.
template <class T>
void expectTail(size_t headBytes, const char* tail, auto field, const auto& matcher) {
    SCOPED_TRACE(typeid(T).name());
    // The tail must hold something other than the default. Otherwise this check would also pass if
    // the tail were ignored.
    EXPECT_THAT(readWhole<T>(zeros(headBytes) + tail).*field, matcher);
    // The expected value is taken from a new message, so the default is not repeated in each call.
    EXPECT_EQ(read<T>(zeros(headBytes)).*field, T().*field);
}

// Each call gives the number of bytes up to the optional part, the optional part itself and one
// field in it. Fields of the tail that are not named are still covered by the byte comparison.
TEST(MessageLayout, TrailingFields) {
    expectTail<PIAmSpeaking2>(19, "0a000000", &PIAmSpeaking2::m_trailer, 10U);
    expectTail<PCdnP2PGetNodes>(14, "0a000000", &PCdnP2PGetNodes::m_appId, 10U);
    // 10 bytes are a group with an empty name, 2 + 2 + 2, and the count of an empty node list.
    expectTail<PCdnP2PGetNodesRes>(10, "0a000000", &PCdnP2PGetNodesRes::m_appId, 10U);
    expectTail<PCdnP2PNodePunchThroughProxy>(34, "0a000000", &PCdnP2PNodePunchThroughProxy::m_appId,
                                             10U);
    expectTail<PCDNP2PSubscribeReq>(26, "0a000000", &PCDNP2PSubscribeReq::m_appId, 10U);
    expectTail<PSubscribeRes>(25, "0a000000", &PSubscribeRes::m_appId, 10U);
    expectTail<PCDNP2PCompeteSubscribeReq>(24, "0a000000", &PCDNP2PCompeteSubscribeReq::m_appId,
                                           10U);
    expectTail<PCDNP2PCompeteSubscribeRes>(31, "0a000000", &PCDNP2PCompeteSubscribeRes::m_appId,
                                           10U);
    expectTail<PReSendFastAcceesStreamData>(42, "0a000000",
                                            &PReSendFastAcceesStreamData::m_reserved, 10U);
    expectTail<PNotifyUplinkSendCount4>(16, "0a000000", &PNotifyUplinkSendCount4::m_counter, 10U);
    expectTail<PResponceUplinkRecvCount4>(20, "0a000000", &PResponceUplinkRecvCount4::m_counter,
                                          10U);
    expectTail<PIAmSpeaking3>(27, "01000000 0a00000000000000", &PIAmSpeaking3::m_reservedList,
                              ElementsAre(10));
    expectTail<PMRSFecData>(33, "0a", &PMRSFecData::m_flag, 10);
    // A count of four bytes and then one mark of a single byte.
    expectTail<PMediaForceReconnect>(4, "01000000 0a", &PMediaForceReconnect::m_proxyMarks,
                                     ElementsAre(10));
    // Looks at the second of two equal fields; the value 11 rather than 10 shows that the first
    // one was consumed.
    expectTail<PReSendStreamData3>(42, "0a000000 0b000000", &PReSendStreamData3::m_reserved2, 11U);
    expectTail<PP2PNodePunchRes>(17, "0a 0b 0c00000000000000", &PP2PNodePunchRes::m_streamId, 12U);
    expectTail<PP2PRemoveSubscribeStream3>(26, "01000000 0a00000000000000 0b00000000000000",
                                           &PP2PRemoveSubscribeStream3::m_recvSeqs,
                                           ElementsAre(Pair(10, 11)));
    expectTail<PMVoiceP2PPing>(29, "01000000 0a000000 0b000000", &PMVoiceP2PPing::m_extras,
                               ElementsAre(Pair(10, 11)));
    expectTail<PAudioUploadStatics>(32, "0200 6869", &PAudioUploadStatics::m_clientDesc, "hi");
    expectTail<PAudioPlayStatics>(36, "0200 6869", &PAudioPlayStatics::m_clientDesc, "hi");
    expectTail<PAudioStatPer15M>(26, "01000000 0a000000 0b000000 00000000",
                                 &PAudioStatPer15M::m_keys, ElementsAre(Pair(10, 11)));
    // The map has one-byte keys and is followed by a text and two short numbers, so the whole tail
    // reads only if the key width is right.
    expectTail<PCdnProxyPing>(35, "0a 01000000 0b 0c000000 0100 6e 0d00 0e00",
                              &PCdnProxyPing::m_values, ElementsAre(Pair(11, 12)));
    // The version sits behind a text and single bytes and before another number, so 15 is found
    // only if all of those have their right sizes.
    expectTail<PCdnP2PUserRegister>(31, "0100 76 0a 0b 0c000000 0d 0e 0f00 10000000",
                                    &PCdnP2PUserRegister::m_protocolVersion, 15);

    const auto packet = readWhole<PP2PVideoPacket>(zeros(39) + "0a 0b000000").m_packet;
    // Here the check byte comes before the ext field, the reverse of their order in PStreamData3.
    EXPECT_EQ(std::tuple(packet.m_checkByte, packet.m_ext), std::tuple(10, 11));
}

// In both messages a version number decides how far the reader goes through the same bytes.
TEST(MessageLayout, FieldsThatDependOnAVersion) {
    const std::string fetchBody =
        zeros(20) + "0a000000 0b000000 0c000000 00000000 0d 0e00000000000000";
    // Version 4 reads everything, up to the eight bytes of the last field.
    const auto fetch = readWhole<PFetchWQAudioProxy>("04000000" + fetchBody);
    EXPECT_EQ(std::tuple(fetch.m_serviceType, fetch.m_tm, fetch.m_userType, fetch.m_imsi),
              std::tuple(11, 12, 13, 14));
    // Under version 2 the reader stops after 12. The user type and the last field keep 0, although
    // their bytes are still there.
    const auto oldFetch = read<PFetchWQAudioProxy>("02000000" + fetchBody);
    EXPECT_EQ(std::tuple(oldFetch.m_tm, oldFetch.m_userType, oldFetch.m_imsi),
              std::tuple(12, 0, 0));

    // Four counts, then a map with the single pair 14 to 15.
    const std::string counts = "0a000000 0b000000 0c000000 0d000000 01000000 0e000000 0f000000";
    const auto info = readWhole<PQVSUserStaticInfo>(zeros(45) + "02000000" + counts);
    EXPECT_EQ(std::tuple(info.m_fecSent, info.m_fecFailed), std::tuple(10, 13));
    EXPECT_THAT(info.m_extras, ElementsAre(Pair(14, 15)));
    // With version 1 the map is not read, so it must be empty even though its bytes follow.
    EXPECT_TRUE(read<PQVSUserStaticInfo>(zeros(45) + "01000000" + counts).m_extras.empty());
}

TEST(MessageLayout, AudioStatisticsReports) {
    // The message ids are compared as plain numbers, because a changed constant would still agree
    // with itself in every round trip.
    EXPECT_EQ(std::vector<u32>({PAudioPlayStatics::kUri, PAudioUploadStatics::kUri,
                                PAudioContLossStatics::kUri, PAudioStatPer15M::kUri}),
              std::vector<u32>({3483149, 3483405, 414733, 414989}));
    // Both statistics messages begin with this block, so one literal serves for the two of them.
    const std::string sender = kUidHex +
                               "0200000000000000"             // top sid
                               "0300000000000000"             // sub sid
                               "04000000"                     // seq
                               "01000000 08000000 20000000";  // keys {8: 0x20}
    // Speakers contain windows, and windows contain pairs of key and value, each level with its
    // own count. 9c010000 is the key 412.
    const auto play = readWhole<PAudioPlayStatics>(sender +
                                                   "01000000 07000000"           // speaker 7
                                                   "01000000"                    // one window
                                                   "01000000 9c010000 64000000"  // {412: 100}
                                                   "0200 6869");                 // client text
    EXPECT_EQ(std::tuple(play.m_uid, play.m_topSid, play.m_subSid, play.m_seq),
              std::tuple(kUid, 2, 3, 4));
    EXPECT_THAT(play.m_keys, ElementsAre(Pair(8, 0x20)));
    EXPECT_EQ(play.m_speakers.at(7).at(0).at(412), 100U);
    EXPECT_EQ(play.m_clientDesc, "hi");
    // The upload report has no speakers: its text comes directly after the shared block.
    const auto upload = readWhole<PAudioUploadStatics>(sender + "0200 6869");
    EXPECT_EQ(std::tuple(upload.m_seq, upload.m_keys.at(8), upload.m_clientDesc),
              std::tuple(4, 0x20, "hi"));

    // The two reserved lists are empty, but their counts still take four bytes each. Leaving one
    // out would shift all fields behind it.
    const auto loss = readWhole<PAudioContLossStatics>(
        kUidHex +
        "0200000000000000"                                       // top sid
        "05000000"                                               // wan ISP
        "04000000"                                               // version
        "01"                                                     // has video
        "01000000 01000000 27000000 02000000"                    // runs: [{39: 2}]
        "00000000"                                               // first reserved list
        "01000000 0a000000 0b000000 0c000000 0d000000 0e000000"  // one minute's frames
        "7f000001"                                               // master proxy ip
        "0f000000"                                               // user ip
        "23000000"                                               // voice type
        "0800 3330303030303032"                                  // "30000002"
        "00000000"                                               // second reserved list
        "11000000"                                               // user media ip
        "12000000");                                             // user media ISP
    EXPECT_EQ(
        std::tuple(loss.m_wanIsp, loss.m_version, loss.m_hasVideo, loss.m_proxyIp, loss.m_userIp,
                   loss.m_voiceType, loss.m_versionText, loss.m_userMediaIp, loss.m_userMediaIsp),
        std::tuple(5, 4, true, 0x0100007f, 15, 35, "30000002", 17, 18));
    // One run with the single pair 39 to 2, inside a list and a map that each have their own
    // count.
    EXPECT_EQ(loss.m_lossRuns, std::vector<PAudioContLossMap>({{{39, 2}}}));
    const PAudioFrameStat& minute = loss.m_frameStats.at(0);
    // The five counts of a minute have the same type, and only their rising values from 10 to 14
    // fix the order.
    EXPECT_EQ(std::tuple(minute.m_played, minute.m_lost, minute.m_discarded, minute.m_serverSent,
                         minute.m_received),
              std::tuple(10, 11, 12, 13, 14));

    const auto quarter = readWhole<PAudioStatPer15M>(
        kUidHex +
        "0200000000000000"                                // top sid
        "0100 34"                                         // version text "4"
        "02000000 01000000 03000000"                      // [nosounds 1, checks 3]
        "00000000"                                        // reserved list
        "01000000 08000000 02000000"                      // keys {8: 2}
        "01000000 0900000000000000"                       // speaker 9
        "02000000 01000000 05000000 02000000 01000000");  // {client type 5, unheard 1}
    EXPECT_EQ(quarter.m_versionText, "4");
    // This is a list and not a map: the position of a number gives its meaning, so the order must
    // hold.
    EXPECT_EQ(quarter.m_counts, std::vector<u32>({1, 3}));
    EXPECT_THAT(quarter.m_keys, ElementsAre(Pair(8, 2)));
    // The speaker's id takes eight bytes, but the keys and values of its own map take four.
    EXPECT_THAT(quarter.m_speakers.at(9), ElementsAre(Pair(1, 5), Pair(2, 1)));
}

// Some of these messages go out under more than one id with the same layout, so each id is pinned
// by number and each layout once.
TEST(MessageLayout, AudioStatisticsForTheProxy) {
    EXPECT_EQ(
        std::vector<u32>({PRecvServerPkgStatReq::kUri, PRecvServerPkgStatReq::kMergeLinkUri,
                          PUserStaticInfo::kUri, PQVSUserStaticInfo::kUri,
                          PQVSUserStaticInfo::kMergeLinkUri, PVoicePkgNumRes::kUri,
                          PLinkCountRes::kQvsPkgNumUri, PLinkCountRes::kMergeLinkPkgNumUri,
                          PLinkCountRes::kQvsDownLinkInfoUri,
                          PLinkCountRes::kMergeLinkDownLinkInfoUri}),
        std::vector<u32>({222722, 6917, 222210, 6913, 4101, 220418, 7425, 4613, 15361, 5125}));

    const auto request = readWhole<PRecvServerPkgStatReq>("00000000" + kUidHex +
                                                          "0a000000"    // link packets sent
                                                          "0b000000");  // voice packets sent
    EXPECT_EQ(std::tuple(request.m_uid, request.m_linkSent, request.m_voiceSent),
              std::tuple(kUid, 10, 11));

    // The sent packets come first here, even before the uid. In the next report they follow the
    // voice counts instead.
    const auto wq =
        readWhole<PUserStaticInfo>("0a000000" + kUidHex +        // packets sent, uid
                                   "0b000000 0c000000 0d000000"  // voice played, lost, sent
                                   "0e000000 0f000000 10000000"  // frames played, lost, discarded
                                   "01");                        // has video
    EXPECT_EQ(
        std::tuple(wq.m_packetsSent, wq.m_uid, wq.m_voicePlayed, wq.m_voiceLost, wq.m_voiceSent,
                   wq.m_framesPlayed, wq.m_framesLost, wq.m_framesDiscarded, wq.m_hasVideo),
        std::tuple(10, kUid, 11, 12, 13, 14, 15, 16, true));

    // The version is 2, so the four counts for error correction and the map of extras follow it.
    // The map is empty here and only its count is present.
    const auto qvs = readWhole<PQVSUserStaticInfo>(
        kUidHex +
        "0a000000"                             // app id
        "0b000000 0c000000 0d000000"           // voice played, lost, sent
        "0e000000"                             // packets sent
        "0f000000 10000000 11000000"           // frames played, lost, discarded
        "01"                                   // has video
        "00000000"                             // jitter average
        "02000000"                             // version: the merge link's
        "12000000 13000000 14000000 15000000"  // RS-FEC
        "00000000");                           // no extras
    EXPECT_EQ(std::tuple(qvs.m_appId, qvs.m_voicePlayed, qvs.m_voiceLost, qvs.m_voiceSent,
                         qvs.m_packetsSent, qvs.m_framesPlayed, qvs.m_framesLost,
                         qvs.m_framesDiscarded, qvs.m_hasVideo, qvs.m_version),
              std::tuple(10, 11, 12, 13, 14, 15, 16, 17, true, 2));
    // These four have the same size and follow each other directly, so different values are the
    // only way to catch a swap.
    EXPECT_EQ(std::tuple(qvs.m_fecSent, qvs.m_fecReceived, qvs.m_fecRecovered, qvs.m_fecFailed),
              std::tuple(18, 19, 20, 21));

    // Here the sent count stands before the received one and the uid comes last.
    const auto wqCounts = readWhole<PVoicePkgNumRes>("0a000000 0b000000 00000000" + kUidHex);
    EXPECT_EQ(std::tuple(wqCounts.m_sent, wqCounts.m_recv, wqCounts.m_uid),
              std::tuple(10, 11, kUid));
    // The second value comes first.
    const auto counts = readWhole<PLinkCountRes>(kUidHex + "0c000000 0b000000 0a000000");
    EXPECT_EQ(std::tuple(counts.m_appId, counts.m_recv, counts.m_sent), std::tuple(12, 11, 10));
}

}  // namespace
}  // namespace VXMediaTrans
