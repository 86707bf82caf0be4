#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests.h>

#include "foundation/byte_io.h"
#include "foundation/sequence.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_stream.h"
#include "protocol/messages/voice.h"
#include "protocol/messages/voice_repair.h"
#include "standin/proxy/ack_service.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {
namespace {

using standin::AckService;

// With this codec a frame goes out in a packet of its own; with the next one a packet waits for
// two frames.
constexpr u32 kOneFrameCodec = 1;
constexpr u32 kTwoFrameCodec = 7;
constexpr u32 kPictureRate = 25;
constexpr u32 kPictureBytes = 4000;

// The decimal number followed by 40 to 239 copies of its low byte, so a frame can be told from the
// others by content and length. Frame 1 is "1" and 41 bytes of value 1, 42 bytes in all.
std::string frameBytes(u32 number) {
    return std::to_string(number) + std::string(40 + number % 200, static_cast<char>(number));
}

class AudioPublishTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.logInThroughRelay(m_proxy));
        tell(AckService::bitmapAckConfig(TestUser().m_appId));
        // Sending the configuration does not show that the module has taken it, so no test begins
        // before the module has logged it.
        ASSERT_TRUE(m_module.host().waitForLog("ProtocolHandler::onVideoConfig"));
        m_module.flush();
    }

    template <class Message>
    void tell(const Message& message) {
        // Goes to the first client on its TCP link, so it needs a login before it; at(0) throws
        // when there is no client.
        m_proxy.send(*m_proxy.copyOfClients().at(0).tcp, message);
    }

    void push(u32 number, u32 codec = kOneFrameCodec, u64 streamId = ProxySession::kStreamId) {
        const std::string bytes = frameBytes(number);
        AudioUploadDataRequest frame;
        // The module gets a copy in the host's memory, since `bytes` ends with this call. Freeing
        // that copy is the module's part.
        frame.m_data = m_module.host().memory().copyOf(asBytes(bytes));
        frame.m_length = static_cast<u32>(bytes.size());
        frame.m_codecId = codec;
        frame.m_captureStamp = frame.m_encodeStamp = m_module.host().clock().now();
        frame.m_streamId = streamId;
        m_module.call(frame);
    }

    void startVideo() {
        StartPublishVideoRequest start;
        start.m_appId = TestUser().m_appId;
        start.m_streamId = ProxySession::kStreamId;
        // 4000 bytes * 8 * 25 pictures is 800000 bits a second, the rate that pushPicture()
        // produces when called every 40 ms.
        start.m_bitRate = kPictureBytes * 8 * kPictureRate;
        start.m_frameRate = kPictureRate;
        m_module.call(start);
    }

    void pushPicture(u32 number) {
        VideoUploadDataRequest picture;
        picture.m_data = m_module.host().memory().copyOf(asBytes(std::string(kPictureBytes, 'v')));
        picture.m_length = kPictureBytes;
        // Pictures 0, 25, 50 and so on are IDR frames, so numbering has to begin at 0 for the
        // stream to open with one.
        picture.m_frameType = number % kPictureRate == 0 ? standin::MediaEngine::kIdrFrame
                                                         : standin::MediaEngine::kPFrame;
        picture.m_dts = picture.m_pts = m_module.host().clock().now();
        picture.m_streamId = ProxySession::kStreamId;
        m_module.call(picture);
    }

    void stopUpload() {
        StopAudioUploadRequest stop;
        stop.m_streamId = ProxySession::kStreamId;
        m_module.call(stop);
    }

    /// The frames of each packet at the proxy, by the index of the first.
    std::map<u32, std::string> arrived() const {
        std::map<u32, std::string> frames;
        for (const auto& [peer, packet] : m_packets.all()) {
            AudioStreamPayload payload;
            if (packet.m_streamGroupId.isAudio() && unpackFromString(packet.m_payload, payload)) {
                // A packet that arrives twice overwrites its own entry, so the size of the map
                // counts distinct packets and resends do not raise it.
                frames[payload.m_frameId] = payload.m_data;
            }
        }
        return frames;
    }

    standin::MediaProxy m_proxy;
    // Refers into m_proxy, which must therefore be declared first. Being a member, it records from
    // before the login on.
    standin::Recording<standin::Received<PStreamData3>>& m_packets = m_proxy.record<PStreamData3>();
    LoadedModule m_module{{.m_clockMode = standin::Clock::Mode::kReal}};
    ProxySession m_session{m_module, ProxySession::kPresenter};
};

/// The parameter tells whether video goes over the same link.
class AudioPublishLossTest : public AudioPublishTest, public testing::WithParamInterface<bool> {};

TEST_P(AudioPublishLossTest, EveryFrameArrivesOverALossyPath) {
    constexpr u32 kFrames = 200;
    const bool withVideo = GetParam();
    if (withVideo) {
        startVideo();
    }
    auto& states = m_module.host().record<UplinkStateEvent>();
    // Counts the state events of one medium; the test expects a single one for each medium in use,
    // however many packets are acknowledged.
    const auto firstAcks = [&states](u32 media) {
        return states.count([media](const auto& state) { return state.m_media == media; });
    };
    standin::Impairment path{.lossRate = 0.1, .delayMs = 25};
    m_session.relay().impair(standin::LossyRelay::Direction::kDownlink, path);
    // The first packet is also lost until later ones have been acknowledged.
    path.drops = [firstAcks](std::string_view datagram) {
        // Matches by the end of the datagram, where the payload lies, so resends of frame 1 are
        // dropped too until the first audio event.
        return firstAcks(UplinkStateEvent::kAudio) == 0 && datagram.ends_with(frameBytes(1));
    };
    m_session.relay().impair(standin::LossyRelay::Direction::kUplink, path);

    std::map<u32, std::string> expected;
    for (u32 number = 1; number <= kFrames; ++number) {
        push(number);
        // Every second audio frame, 40 ms apart, brings a picture: frames 1, 3 and 5 give pictures
        // 0, 1 and 2.
        if (withVideo && number % 2 == 1) {
            pushPicture(number / 2);
        }
        // In the payload a frame stands behind a byte with its place in the packet, here 0. It has
        // to be a char: the string literal "\0" would append nothing.
        expected[number] = '\0' + frameBytes(number);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace of an encoder
    }
    ASSERT_TRUE(eventually([&] { return arrived().size() == kFrames; }));
    EXPECT_TRUE(arrived() == expected);
    // At a rate of 0.1, about 20 of 200 packets should be lost. More than 10 proves that the
    // frames arrived in spite of loss and not for want of it.
    EXPECT_GT(m_session.relay().counts(standin::LossyRelay::Direction::kUplink).lost, 10U);
    EXPECT_EQ(firstAcks(UplinkStateEvent::kAudio), 1U);
    EXPECT_EQ(firstAcks(UplinkStateEvent::kVideo), withVideo ? 1U : 0U);
    m_session.relay().impairBoth({});
}

INSTANTIATE_TEST_SUITE_P(, AudioPublishLossTest, testing::Bool(),
                         [](const auto& test) { return test.param ? "BesideVideo" : "Alone"; });

TEST_F(AudioPublishTest, AnnouncesPacksAndWithdrawsTheStream) {
    // Both recordings are set up before the first frame, which sets off the announcement.
    auto& notices = m_proxy.record<PNotifyCurrentStream4>();
    auto& stops = m_proxy.record<PStopStream3>();
    push(1, kTwoFrameCodec);
    push(2, kTwoFrameCodec);
    const auto notice = notices.waitForFirst();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->peer.isTcp());
    EXPECT_EQ(notice->message.m_metaDatasMap.at(52), 6U);
    const auto packet = m_packets.waitForFirst();
    ASSERT_TRUE(packet);
    // The first packet has number 2 and each later one 2 more, which is why packet 1100 of the
    // backlog test has 2200.
    EXPECT_EQ(packet->message.m_seq, 2U);
    EXPECT_EQ(packet->message.m_flags, 0x1101);
    EXPECT_EQ(arrived().at(1), '\0' + frameBytes(1) + '\1' + frameBytes(2));

    stopUpload();
    ASSERT_TRUE(stops.waitForCount(1));
    m_module.flush();
    // A one-frame codec, so the packet leaves without waiting for a partner. Its number is 2 +
    // 1000 for the stop + 2 = 1004.
    push(3);
    EXPECT_TRUE(m_packets.waitFor([](const auto& later) { return later.message.m_seq == 1004; }));
}

TEST_F(AudioPublishTest, ProtectsUnacknowledgedPacketsOnceTheProxyAsks) {
    auto& blocks = m_proxy.record<PVeXaMediaRsFEC>();
    // Without acknowledgements the packet stays outstanding, which is what the protection is for.
    m_proxy.service<AckService>().m_silent = true;
    PStreamKeyValues control;
    control.m_streamGroupId = standin::groupIdsOf(m_session.stream()).back();
    control.m_values = {{0, 1}, {1, 1}, {2, 10}, {3, 1}, {4, 60}};
    tell(control);
    // The frame may go in only once the module has taken the setting, or its packet could leave
    // unprotected.
    ASSERT_TRUE(m_module.host().waitForLog("rsfec SetParam enable:1"));
    push(1);
    const auto block = blocks.waitForFirst();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->message.m_firstSeq, 2U);
    EXPECT_EQ(block->message.m_streamGroupId, control.m_streamGroupId);
}

TEST_F(AudioPublishTest, LogsInAgainAtAProxyThatHasForgottenIt) {
    push(1);
    ASSERT_TRUE(m_packets.waitForCount(1));
    auto& logins = m_proxy.record<PLoginVideoProxyUniformly>();
    PVideoProxyPingRes4 answer;
    answer.m_stampc = m_module.host().clock().now();
    answer.m_peerType = PVideoProxyPingRes4::kPeerNotLogin;
    // The proxy sends this answer unasked, over TCP, and the new login is expected on TCP as well.
    tell(answer);
    EXPECT_TRUE(m_module.host().waitForLog("reLoginVideoLink, link type:tcp"));
    EXPECT_TRUE(logins.waitFor([](const auto& login) { return login.peer.isTcp(); }));
}

TEST_F(AudioPublishTest, HoldsABoundedBacklogWithoutAcknowledgements) {
    m_proxy.service<AckService>().m_silent = true;
    for (u32 number = 1; number <= 1100; ++number) {
        push(number);
    }
    // 1100 packets * 2 is 2200, so the queue is full by the last frame pushed.
    EXPECT_TRUE(m_module.host().waitForLog("pushVideoLinkAudio, queue full, seq:2200"));
    EXPECT_TRUE(m_module.host().waitForLog("audio ack err for seq, empty queue"));
}

// The host's stop may reach the upload before the frames that the host passed in ahead of it,
// which the media-task thread takes: those are dropped, also when the host starts the upload again
// at once, and the upload starts again only with the next frame passed in after the stop, whose
// packet is the first of the new numbers.
TEST_F(AudioPublishTest, FramesPassedInBeforeTheStopDoNotStartTheUploadAgain) {
    constexpr u32 kBurst = 300;
    // The numbers move on by 1000 at the stop.
    constexpr u32 kStopStep = 1000;
    auto& stops = m_proxy.record<PStopStream3>();
    StartAudioUploadRequest start;
    start.m_streamId = ProxySession::kStreamId;
    // Runs on through both rounds so that no content repeats: round one uses 1 to 300 and sentinel
    // 301, round two 302 to 601 and sentinel 602.
    u32 number = 1;
    for (const bool startsAgainAtOnce : {false, true}) {
        SCOPED_TRACE(startsAgainAtOnce ? "started again at once" : "stopped");
        const std::size_t stopsBefore = stops.size();
        const std::size_t packetsBefore = m_packets.size();
        push(number++);
        // The upload has to be running before the burst, or the stop might find nothing to end.
        ASSERT_TRUE(m_packets.waitForCount(packetsBefore + 1));
        for (u32 left = kBurst - 1; left > 0; --left) {
            push(number++);
        }
        stopUpload();
        if (startsAgainAtOnce) {
            m_module.call(start);
        }
        // Once the proxy has the stop, the sentinel is sure to be passed in after it.
        ASSERT_TRUE(stops.waitForCount(stopsBefore + 1));
        m_module.flush();
        const std::string sentinel = '\0' + frameBytes(number);
        push(number++);
        const auto isSentinel = [&](const auto& packet) {
            AudioStreamPayload payload;
            return unpackFromString(packet.message.m_payload, payload) &&
                   payload.m_data == sentinel;
        };
        const auto restart = m_packets.waitFor(isSentinel);
        ASSERT_TRUE(restart);
        // Finds burst packets numbered after the stop. If all 300 went out, the last has 600, the
        // sentinel 1602 and the limit is 602, so none counts. Had one slipped past the stop, it
        // would have 1602 and the sentinel 1604; 1602 is not below the limit of 604 and is
        // counted.
        const auto isAfterTheStop = [&](const auto& packet) {
            return !isSentinel(packet) &&
                   !seqNewer(restart->message.m_seq - kStopStep, packet.message.m_seq);
        };
        EXPECT_EQ(std::ranges::count_if(m_packets.all(), isAfterTheStop), 0);
    }
}

// A frame that the host passes in after its stop goes out after the stop, the first of the new
// numbers, also when the media-task thread would take it before the transport thread runs the stop.
TEST_F(AudioPublishTest, AFramePassedInAfterTheStopIsTheFirstOfTheNewNumbers) {
    // The numbers move on by 1000 at the stop.
    constexpr u32 kStopStep = 1000;
    auto& stops = m_proxy.record<PStopStream3>();
    push(1);
    const auto first = m_packets.waitForFirst();
    ASSERT_TRUE(first);
    std::promise<void> held;
    std::promise<void> release;
    // Keeps the transport thread busy from a thread of its own, so that the test can go on to call
    // the stop meanwhile.
    std::jthread holder([&] {
        m_module.onTransportThread([&] {
            held.set_value();
            release.get_future().wait();
            return 0;
        });
    });
    // The stop may be called only when the transport thread is known to be held. Until
    // release.set_value() nothing may return early, an ASSERT included, as that thread would be
    // left waiting.
    held.get_future().wait();
    stopUpload();
    push(2);
    const std::string second = '\0' + frameBytes(2);
    const auto isSecond = [&](const auto& packet) {
        AudioStreamPayload payload;
        return unpackFromString(packet.message.m_payload, payload) && payload.m_data == second;
    };
    // Time for the media-task thread to send it, were it to take it before the stop.
    (void)m_packets.waitFor(isSecond, std::chrono::seconds(1));
    release.set_value();
    holder.join();
    ASSERT_TRUE(stops.waitForCount(1));
    const auto packet = m_packets.waitFor(isSecond);
    ASSERT_TRUE(packet);
    // With a first packet of 2 the limit is 1002: the frame should have 1004, while one sent ahead
    // of the stop would have 4 and fail.
    EXPECT_FALSE(seqNewer(first->message.m_seq + kStopStep, packet->message.m_seq))
        << "first packet " << first->message.m_seq << ", the frame after the stop "
        << packet->message.m_seq;
}

// The harness fails the test for a frame that is left, and the host aborts on one freed twice.
TEST_F(AudioPublishTest, StartStopAndLeaveInMidStreamFreeEveryFrameOnce) {
    std::jthread encoder([&](const std::stop_token& stop) {
        for (u32 number = 1; !stop.stop_requested(); ++number) {
            // Two-frame packing lets a stop catch a frame that still waits for its partner, and
            // every seventh frame names another stream.
            push(number, kTwoFrameCodec, ProxySession::kStreamId + (number % 7 == 0 ? 1 : 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    StartAudioUploadRequest start;
    start.m_streamId = ProxySession::kStreamId;
    for (int round = 0; round < 10; ++round) {
        m_module.call(start);
        // Three new packets in each round show that the upload runs again before it is stopped.
        ASSERT_TRUE(m_packets.waitForCount(m_packets.size() + 3));
        stopUpload();
    }
    // The encoder thread is still pushing here; it ends only when its jthread is destroyed. The
    // frame pushed after leaving has to be freed as well.
    m_module.leave();
    push(0);
}

}  // namespace
}  // namespace VXMediaTrans
