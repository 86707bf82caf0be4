/*
 * These tests feed slices of a signal stream to its processor and check the messages and loss
 * counts it reports. Slices are either parts of one frame, joined by index, or bundles of records
 * that carry their own frame ids. Nothing is read back until the timer runs at a chosen time, and
 * the reported events are then taken from the recording.
 */
#include <gmock/gmock.h>

#include <vxmediatrans/events/signal_stream.h>

#include "foundation/byte_io.h"
#include "p2p/signal/signal_stream_packet_processor.h"
#include "protocol/messages/slice.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

class SignalStreamTest : public testing::Test {
protected:
    void add(u32 frameId, u16 index, u16 count, const std::string& payload) {
        P2PCdnStreamDataPacket slice;
        slice.m_frameId = frameId;
        slice.m_indexInFrame = index;
        slice.m_packetCount = count;
        slice.m_payload = payload;
        m_processor.processSignalStreamPacket(slice, m_now);
    }

    static std::string record(u32 length, u32 frameId, const std::string& data) {
        // The length is passed apart from the data, so a test can write a wrong one. A right one
        // counts its own 4 bytes and the id: 9 for one letter.
        std::string bytes;
        ByteWriter(bytes).writeLe<u32>(length).writeLe<u32>(frameId).writeText(data);
        return bytes;
    }

    SignalStreamDataEvent deliverAfter(u32 ms) {
        m_now += ms;
        m_processor.onTimer(m_now);
        const auto events = m_events.take();
        return events.empty() ? SignalStreamDataEvent() : events.front();
    }

    // Must stay first, since the next two members are initialised from it.
    RunningModule m_module;
    standin::Recording<SignalStreamDataEvent>& m_events =
        m_module.host().record<SignalStreamDataEvent>();
    u32 m_now = m_module.host().clock().now();
    SignalStreamPacketProcessor m_processor{9};
};

TEST_F(SignalStreamTest, JoinsSlicesAndSplitsBundlesUpToABadRecord) {
    add(1, 1, 2, "lo");
    // The count of 3 disagrees with the frame's 2, so this slice must not fill index 0.
    add(1, 0, 3, "wrong count");
    add(1, 0, 2, "hel");
    add(2, 0, 2, "half");
    add(0, 0, 0, record(9, 4, "b") + record(9, 3, "a") + record(8, 5, "") + record(9, 6, "x"));
    // The second length makes its record's end wrap round in 32 bits.
    add(0, 0, 0, record(9, 7, "c") + record(0xFFFFFFF8, 8, "y"));

    EXPECT_THAT(deliverAfter(100).m_messages, ElementsAre());
    // Messages are held until more than 100 ms have passed and come out by frame id: "a" is 3, "b"
    // is 4. The record of length 8 ends its bundle, so "x" is lost.
    EXPECT_THAT(deliverAfter(1).m_messages, ElementsAre("hello", "a", "b", "c"));
}

TEST_F(SignalStreamTest, GivesUpOnAGapAfterFiveSeconds) {
    for (const u32 frameId : {1, 2, 5}) {
        add(frameId, 0, 1, "m");
    }
    EXPECT_EQ(deliverAfter(5000).m_lostCount, 0U);
    add(6, 0, 1, "m");
    // Frames 3 and 4 are the two given up.
    EXPECT_EQ(deliverAfter(101).m_lostCount, 2U);

    add(3, 0, 1, "late");
    const SignalStreamDataEvent event = deliverAfter(6000);
    // Frame 3 was already counted as lost, but is still delivered.
    EXPECT_THAT(event.m_messages, ElementsAre("late"));
    EXPECT_EQ(event.m_lostCount, 0U);
}

}  // namespace
}  // namespace VXMediaTrans
