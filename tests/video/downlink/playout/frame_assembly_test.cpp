/*
 * Tests how packets and slices become whole frames, and how the frames are then listed and
 * indexed. Most tests cut one known payload into pieces, feed them to a VideoParser in some order
 * and compare the joined result with the payload. Others withhold a piece, so that frames stay
 * incomplete and have to be given up by number or by age. FramePieces, FrameList and
 * StreamFrameIndex are also tested directly.
 */
#include <numeric>
#include <optional>

#include <gmock/gmock.h>

#include "foundation/byte_io.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_data.h"
#include "support/attached_host.h"
#include "video/downlink/frames/frame_list.h"
#include "video/downlink/frames/frame_pieces.h"
#include "video/downlink/frames/stream_frame_index.h"
#include "video/downlink/frames/video_parser.h"

namespace VXMediaTrans {
namespace {

class FrameAssemblyTest : public testing::Test {
protected:
    FrameAssemblyTest() {
        // The hundred bytes all differ, so pieces joined in the wrong order cannot pass for the
        // payload.
        std::vector<u8> units(100);
        std::iota(units.begin(), units.end(), u8{0});
        standin::VideoPayload payload;
        payload.m_dts = 7000;
        payload.m_ptsOffset = 80;
        payload.m_nalUnits = units;
        m_payload = asText(standin::buildVideoPayload(payload));
    }

    // This runs while m_parser still exists, so incomplete frames left in it must not hold host
    // memory either, and each finished frame must have been released by its test.
    ~FrameAssemblyTest() override { EXPECT_EQ(m_host.memory().liveBlocks(), 0U); }

    // The size is rounded down, so the pieces make up the whole payload only where the count
    // divides its length: three pieces of 100 bytes would cover 99.
    std::string piece(u32 index, u32 count) const {
        const std::size_t size = m_payload.size() / count;
        return m_payload.substr(index * size, size);
    }

    PStreamData3 packet(u32 frameId, u32 firstSeq, u32 index, u16 count) const {
        PStreamData3 packet;
        packet.m_frameId = frameId;
        packet.m_seq = firstSeq + 2 * index;
        packet.m_packetCount = count;
        packet.m_netFrameType = 0b10'01;
        packet.m_payload = piece(index, count);
        return packet;
    }

    // Slice numbers go up in threes from 1000 times the frame id: frame 5 has 5000, 5003 and 5006.
    P2PCdnStreamDataPacket slice(u32 frameId, u16 index, u16 count) const {
        P2PCdnStreamDataPacket slice;
        slice.m_frameId = frameId;
        slice.m_sliceSeq = 1000ULL * frameId + 3 * index;
        slice.m_indexInFrame = index;
        slice.m_packetCount = count;
        slice.m_frameType = 1;
        slice.m_payload = piece(index, count);
        return slice;
    }

    // Releases the frame once it is checked, so call it once for each frame and leave the data
    // alone afterwards.
    void expectWholeFrame(AVFrame& frame) {
        EXPECT_EQ(asText({frame.m_data, frame.m_dataLen}), m_payload);
        EXPECT_EQ(frame.m_frameType, standin::MediaEngine::kPFrame);
        EXPECT_EQ(frame.m_codecType, kCodecH264);
        EXPECT_EQ(frame.m_capStamp, 7000U);
        EXPECT_EQ(frame.m_pts, 7080U);
        host::mediaEngine().releaseFrame(frame);
    }

    AttachedHost m_host;
    std::string m_payload;
    VideoParser m_parser{10, 7};
};

TEST_F(FrameAssemblyTest, JoinsPacketsInSequenceOrderAlsoAcrossTheWrap) {
    // The second start puts the packets at 0xFFFFFFFC, 0xFFFFFFFE and 0, so the last one has the
    // smallest number. Both rounds use frame id 5, so a finished frame must leave nothing behind
    // that hinders the next.
    for (const u32 firstSeq : {100U, 0xFFFFFFFCU}) {
        PStreamData3 resent = packet(5, firstSeq, 0, 3);
        resent.m_isDownlinkResent = true;
        EXPECT_FALSE(m_parser.addVideoPacket(packet(5, firstSeq, 2, 3), 1));
        EXPECT_FALSE(m_parser.addVideoPacket(resent, 2));
        EXPECT_FALSE(m_parser.addVideoPacket(resent, 3));
        // This packet claims four pieces where the frame has three. Were it taken for the missing
        // one, the frame would complete here with the wrong bytes.
        EXPECT_FALSE(m_parser.addVideoPacket(packet(5, firstSeq, 1, 4), 4)) << "another count";

        auto frame = m_parser.addVideoPacket(packet(5, firstSeq, 1, 3), 5);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->m_endSeq, firstSeq + 4);
        // The frame takes the time of the packet that completed it, and one resent packet is
        // enough to mark the whole frame as resent.
        EXPECT_EQ(frame->m_recvStamp, 5U);
        EXPECT_TRUE(frame->m_bDownlinkResent);
        EXPECT_FALSE(frame->m_bFastAccess);
        expectWholeFrame(*frame);
    }
}

TEST_F(FrameAssemblyTest, JoinsSlicesByTheirIndex) {
    EXPECT_FALSE(m_parser.addP2PCdnPacket(slice(5, 2, 3), 1));
    EXPECT_FALSE(m_parser.addP2PCdnPacket(slice(5, 0, 3), 1));
    auto frame = m_parser.addP2PCdnPacket(slice(5, 1, 3), 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->m_beginSliceSeq, 5000U);
    EXPECT_EQ(frame->m_endSliceSeq, 5006U);
    EXPECT_EQ(frame->m_packetCount, 3U);
    expectWholeFrame(*frame);
}

TEST_F(FrameAssemblyTest, MakesAFrameOfASinglePacketOrSlice) {
    for (auto frame : {m_parser.addVideoPacket(packet(5, 100, 0, 1), 1),
                       m_parser.addP2PCdnPacket(slice(5, 0, 1), 1)}) {
        ASSERT_TRUE(frame);
        expectWholeFrame(*frame);
    }
}

TEST_F(FrameAssemblyTest, DropsWhatCannotBecomeAFrame) {
    PStreamData3 countless = packet(4, 90, 0, 1);
    countless.m_packetCount = 0;
    EXPECT_FALSE(m_parser.addVideoPacket(countless, 1));

    // A frame of one packet is complete at once, so what fails here is getting memory for the
    // joined frame.
    m_host.memory().setExhausted(true);
    EXPECT_FALSE(m_parser.addVideoPacket(packet(5, 100, 0, 1), 1));
    m_host.memory().setExhausted(false);

    m_payload[11] = 0x22;  // Another codec.
    // The first half is merely incomplete. The second completes the frame, whose codec is then
    // refused, and the pieces must go with it, or the count of frame 6 would not be 0.
    EXPECT_FALSE(m_parser.addVideoPacket(packet(6, 102, 0, 2), 1));
    EXPECT_FALSE(m_parser.addVideoPacket(packet(6, 102, 1, 2), 1));
    EXPECT_EQ(m_parser.getPacketCount(6), 0U);
    EXPECT_EQ(m_host.countLogLines("is not supported, frame index: 6"), 1U);
}

TEST_F(FrameAssemblyTest, KeepsTheNewest1200IncompleteFrames) {
    // Ids 10 to 1210 are 1201 frames, one too many, so frame 10 goes. Only the second of two
    // pieces ever comes, so none completes.
    for (u32 id = 10; id < 1211; ++id) {
        m_parser.addVideoPacket(packet(id, 10 * id, 1, 2), 1);
        m_parser.addP2PCdnPacket(slice(id, 1, 2), 1);
    }
    // Frame 9 is older than all that are held, and with the list full it is not kept.
    m_parser.addVideoPacket(packet(9, 90, 1, 2), 1);
    EXPECT_EQ(m_parser.getPacketCount(9) + m_parser.getPacketCount(10), 0U);
    // The count is the one that the frame's packets announce, not how many have come.
    EXPECT_EQ(m_parser.getPacketCount(11), 2U);
    // Frame 10 had packet 10 * 10 + 2 = 102 and slice 10 * 1000 + 3 = 10'003.
    EXPECT_EQ(m_parser.getEvictedMaxSeq(), 102U);
    EXPECT_EQ(m_parser.getEvictedMaxSliceSeq(), 10'003U);

    m_parser.eraseUpTo(20);
    EXPECT_EQ(m_parser.getSeqOfFrame(18), 0U);
    // 212 is 10 * 21 + 2, the packet of frame 21, the first one left. It answers for frame 19, two
    // before it, but no longer for frame 18.
    EXPECT_EQ(m_parser.getSeqOfFrame(19), 212U);
}

// A stream whose frames never complete, as behind a path too narrow for it, holds what came in the
// time that could still play and no more, however long it lasts; a frame that is still being
// resent completes. The time is the one set from the play delay, at most 10 s, and 10 s unset or
// after the stream is cleared.
TEST_F(FrameAssemblyTest, GivesUpIncompleteFramesThatCanNoLongerPlay) {
    constexpr u32 kFrameMs = 33;
    constexpr u32 kMostMs = VideoParser::kMaxAssemblyMs;
    const struct {
        std::optional<u32> m_setMs;
        bool m_clearedAfter;
        u32 m_heldMs;
    } cases[] = {{std::nullopt, false, kMostMs},
                 {2000, false, 2000},
                 {4 * kMostMs, false, kMostMs},
                 {2000, true, kMostMs}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_heldMs);
        VideoParser parser{10, 7};
        if (test.m_setMs) {
            parser.setAssemblyMs(*test.m_setMs);
        }
        if (test.m_clearedAfter) {
            parser.clear();
        }
        // The wrap is 4096 ms away, so it comes at frame 125, as 125 * 33 = 4125.
        const u32 start = 0xFFFFF000U;  // The clock wraps within the stream.
        for (u32 id = 1; id <= 3000; ++id) {
            const u32 now = start + id * kFrameMs;
            parser.addVideoPacket(packet(id, 10 * id, 1, 2), now);
            parser.addP2PCdnPacket(slice(id, 1, 2), now);
        }
        const u32 newest = 3000;
        // For 2000 ms this is 60: a frame 60 back is 1980 ms old and stays, while one 61 back is
        // 2013 ms old. The check for a frame that has gone looks 62 back, which leaves one frame
        // of slack. Even the longest time holds far fewer than 1200 frames, so it is age and not
        // number that removes them.
        const u32 kept = test.m_heldMs / kFrameMs;
        EXPECT_EQ(parser.getPacketCount(newest - kept), 2U);
        EXPECT_EQ(parser.getPacketCount(newest - kept - 2), 0U);
        EXPECT_EQ(parser.getPacketCount(1), 0U);
        EXPECT_GE(parser.getEvictedMaxSeq(), 10 * (newest - kept - 2) + 2);
        EXPECT_GE(parser.getEvictedMaxSliceSeq(), 1000ULL * (newest - kept - 2) + 3);

        const u32 later = start + (newest + 1) * kFrameMs;
        // One millisecond before the time is up. The packet of the following frame comes first at
        // this moment, so the parser has had an occasion to give the waiting frame up too early.
        const u32 lastChance = later + test.m_heldMs - 1;
        EXPECT_FALSE(parser.addVideoPacket(packet(newest + 1, 50'000, 1, 2), later));
        EXPECT_FALSE(parser.addVideoPacket(packet(newest + 2, 50'004, 1, 2), lastChance));
        auto frame = parser.addVideoPacket(packet(newest + 1, 50'000, 0, 2), lastChance);
        ASSERT_TRUE(frame) << "a frame whose first packet came less than the time ago";
        expectWholeFrame(*frame);
    }
}

// A late resend brings a packet of a frame given up long ago: the frame is young again, and the
// frames after it still go when their time is up, not once it goes.
TEST_F(FrameAssemblyTest, ALateResendOfAnOldFrameHoldsBackNoOtherFrame) {
    constexpr u32 kFrameMs = 40;
    constexpr u32 kHeldMs = 2000;
    m_parser.setAssemblyMs(kHeldMs);
    u32 id = 1;
    const auto streamFor = [&](u32 ms) {
        for (const u32 end = id + ms / kFrameMs; id < end; ++id) {
            m_parser.addVideoPacket(packet(id, 10 * id, 1, 2), id * kFrameMs);
        }
    };
    streamFor(3 * kHeldMs);
    // The other packet of frame 2 was given up, so this one does not complete the frame but starts
    // it anew, at 151 * 40 = 6040 ms.
    m_parser.addVideoPacket(packet(2, 20, 0, 2), id * kFrameMs);  // Frame 2 went at 2 s.
    streamFor(kHeldMs - kFrameMs);
    EXPECT_EQ(m_parser.getPacketCount(2), 2U) << "came again less than the time ago";
    const u32 newest = id - 1;
    const u32 kept = kHeldMs / kFrameMs;
    // The newest frame is 199, at 7960 ms. Frame 149 came at 5960 ms, exactly 2000 ms before, and
    // is still held; frame 148 is 2040 ms old and gone, although the younger frame 2 has a lower
    // id.
    EXPECT_EQ(m_parser.getPacketCount(newest - kept), 2U);
    EXPECT_EQ(m_parser.getPacketCount(newest - kept - 1), 0U);
}

// The pieces of a frame live in a pooled record, which goes back to the pool whether the frame was
// built or given up. The pool keeps hundreds of idle records: were each to hold on to the memory of
// the frames that it collected, a viewer of a long stream with loss would grow by megabytes.
TEST(FramePiecesTest, HoldNoMemoryOnceCleared) {
    constexpr std::size_t kPayloadBytes = 1200;
    const struct {
        u32 m_count;  ///< Of the frame's pieces.
        u32 m_came;   ///< Those that came, the last ones first.
    } frames[] = {{14, 14}, {50, 50}, {200, 200}, {200, 120}, {3, 1}};
    const auto payloadOf = [&](u32 index) {
        return std::string(kPayloadBytes, static_cast<char>('a' + index % 26));
    };
    // One object serves all the cases, as a pooled record would, so each starts from what clear()
    // left of the one before.
    FramePieces pieces;
    for (const auto& frame : frames) {
        SCOPED_TRACE(testing::Message() << frame.m_came << " of " << frame.m_count);
        const u32 first = frame.m_count - frame.m_came;
        std::string whole;
        for (u32 index = first; index < frame.m_count; ++index) {
            whole += payloadOf(index);
        }
        // Counts down from the last piece to the first that came: for 120 of 200, from 199 to 80.
        // The payloads must still come out in ascending order.
        for (u32 index = frame.m_count; index-- > first;) {
            ASSERT_TRUE(pieces.add(static_cast<i32>(index), payloadOf(index)));
        }
        std::string joined;
        for (const std::string_view payload : pieces.payloads()) {
            joined += payload;
        }
        EXPECT_EQ(joined, whole);
        EXPECT_GE(pieces.heldBytes(), whole.size());
        pieces.clear();
        EXPECT_TRUE(pieces.empty());
        // Being empty does not prove this, since a standard vector or string keeps its capacity
        // when cleared.
        EXPECT_EQ(pieces.heldBytes(), 0U);
    }
}

// The ids are 10 apart, which at 40 ms a frame makes 400 ms. A stamp difference of up to 1400 is
// believed; 1401, or a stamp that goes back, gives the 400 instead.
TEST_F(FrameAssemblyTest, ListMeasuresByIdsWhereStampsAreImplausible) {
    for (const auto& [lastStamp, expectedMs] :
         {std::pair{1500U, 500U}, {2400U, 1400U}, {2401U, 400U}, {900U, 400U}}) {
        FrameList list;
        for (const auto& [id, stamp] : {std::pair{10U, 1000U}, {20U, lastStamp}}) {
            AVFrame frame;
            frame.m_idx = id;
            frame.m_capStamp = stamp;
            // The list has to free this copy, as nothing here does and the fixture expects no live
            // block at the end.
            frame.m_data = m_host.memory().copyOf(asBytes(m_payload));
            ASSERT_TRUE(list.insert(frame));
        }
        EXPECT_EQ(list.bufferedDuration(40), expectedMs);
        EXPECT_EQ(list.peekFirst()->m_data, nullptr);
    }
}

TEST_F(FrameAssemblyTest, IndexMapsFramesToTheirSequences) {
    StreamFrameIndex index;
    for (u32 id = 1; id <= 1401; ++id) {
        index.add(id, {.m_packetCount = 3, .m_endSeq = 6 * id});
    }
    // The index keeps 1400 frames, so adding the 1401st pushed out frame 1.
    EXPECT_EQ(index.lookup(1), 0U);
    // Frame 10 ends at 60, and its three packets are two apart: 60 - 2 * 2 = 56.
    EXPECT_EQ(index.getBeginSeq(10), 56U);
    EXPECT_TRUE(index.hasFrames(2, 1401));
    EXPECT_FALSE(index.hasFrames(1400, 0xFFFFFFFF));

    // Frame 10 ends at 60, below the bound, and goes; frame 11 ends at exactly 66 and stays.
    index.pruneBySeq(66);
    EXPECT_FALSE(index.contains(10));
    EXPECT_TRUE(index.contains(11));

    index.add(2000, {.m_packetCount = 3, .m_endSeq = 2});  // Its first packet came before the wrap.
    EXPECT_EQ(index.getBeginSeq(2000), 0xFFFFFFFEU);
}

}  // namespace
}  // namespace VXMediaTrans
