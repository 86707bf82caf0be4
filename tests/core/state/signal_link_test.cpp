/*
 * Exercises the signal link over real loopback UDP sockets while the module runs on the test
 * host's clock. LocalSocket plays the signal service: the module is given its port, and it sends
 * text frames to a link or reads what the link sent. The tests cover when pings go out, how long a
 * pong keeps the link alive, which senders are heard, and whether statistics travel through the
 * host or over the link.
 */
#include "core/state/signal_link.h"

#include <gtest/gtest.h>

#include <vxmediatrans/events/signal.h>

#include "core/media_manager.h"
#include "core/state/signal_manager.h"
#include "foundation/system/address_utils.h"
#include "platform/socket.h"
#include "protocol/messages/signal_channel.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"
#include "support/running_module.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kStatisticsUri = 23042;

/// A blocking UDP socket on a loopback address.
class LocalSocket {
public:
    explicit LocalSocket(u32 ip = kLoopbackIp) {
        EXPECT_FALSE(m_socket.open(platform::SocketKind::kDatagram));
        // Port 0 lets the system pick a free port, which port() reads back. Both calls return a
        // value that is false on success.
        EXPECT_FALSE(m_socket.bind({ip, 0}));
    }

    u16 port() const { return m_socket.localEndpoint().port; }

    void sendText(u16 toPort, const std::string& text) const {
        PSignalStringMsg message;
        message.m_text = text;
        std::string frame;
        ASSERT_TRUE(marshalToString(message, PSignalStringMsg::kUri, frame));
        ASSERT_GT(m_socket.sendTo(frame.data(), frame.size(), {kLoopbackIp, toPort}).bytes, 0);
    }

    std::string receive(platform::Endpoint& source) const {
        char datagram[1500];
        // A failed receive gives a negative length, which becomes an empty string instead of a
        // huge size.
        const int length = m_socket.recvFrom(datagram, sizeof datagram, source).bytes;
        return std::string(datagram, std::max(length, 0));
    }

private:
    platform::Socket m_socket;
};

// Reads the header before the uri and the body, and reports a failure if the frame is of another
// type than Body.
template <class Body>
Body readFrame(PacketReader reader) {
    reader.readHeader();
    EXPECT_EQ(reader.uri(), Body::kUri);
    Body body;
    body.unmarshal(reader.body());
    return body;
}

struct TextRecorder : ILinkDataHandler {
    void onData(const u8* data, u32 length, u32, LinkBase&, u32) override {
        m_texts.add(readFrame<PSignalStringMsg>(PacketReader(data, length)).m_text);
    }

    standin::Recording<std::string> m_texts;
};

class SignalLinkTest : public testing::Test {
protected:
    // The order matters: the module's options need the bound port, and the link can be looked up
    // once the module runs.
    LocalSocket m_service;
    RunningModule m_running{{.m_signalPort = m_service.port()}};
    SignalLink& m_link = MediaManager::instance()->getSignalManager()->getSignalLink();
};

TEST_F(SignalLinkTest, PingsAtTheFirstTickAndEveryFifthAfter) {
    auto& pings = m_running.host().record<PMedia2SignalPing>();
    const u32 start = m_running.host().clock().now();
    m_running.join();
    // Ten seconds give ten ticks. Pings fall on ticks 1 and 6, and the next would come on tick 11,
    // so two are expected.
    m_running.advanceSeconds(10);

    ASSERT_EQ(pings.size(), 2U);
    EXPECT_EQ(pings.all()[0].m_stamp, start + 1000);
    EXPECT_EQ(pings.all()[1].m_stamp, start + 6000);
}

TEST_F(SignalLinkTest, APongKeepsItAliveForSixSeconds) {
    EXPECT_FALSE(m_link.isAlive());
    m_link.onPingRes("pong");
    // The limit is exclusive: 5999 ms after the pong the link is alive, at 6000 ms it is not.
    m_running.host().clock().advance(5999);
    EXPECT_TRUE(m_link.isAlive());
    m_running.host().clock().advance(1);
    EXPECT_FALSE(m_link.isAlive());
}

TEST_F(SignalLinkTest, HearsItsPortBeforeItHasSentButOnlyFromThisMachinesOwnAddress) {
    // Declared before the link that holds its address, so it outlives the link.
    TextRecorder recorder;
    std::optional<SignalLink> link;
    m_running.onTransportThread(
        [&] { link.emplace(&recorder).connect(kLoopbackIp, {m_service.port()}); });

    // The forged text is sent first from 127.0.0.2. If the link accepted it, the recorder's first
    // text would not be the genuine one.
    LocalSocket(makeIpv4(127, 0, 0, 2)).sendText(link->getLocalPort(), "forged");
    m_service.sendText(link->getLocalPort(), "genuine");
    EXPECT_EQ(recorder.m_texts.waitForFirst(), "genuine");
    m_running.onTransportThread([&] { link.reset(); });
}

TEST_F(SignalLinkTest, StatisticsGoThroughTheHostUntilTheLinkIsAlive) {
    auto& viaHost = m_running.host().record<AudioPlayStaticsEvent>();
    VideoManager::instance()->sendMediaStaticsViaSig(kStatisticsUri, "first");
    // The pong makes the link alive, so the second packet bypasses the host, whose count therefore
    // stays at one.
    m_link.onPingRes("pong");
    VideoManager::instance()->sendMediaStaticsViaSig(kStatisticsUri, "second");

    ASSERT_EQ(viaHost.size(), 1U);
    EXPECT_EQ(viaHost.all()[0].m_kind, VideoManager::kVideoStaticsKind);
    EXPECT_EQ(viaHost.all()[0].m_packet, "first");

    platform::Endpoint source;
    // The module has neither joined nor advanced its clock, so no ping precedes the request in the
    // socket.
    const auto request = readFrame<PSignalServiceRequest>(PacketReader(m_service.receive(source)));
    EXPECT_EQ(request.m_service, "mobVideoStatics");
    EXPECT_EQ(request.m_uri, kStatisticsUri);
    EXPECT_EQ(request.m_payload, "second");
    // The port that the link reports in the message must be the one its datagram really came from.
    EXPECT_EQ(request.m_localPort, source.port);
    EXPECT_EQ(m_running.host().countLogLines("localport " + std::to_string(source.port)), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
