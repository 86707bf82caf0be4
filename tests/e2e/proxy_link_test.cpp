#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests.h>

#include "platform/socket.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_token.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"
#include "standin/lossy_relay.h"
#include "standin/proxy/ack_service.h"
#include "standin/proxy/config_service.h"
#include "standin/proxy/link_service.h"
#include "support/arrived.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {
namespace {

using standin::MediaProxy;
using standin::Peer;
using testing::ElementsAre;
using Login = PLoginVideoProxyUniformly;

/// The pool knows a proxy by its ip alone.
constexpr u32 kOtherIp = makeIpv4(127, 0, 0, 2);

const auto isOnUdp = [](const auto& received) { return !received.peer.isTcp(); };

auto hasState(u32 state) {
    return [state](const AudioLinkStateEvent& event) { return event.m_state == state; };
}

class ProxyLinkTest : public testing::Test {
protected:
    /// The events of a login, in their order.
    std::vector<u32> loginEvents() {
        const std::set<u32> wanted{1006, 1019, 1020, 1050, 1051, 1060};
        std::vector<u32> types = m_module.host().eventTypes().all();
        std::erase_if(types, [&wanted](u32 type) { return !wanted.contains(type); });
        return types;
    }

    /// Runs the clock and gives the seconds at which the host was asked for proxies.
    std::vector<u32> requestSecondsWithin(u32 seconds) {
        auto& requests = m_module.host().record<ProxyRequestEvent>();
        std::vector<u32> times;
        for (u32 second = 1; second <= seconds; ++second) {
            m_module.advanceSeconds(1);
            times.resize(requests.size(), second);
        }
        return times;
    }

    /// Runs the clock no faster than the proxy answers on TCP.
    void advanceWithTcpAlive(u32 seconds) {
        for (u32 second = 0; second < seconds; ++second) {
            m_module.advanceSeconds(1);
            const size_t pings = m_module.host().countLogLines("send video tcp ping");
            size_t answers = 0;
            ASSERT_TRUE(m_module.host().log().waitFor([&](const std::string& line) {
                answers += line.find("PVideoProxyPingRes4 tcp") != std::string::npos ? 1 : 0;
                return answers >= pings;
            }));
        }
    }

    MediaProxy m_proxy;
    LoadedModule m_module;
};

TEST_F(ProxyLinkTest, APresenterLogsInOnBothChannelsAndLeaves) {
    auto& logins = m_proxy.record<Login>();
    auto& udpLeaves = m_proxy.record<LeaveVideoProxy3>(LeaveVideoProxy3::kUdpUri);
    auto& tcpLeaves = m_proxy.record<LeaveVideoProxy3>(LeaveVideoProxy3::kTcpUri);
    auto& streamLogins = m_module.host().record<StreamLoginEvent>();
    ProxySession session(m_module, ProxySession::kPresenter, {},
                         {.name = "show", .hasAudio = false});
    ASSERT_TRUE(session.logIn(m_proxy));

    std::vector<u32> events = loginEvents();
    events.resize(8);
    EXPECT_THAT(events, ElementsAre(1006, 1051, 1019, 1020, 1006, 1060, 1006, 1050));
    const auto states = session.linkStates().all();
    EXPECT_EQ(states.at(0).m_state, ProxyState::kPresenterListOk);
    EXPECT_EQ(states.at(1).m_state, ProxyState::kOpening);
    EXPECT_EQ(states.at(2).m_state, ProxyState::kLoggedIn);
    EXPECT_EQ(states.at(2).m_port, m_proxy.tcpPort());
    EXPECT_EQ(streamLogins.all().at(0).m_streamId, session.streamId());

    const StreamGroupId groupId = groupIdsOf(session.stream()).front();
    ASSERT_TRUE(logins.waitForCount(3));
    const Login first = logins.all().front().message;
    EXPECT_EQ(first.m_uid, TestUser{}.m_uid);
    EXPECT_EQ(first.m_commandType, 1);
    EXPECT_EQ(first.m_fastAccessInterval, 0U);
    EXPECT_EQ(first.m_streamNames.at(groupId), "show");
    EXPECT_EQ(logins.count([](const auto& login) { return login.message.m_commandType == 1; }), 1U);

    m_module.leave();
    EXPECT_TRUE(udpLeaves.waitFor(isOnUdp));
    const auto leave = tcpLeaves.waitForFirst();
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->message.m_uid, TestUser{}.m_uid);
}

TEST_F(ProxyLinkTest, AnAudienceMemberLogsInWithFastAccessThroughARelayAndLeaves) {
    auto& logins = m_proxy.record<Login>();
    auto& tcpLeaves = m_proxy.record<LeaveVideoProxy3>(LeaveVideoProxy3::kTcpUri);
    ProxySession session(m_module, ProxySession::kAudience);
    ASSERT_TRUE(session.logInThroughRelay(m_proxy));

    std::vector<u32> events = loginEvents();
    EXPECT_THAT(events, testing::Not(testing::Contains(1050)));
    events.resize(7);
    EXPECT_THAT(events, ElementsAre(1051, 1019, 1020, 1006, 1060, 1006, 1006));
    const auto udpLogin = logins.waitFor(isOnUdp);
    ASSERT_TRUE(udpLogin);
    EXPECT_EQ(udpLogin->message.m_fastAccessInterval, 4000U);
    EXPECT_EQ(m_proxy.copyOfClients().at(0).watched.size(), 2U);
    EXPECT_GT(session.relay().counts(standin::LossyRelay::Direction::kUplink).received, 0U);

    m_module.leave();
    EXPECT_TRUE(tcpLeaves.waitForFirst());
}

TEST_F(ProxyLinkTest, ADeadFirstAddressLeadsToTheSecond) {
    const ProxyAddrInfo dead = MediaProxy({.ip = kOtherIp}).address();
    ProxySession session(m_module, ProxySession::kPresenter);
    session.offer({dead, m_proxy.address()});
    ASSERT_TRUE(session.waitForUdpLogins(1));

    EXPECT_EQ(arrived(session.linkStates().waitFor(hasState(ProxyState::kOpening))).m_ip, kOtherIp);
    EXPECT_EQ(arrived(session.linkStates().waitFor(hasState(ProxyState::kLoggedIn))).m_ip,
              m_proxy.ip());
}

TEST_F(ProxyLinkTest, WithUdpBlockedTheLinkLivesOnTcpAndTriesUdpAgainLater) {
    m_proxy.m_ignoresUdp = true;
    auto& tokens = m_proxy.record<PApTokenRequest>();
    ProxySession session(m_module, ProxySession::kPresenter);
    session.offer({m_proxy.address()});
    ASSERT_TRUE(session.waitForTcpLogins(1));

    advanceWithTcpAlive(18);
    m_module.call(UpdateTokenRequest{});
    EXPECT_TRUE(tokens.waitForFirst());
    EXPECT_EQ(session.linkStates().count(hasState(ProxyState::kLinkError)), 0U);
    EXPECT_EQ(m_module.host().countLogLines("udp channel login successful"), 0U);

    m_proxy.m_ignoresUdp = false;
    advanceWithTcpAlive(3);
    EXPECT_TRUE(session.waitForUdpLogins(1));
}

/// A viewer whose UDP login goes unanswered gives UDP up and says so; the proxy then sends its
/// streams over TCP, and over UDP again once a later UDP login of the link is answered.
TEST_F(ProxyLinkTest, AUdpLeaveMovesAViewersStreamsToTcpUntilUdpLogsInAgain) {
    std::atomic<bool> losesLoginAnswers = true;
    standin::LossyRelay relay({m_proxy.ip(), m_proxy.udpPort()}, 1, {m_proxy.ip(), 0});
    relay.impair(standin::LossyRelay::Direction::kDownlink,
                 {.drops = [&losesLoginAnswers](std::string_view datagram) {
                     PacketReader reader(datagram);
                     reader.readHeader();
                     return losesLoginAnswers && reader.uri() == PLoginVideoProxyUniformlyRes::kUri;
                 }});
    // The way to the proxy is slow, as on a busy machine: the UDP login that answers the UDP test
    // is sent before the leave and reaches the proxy after it.
    relay.impair(standin::LossyRelay::Direction::kUplink, {.delayMs = 100});
    auto& logins = m_proxy.record<Login>();
    auto& udpLeaves = m_proxy.record<LeaveVideoProxy3>(LeaveVideoProxy3::kUdpUri);
    // The channel that the proxy sends the viewer's streams on.
    const auto mediaChannel = [this] {
        const std::vector<standin::ProxyClient> clients = m_proxy.copyOfClients();
        if (clients.size() != 1 || clients[0].watched.empty()) {
            return "no viewer";
        }
        const standin::ProxyClient& client = clients[0];
        const auto isOnTcp = [&client](const StreamGroupId& groupId) {
            const std::optional<Peer> peer = client.mediaPeer(groupId);
            return peer && peer->isTcp();
        };
        return std::ranges::all_of(client.watched, isOnTcp)    ? "tcp"
               : std::ranges::none_of(client.watched, isOnTcp) ? "udp"
                                                               : "both";
    };
    // The proxy records a message before it handles it.
    const auto sendsOn = [&mediaChannel](std::string_view channel) {
        return eventually([&] { return mediaChannel() == channel; });
    };
    ProxySession session(m_module, ProxySession::kAudience);
    ProxyAddrInfo address = m_proxy.address();
    address.m_udpPorts = {relay.port()};
    session.offer({address});
    ASSERT_TRUE(logins.waitFor(isOnUdp));
    EXPECT_TRUE(sendsOn("udp")) << mediaChannel();

    advanceWithTcpAlive(3);  // past the UDP login's time-out
    ASSERT_TRUE(udpLeaves.waitFor([](const auto& received) { return received.peer.isTcp(); }));
    // Once every UDP login that the viewer sent before its leave has come, later or not.
    const size_t udpLoginsSent = m_module.host().countLogLines("send video udp login");
    EXPECT_TRUE(eventually([&] { return logins.count(isOnUdp) >= udpLoginsSent; }));
    EXPECT_TRUE(sendsOn("tcp")) << mediaChannel();

    // The link opens UDP again within 20 s. The clock stops there: the new channel's logins take
    // real time, and their time-out would run out under a clock that went on.
    losesLoginAnswers = false;
    const auto openings = [this] {
        return m_module.host().countLogLines("open video udp channel");
    };
    const size_t openedBefore = openings();
    for (u32 second = 0; second < 20 && openings() == openedBefore; ++second) {
        ASSERT_NO_FATAL_FAILURE(advanceWithTcpAlive(1));
    }
    ASSERT_EQ(openings(), openedBefore + 1);
    ASSERT_TRUE(session.waitForUdpLogins(1));
    EXPECT_TRUE(sendsOn("udp")) << mediaChannel();
}

TEST_F(ProxyLinkTest, FifteenSecondsOfSilenceBreakTheLink) {
    ProxySession session(m_module, ProxySession::kPresenter);
    ASSERT_TRUE(session.logIn(m_proxy));
    advanceWithTcpAlive(1);
    m_proxy.m_ignoresTcp = true;

    m_module.advanceSeconds(13);
    EXPECT_EQ(session.linkStates().count(hasState(ProxyState::kLinkError)), 0U);
    m_module.advanceSeconds(4);
    EXPECT_EQ(m_module.host().countLogLines("check tcp link receive timeout"), 1U);
    EXPECT_GT(session.linkStates().count(hasState(ProxyState::kLinkError)), 0U);
}

TEST_F(ProxyLinkTest, AProxyThatDiesAndReturnsIsLoggedInToAgain) {
    auto proxy = std::make_unique<MediaProxy>();
    const standin::ServerOptions samePlace{.tcpPort = proxy->tcpPort(),
                                           .udpPort = proxy->udpPort()};
    auto& requests = m_module.host().record<ProxyRequestEvent>();
    ProxySession session(m_module, ProxySession::kPresenter);
    ASSERT_TRUE(session.logIn(*proxy));

    proxy.reset();
    const auto request = requests.waitForFirst();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->m_params.m_streamName, session.stream().name);

    proxy = std::make_unique<MediaProxy>(samePlace);
    session.offer({proxy->address()});
    EXPECT_TRUE(session.waitForUdpLogins(2));
}

TEST_F(ProxyLinkTest, AForcedReconnectMovesTheLink) {
    MediaProxy other({.ip = kOtherIp});
    auto& leaves = m_proxy.record<LeaveVideoProxy3>(LeaveVideoProxy3::kTcpUri);
    ProxySession session(m_module, ProxySession::kPresenter);
    ASSERT_TRUE(session.logIn(m_proxy));

    PForceConnectVideoProxy3 order;
    order.m_proxies.push_back({other.ip(), {other.tcpPort()}, {other.udpPort()}});
    m_proxy.send(m_proxy.copyOfClients().at(0).tcp.value(), order);
    ASSERT_TRUE(session.waitForUdpLogins(2));
    EXPECT_EQ(other.copyOfClients().at(0).published.size(), 2U);
    EXPECT_TRUE(leaves.waitForFirst());
}

TEST_F(ProxyLinkTest, ARejectionReachesTheHostAndEndsAfterOneRetry) {
    m_proxy.service<standin::LinkService>().m_rejectCode = 1;
    ProxySession session(m_module, ProxySession::kPresenter, {},
                         {.name = "show", .hasAudio = false});
    session.offer({m_proxy.address()});
    ASSERT_TRUE(m_module.host().waitForLog("no vp avaiable"));

    std::vector<u32> media;
    for (const AudioLinkStateEvent& event : session.linkStates().all()) {
        if (event.m_state == ProxyState::kLoginFailed) {
            EXPECT_EQ(event.m_streamId, session.streamId());
            media.push_back(event.m_media);
        }
    }
    EXPECT_THAT(media, ElementsAre(1, 0, 1, 0));
}

// Every third silent check goes to the cache instead of the host.
TEST_F(ProxyLinkTest, WithoutAListAPresenterAsksAtGrowingIntervals) {
    const ProxySession session(m_module, ProxySession::kPresenter);
    EXPECT_THAT(requestSecondsWithin(58), ElementsAre(2, 7, 17, 37, 57));
}

TEST_F(ProxyLinkTest, WithoutAListOrACacheAnAudienceMemberGoesOnAskingForItsStream) {
    auto& requests = m_module.host().record<ProxyRequestEvent>();
    const ProxySession session(m_module, ProxySession::kAudience);
    EXPECT_THAT(requestSecondsWithin(48), ElementsAre(2, 7, 17, 47));
    EXPECT_THAT(requests.all().back().m_params.m_streamNames, ElementsAre(session.stream().name));
}

TEST_F(ProxyLinkTest, WithoutAListTheCacheOfAnEarlierRunIsUsed) {
    ASSERT_TRUE(ProxySession(m_module, ProxySession::kPresenter).logIn(m_proxy));
    for (const auto role : {ProxySession::kPresenter, ProxySession::kAudience}) {
        m_module.uninit();
        m_module.host().log().clear();
        m_module.init();

        ProxySession session(m_module, role);
        m_module.advanceSeconds(12);
        ASSERT_TRUE(session.waitForUdpLogins(1)) << role;
        EXPECT_EQ(arrived(session.linkStates().waitFor(hasState(ProxyState::kLoggedIn))).m_streamId,
                  session.streamId());
    }
}

TEST_F(ProxyLinkTest, TheProxysDownlinkCountBecomesALossFigure) {
    auto& figures = m_module.host().record<LinkStaticsRecord>();
    auto& answers = m_proxy.record<PDownlinkLossRetOldBroad>();
    ProxySession session(m_module, ProxySession::kAudience);
    ASSERT_TRUE(session.logIn(m_proxy));
    const Peer udp = m_proxy.copyOfClients().at(0).udp.value();

    PRecvUplinkLossStatics3 withoutGroups;
    withoutGroups.m_sent = withoutGroups.m_recv = 100;
    m_proxy.send(udp, withoutGroups);
    PRecvDownlinkSent count;
    count.m_sentCount = 50;
    m_proxy.send(udp, count);

    const auto answer = answers.waitForFirst();
    const auto figure = figures.waitForFirst();
    ASSERT_TRUE(answer && figure);
    EXPECT_EQ(answer->message.m_sent, 50U);
    EXPECT_GE(answer->message.m_recv, 2U);
    EXPECT_EQ(figure->m_lossRate, (50 - answer->message.m_recv) * 200);
}

/// The configuration comes with the login, as from a real proxy, and its caps reach the budget of
/// the viewer's resend requests.
TEST_F(ProxyLinkTest, TheProxysVideoConfigurationCapsTheResendBudgetOfAViewer) {
    m_proxy.service<standin::ConfigService>().setVideoConfig({{85, 1000}, {86, 50}});
    ProxySession session(m_module, ProxySession::kAudience);
    ASSERT_TRUE(session.logIn(m_proxy));
    EXPECT_TRUE(m_module.host().waitForLog("keyvalue: 85:1000"));
    EXPECT_TRUE(m_module.host().log().waitFor([](const std::string& line) {
        return line.find("reset downlink resend limit") != std::string::npos &&
               line.find(" 1000, 1s ") != std::string::npos && line.ends_with(" 50");
    }));
}

/// A presenter's socket that sends stream packets to a measuring proxy and reads what its
/// acknowledgements tell.
class MeasuredPresenter {
public:
    struct Told {
        u32 bandwidthKbps = 0;
        u32 lossRate = 0;  ///< In 1/10000.
    };

    explicit MeasuredPresenter(MediaProxy& proxy) : m_proxyPort(proxy.udpPort()) {
        proxy.service<standin::AckService>().m_measures = true;
        EXPECT_EQ(m_socket.open(platform::SocketKind::kDatagram).code, 0);
        EXPECT_EQ(m_socket.bind({kLoopbackIp, 0}).code, 0);
        EXPECT_EQ(m_socket.setNonBlocking().code, 0);
        m_packet.m_streamGroupId.m_appId = 1;
    }

    void send(u32 seq, std::size_t payloadBytes) {
        m_packet.m_seq = seq;
        m_packet.m_payload = std::string(payloadBytes, 'v');
        std::string frame;
        EXPECT_TRUE(marshalToString(m_packet, PStreamData3::kUri, frame));
        m_socket.sendTo(frame.data(), frame.size(), {kLoopbackIp, m_proxyPort});
    }

    /// What the newest acknowledgement that carries a measure told, if one came since the last
    /// call.
    std::optional<Told> newestTold() {
        std::optional<Told> told;
        std::array<char, 2048> buffer{};
        platform::Endpoint from;
        for (platform::IoResult got = m_socket.recvFrom(buffer.data(), buffer.size(), from);
             !got.error; got = m_socket.recvFrom(buffer.data(), buffer.size(), from)) {
            PacketReader reader(std::string_view(buffer.data(), got.bytes));
            reader.readHeader();
            PStreamDataAck3 ack;
            ack.unmarshal(reader.body());
            if (reader.uri() == PStreamDataAck3::kUri && ack.m_serverBandwidthKbps != 0) {
                told = Told{ack.m_serverBandwidthKbps, ack.m_serverLossRate};
            }
        }
        return told;
    }

private:
    const u16 m_proxyPort;
    platform::Socket m_socket;
    PStreamData3 m_packet;
};

/// The loss that a measuring proxy tells a presenter is of the packets that never came, with
/// sequence numbers that step by two as a presenter's do.
TEST(ProxyAcknowledgements, TellTheShareOfPacketsThatNeverCame) {
    struct Case {
        u32 dropsEvery;  ///< 0: none is lost.
        u32 lossRate;    ///< In 1/10000.
    };
    for (const Case& test : {Case{0, 0}, Case{4, 2500}}) {
        MediaProxy proxy;
        MeasuredPresenter presenter(proxy);
        u32 seq = 0;
        std::optional<MeasuredPresenter::Told> told;
        ASSERT_TRUE(eventually([&] {
            for (int i = 0; i < 10; ++i) {
                seq += 2;
                if (test.dropsEvery == 0 || seq / 2 % test.dropsEvery != 0) {
                    presenter.send(seq, 900);
                }
            }
            told = presenter.newestTold();
            return told.has_value();
        }));
        // A second need not end on a whole round of the pattern.
        EXPECT_NEAR(told->lossRate, test.lossRate, 50) << "dropping every " << test.dropsEvery;
    }
}

/// A second in which only resends come, as when a presenter stalls, keeps the loss told before
/// (and the proxy running).
TEST(ProxyAcknowledgements, KeepTheLossToldWhenOnlyResendsCame) {
    MediaProxy proxy;
    MeasuredPresenter presenter(proxy);
    presenter.send(2, 900);
    presenter.send(6, 900);  // 4 never comes: a third of the packets is lost
    // The proxy measures by the second of its own clock: the first measure ends with the first
    // packet after a second, the second with the first after two, and only resends come meanwhile.
    const auto secondEnded = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::optional<MeasuredPresenter::Told> told;
    ASSERT_TRUE(eventually([&] {
        presenter.send(6, 10);
        const bool isLate = std::chrono::steady_clock::now() > secondEnded;
        const std::optional<MeasuredPresenter::Told> newest = presenter.newestTold();
        told = newest ? newest : told;
        return isLate && newest.has_value();
    }));
    EXPECT_EQ(told->lossRate, 3333);
}

/// What a UDP ping is answered with: the proxy knows the ping's link at that address, or not.
constexpr u8 kPingKnown = 0;
constexpr u8 kPingUnknown = PVideoProxyPingRes4::kPeerNotLogin;

/// One link of a viewer, as a stand-in proxy without encryption sees it, spoken from the test's own
/// sockets. Each UDP socket stands for another address of the viewer's UDP: a reopened channel, or
/// the same channel behind a NAT that maps it anew.
class RawViewerLink {
public:
    static constexpr u64 kUid = 77;
    static constexpr u8 kLinkId = 1;

    /// With a proxy of its own, or that of another viewer's link. Links that share a proxy share
    /// what it heard, or one link's wait could end at what the other sent.
    explicit RawViewerLink(u64 uid = kUid, RawViewerLink* neighbour = nullptr)
        : m_ownProxy(neighbour == nullptr
                         ? std::make_unique<MediaProxy>(standin::ServerOptions{.encrypted = false})
                         : nullptr),
          m_proxy(neighbour == nullptr ? *m_ownProxy : neighbour->m_proxy),
          m_uid(uid),
          m_logins(neighbour == nullptr ? m_proxy.record<Login>() : neighbour->m_logins),
          m_udpLeaves(neighbour == nullptr
                          ? m_proxy.record<LeaveVideoProxy3>(LeaveVideoProxy3::kUdpUri)
                          : neighbour->m_udpLeaves),
          m_pings(neighbour == nullptr ? m_proxy.record<PVideoProxyPing3>() : neighbour->m_pings) {
        EXPECT_EQ(m_tcp.open(platform::SocketKind::kStream).code, 0);
        EXPECT_EQ(m_tcp.connect({m_proxy.ip(), m_proxy.tcpPort()}).code, 0);
    }

    /// A UDP socket of the viewer's, by its number; the first use opens it, on the host given.
    platform::Socket& udp(size_t number, u32 ip = kLoopbackIp) {
        platform::Socket& socket = m_udp[number];
        if (!socket.isOpen()) {
            EXPECT_EQ(socket.open(platform::SocketKind::kDatagram).code, 0);
            EXPECT_EQ(socket.bind({ip, 0}).code, 0);
            EXPECT_EQ(socket.setNonBlocking().code, 0);
        }
        return socket;
    }
    Peer udpPeer(size_t number) { return {0, udp(number).localEndpoint()}; }

    /// Each of these waits until the proxy has handled what it sent.
    /// For the viewer's stream, and as many others as given after it.
    void logInOnTcp(u64 otherStreams = 0) { tell(nullptr, m_logins, login(otherStreams)); }
    void logInOnUdp(size_t number) { tell(&udp(number), m_logins, login()); }
    /// On TCP, as when the UDP channel never became ready, unless a UDP socket is given.
    void leaveUdp(std::optional<size_t> number = {}) {
        LeaveVideoProxy3 leave;
        leave.m_uid = m_uid;
        leave.m_streamGroupIds = {group()};
        tell(number ? &udp(*number) : nullptr, m_udpLeaves, leave, LeaveVideoProxy3::kUdpUri);
    }
    /// Another TCP connection of the link, while the one before stays open.
    void connectTcpAgain() {
        m_formerTcp.push_back(std::move(m_tcp));
        EXPECT_EQ(m_tcp.open(platform::SocketKind::kStream).code, 0);
        EXPECT_EQ(m_tcp.connect({m_proxy.ip(), m_proxy.tcpPort()}).code, 0);
    }
    /// The answer's peer type.
    /// The answer's peer type. The ping names this viewer's link unless told otherwise.
    std::optional<u8> ping(size_t number, u32 stamp, std::optional<u64> uid = {},
                           u8 linkId = kLinkId) {
        PVideoProxyPing3 ping;
        ping.m_uid = uid.value_or(m_uid);
        ping.m_stamp = stamp;
        ping.m_linkId = linkId;
        ping.m_streamGroupIds = {group()};
        tell(&udp(number), m_pings, ping);
        std::optional<u8> peerType;
        EXPECT_TRUE(eventually([&] {
            std::array<char, 2048> buffer{};
            platform::Endpoint from;
            const platform::IoResult got = udp(number).recvFrom(buffer.data(), buffer.size(), from);
            PacketReader reader(std::string_view(buffer.data(), got.error ? 0 : got.bytes));
            if (!got.error && (reader.readHeader(), reader.uri()) == PVideoProxyPingRes4::kUri) {
                PVideoProxyPingRes4 answer;
                answer.unmarshal(reader.body());
                peerType = answer.m_peerType;
            }
            return peerType.has_value();
        }));
        return peerType;
    }

    /// The viewer's stream, or another that it watches.
    static StreamGroupId group(u64 otherStream = 0) {
        StreamGroupId groupId;
        groupId.m_sid = 5 + otherStream;
        return groupId;
    }
    u64 uid() const { return m_uid; }

    /// Where the proxy sends the viewer's stream, or another; "none" for nowhere.
    std::string mediaPeer(u64 otherStream = 0) const {
        const std::vector<standin::ProxyClient> clients = client();
        if (clients.size() != 1) {
            return std::to_string(clients.size()) + " clients";
        }
        const std::optional<Peer> peer = clients[0].mediaPeer(group(otherStream));
        return !peer ? "none" : peer->isTcp() ? "tcp" : "udp " + std::to_string(peer->address.port);
    }
    std::string onUdp(size_t number) {
        return "udp " + std::to_string(udpPeer(number).address.port);
    }

    std::set<StreamGroupId> offUdp() const { return client().at(0).offUdp; }

private:
    /// The proxy's records of this viewer's link: one, unless the proxy has gone wrong.
    std::vector<standin::ProxyClient> client() const {
        std::vector<standin::ProxyClient> clients = m_proxy.copyOfClients();
        std::erase_if(clients, [this](const auto& known) { return known.uid != m_uid; });
        return clients;
    }

    Login login(u64 otherStreams = 0) const {
        Login login;
        login.m_uid = m_uid;
        login.m_linkId = kLinkId;
        login.m_fastAccessInterval = 4000;
        for (u64 stream = 0; stream <= otherStreams; ++stream) {
            login.m_streamGroupIds.push_back(group(stream));
        }
        return login;
    }

    template <typename Message>
    void tell(const platform::Socket* udp, standin::Recording<standin::Received<Message>>& heard,
              const Message& message, u32 uri = Message::kUri) {
        const size_t before = heard.size();
        std::string frame;
        ASSERT_TRUE(marshalToString(message, uri, frame));
        const platform::IoResult sent =
            udp == nullptr
                ? m_tcp.send(frame.data(), frame.size())
                : udp->sendTo(frame.data(), frame.size(), {m_proxy.ip(), m_proxy.udpPort()});
        ASSERT_FALSE(sent.error);
        ASSERT_TRUE(heard.waitForCount(before + 1));
    }

    std::unique_ptr<MediaProxy> m_ownProxy;
    MediaProxy& m_proxy;
    u64 m_uid;
    // Recorded after the proxy's own services have handled them.
    standin::Recording<standin::Received<Login>>& m_logins;
    standin::Recording<standin::Received<LeaveVideoProxy3>>& m_udpLeaves;
    standin::Recording<standin::Received<PVideoProxyPing3>>& m_pings;
    platform::Socket m_tcp;
    std::vector<platform::Socket> m_formerTcp;
    std::map<size_t, platform::Socket> m_udp;
};

/// A NAT that maps a viewer's UDP anew hands the proxy its datagrams from another port. The ping
/// names its user and link: the proxy sends the viewer's stream to where the ping of a link
/// logged in on UDP came from, and to nobody else's, unless the ping is older than the newest from
/// the link's address (from a mapping that is gone) or comes from another host than the link's TCP
/// (from a stranger who knows the link's names).
TEST(StandInProxyLinks, FollowAViewersUdpToTheAddressThatItsLinksNewestPingComesFrom) {
    struct Case {
        u64 uid;
        u8 linkId;
        u32 ip;
        bool follows;
    };
    constexpr u64 kUid = RawViewerLink::kUid;
    constexpr u8 kLinkId = RawViewerLink::kLinkId;
    constexpr u32 kOtherHost = makeIpv4(127, 0, 0, 2);
    for (const Case& test :
         {Case{kUid, kLinkId, kLoopbackIp, true}, Case{kUid + 1, kLinkId, kLoopbackIp, false},
          Case{kUid, kLinkId + 1, kLoopbackIp, false}, Case{kUid, kLinkId, kOtherHost, false}}) {
        SCOPED_TRACE(testing::Message() << "uid " << test.uid << ", link " << int{test.linkId}
                                        << ", host " << ipToString(test.ip));
        RawViewerLink link;
        link.udp(1, test.ip);
        link.logInOnTcp();
        link.logInOnUdp(0);
        EXPECT_EQ(link.ping(0, 1000), kPingKnown);
        EXPECT_EQ(link.mediaPeer(), link.onUdp(0));

        EXPECT_EQ(link.ping(1, 2000, test.uid, test.linkId),
                  test.follows ? kPingKnown : kPingUnknown);
        EXPECT_EQ(link.mediaPeer(), link.onUdp(test.follows ? 1 : 0));
        // Sent before the one that moved the link, from the former mapping.
        EXPECT_EQ(link.ping(0, 1500), test.follows ? kPingUnknown : kPingKnown);
        EXPECT_EQ(link.mediaPeer(), link.onUdp(test.follows ? 1 : 0));
    }
}

/// A viewer's UDP login that reaches the proxy after its UDP leave was sent before it, from the
/// channel that the leave closed: the stream stays on TCP until a login from the new channel.
TEST(StandInProxyLinks, KeepAViewersStreamOffTheUdpChannelThatItLeft) {
    RawViewerLink link;
    link.logInOnTcp();
    link.logInOnUdp(0);
    link.leaveUdp();
    EXPECT_EQ(link.mediaPeer(), "tcp");

    link.logInOnUdp(0);
    EXPECT_EQ(link.mediaPeer(), "tcp");
    link.ping(0, 1000);
    // The ping names the link, but a link that has left its UDP comes back to UDP by a login.
    EXPECT_EQ(link.ping(2, 2000), kPingUnknown);
    EXPECT_EQ(link.mediaPeer(), "tcp");

    link.logInOnUdp(1);
    EXPECT_EQ(link.mediaPeer(), link.onUdp(1));
}

/// A stream that a viewer starts to watch after its UDP leave comes over TCP too, until a UDP login
/// from a new channel.
TEST(StandInProxyLinks, SendAStreamThatAViewerWatchesAfterItsUdpLeaveOverTcp) {
    RawViewerLink link;
    link.logInOnTcp();
    link.logInOnUdp(0);
    link.leaveUdp();
    link.logInOnTcp(1);
    EXPECT_EQ(link.mediaPeer(1), "tcp");

    link.logInOnUdp(1);
    EXPECT_EQ(link.mediaPeer(1), link.onUdp(1));
}

/// Viewers behind one NAT: when it gives one viewer's UDP the port that another's had, a ping from
/// there moves the viewer that the ping names, by that viewer's own clock, and the other one
/// follows at its own next ping.
TEST(StandInProxyLinks, FollowEachOfTwoViewersBehindOneNatToWhereItsOwnPingsComeFrom) {
    RawViewerLink first;
    RawViewerLink second(RawViewerLink::kUid + 1, &first);
    for (RawViewerLink* link : {&first, &second}) {
        link->logInOnTcp();
        link->logInOnUdp(0);
    }
    EXPECT_EQ(first.ping(0, 1000), kPingKnown);
    EXPECT_EQ(second.ping(0, 900000), kPingKnown);  // the clock of another host

    // The NAT maps the first viewer anew and hands its former port to the second.
    EXPECT_EQ(first.ping(0, 900100, second.uid()), kPingKnown);
    EXPECT_EQ(second.mediaPeer(), first.onUdp(0));
    EXPECT_EQ(first.ping(1, 2000), kPingKnown);
    EXPECT_EQ(first.mediaPeer(), first.onUdp(1));
}

/// A link's new TCP connection begins a session of its own, with none of the old one's UDP leaves.
TEST(StandInProxyLinks, BeginANewConnectionsSessionWithoutTheOldOnesUdpLeaves) {
    RawViewerLink link;
    link.logInOnTcp();
    link.logInOnUdp(0);
    link.leaveUdp();
    ASSERT_FALSE(link.offUdp().empty());

    link.connectTcpAgain();
    link.logInOnTcp();
    EXPECT_TRUE(link.offUdp().empty());
    link.logInOnUdp(0);
    EXPECT_EQ(link.mediaPeer(), link.onUdp(0));
}

/// A client known only by its UDP, which it has left, has nowhere to be sent to.
TEST(StandInProxyLinks, SendNothingToAClientThatHasOnlyAUdpChannelAndLeftIt) {
    RawViewerLink link;
    link.logInOnUdp(0);
    EXPECT_EQ(link.mediaPeer(), link.onUdp(0));
    link.leaveUdp(0);
    EXPECT_EQ(link.mediaPeer(), "none");
}

}  // namespace
}  // namespace VXMediaTrans
