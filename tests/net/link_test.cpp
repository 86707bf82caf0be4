#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include "core/threads/transport_thread.h"
#include "foundation/object_pool.h"
#include "foundation/text/text_utils.h"
#include "net/dialing/dialing_test_links.h"
#include "net/link/tcp_link.h"
#include "net/link/udp_link.h"
#include "net/net_module.h"
#include "platform/socket.h"
#include "protocol/messages/dialing.h"
#include "protocol/wire/message.h"
#include "standin/loopback_server.h"
#include "support/arrived.h"
#include "support/child_process.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using standin::Peer;
using standin::Recording;
using testing::ElementsAre;

constexpr u16 kClosedPort = 9;

struct PText : Message<PText> {
    static constexpr u32 kUri = 1234 << 8 | 2;

    std::string m_text;

    static void fields(auto& io, auto& self) { io(self.m_text); }
};

PText textMessage(std::string text) {
    PText message;
    message.m_text = std::move(text);
    return message;
}

std::string frameOf(std::string text) {
    std::string frame;
    marshalToString(textMessage(std::move(text)), PText::kUri, frame);
    return frame;
}

class EchoServer : public standin::LoopbackServer {
public:
    explicit EchoServer(bool encrypted = true) : LoopbackServer({.encrypted = encrypted}) {
        start();
    }
    ~EchoServer() override { stop(); }

    using LoopbackServer::stop;

    Recording<Peer> m_peers;

private:
    void onConnected(const Peer& peer) override { m_peers.add(peer); }
    void onFrame(const Peer& peer, std::string_view frame) override { sendBytes(peer, frame); }
};

/// Keeps the frames that come, and echoes them; the answer to the first waits until it is let go.
class HoldingEchoServer : public standin::LoopbackServer {
public:
    HoldingEchoServer() : LoopbackServer({.encrypted = false}) { start(); }
    ~HoldingEchoServer() override { stop(); }

    Recording<Peer> m_peers;
    Recording<std::string> m_frames;
    Recording<bool> m_letGo;

private:
    void onConnected(const Peer& peer) override { m_peers.add(peer); }

    void onFrame(const Peer& peer, std::string_view frame) override {
        m_frames.add(std::string(frame));
        if (m_frames.size() == 1) {
            std::ignore = m_letGo.waitForCount(1);
        }
        sendBytes(peer, frame);
    }
};

class Owner : public ILinkHandler, public ILinkDataHandler {
public:
    bool m_logsIn = true;
    Recording<std::string> m_events;
    Recording<std::string> m_blocks;
    Recording<u16> m_failedPorts;
    /// Every call that the owner heard, by name.
    Recording<std::string> m_calls;
    /// Runs at the start of each call, with its name. Set it before the event that it waits for.
    std::function<void(std::string_view call)> m_during;

private:
    void onChannelClosed(LinkBase&) override {
        heard("closed");
        m_events.add("closed");
    }

    void addFailPort(u16 port) override {
        heard("addFailPort");
        m_failedPorts.add(port);
    }

    void onChannelConnected(LinkBase& link) override {
        heard("connected");
        if (m_logsIn) {
            link.onReady();
        }
        m_events.add("connected");
    }

    void onOpenTcpChannel(LinkBase&, int) override { heard("openTcpChannel"); }
    void onLinkError(LinkBase&) override { heard("linkError"); }

    bool findFailPort(u16) override {
        heard("findFailPort");
        return false;
    }

    void onData(const u8* data, u32 length, u32, LinkBase&, u32) override {
        m_blocks.add({reinterpret_cast<const char*>(data), length});
    }

    void heard(std::string_view call) {
        if (m_during) {
            m_during(call);
        }
        m_calls.add(std::string(call));
    }
};

/// Holds a thread of the module at a line that it logs until the test lets it go, so that the test
/// can act from its own thread in the window that the line marks. It holds one thread once.
class LogGate {
public:
    explicit LogGate(standin::Host& host) {
        host.on<LogEvent>([state = m_state](const LogEvent& line) { state->onLine(line.m_text); });
    }
    LogGate(const LogGate&) = delete;
    LogGate& operator=(const LogGate&) = delete;
    ~LogGate() { release(); }

    /// Holds the thread when it next logs a line that contains the text.
    void holdAt(std::string text, std::thread::id thread) {
        const std::lock_guard lock(m_state->m_lock);
        m_state->m_holdAt = std::move(text);
        m_state->m_holdThread = thread;
    }

    [[nodiscard]] bool waitUntilHeld() {
        std::unique_lock lock(m_state->m_lock);
        return m_state->m_changed.wait_for(lock, standin::kPatience,
                                           [this] { return m_state->m_held; });
    }

    /// The line at which the thread is held.
    std::string heldLine() const {
        const std::lock_guard lock(m_state->m_lock);
        return m_state->m_heldLine;
    }

    /// Lets the held thread go once another thread logs a line that contains the text.
    void releaseAt(std::string text) {
        const std::lock_guard lock(m_state->m_lock);
        m_state->m_releaseAt = std::move(text);
    }

    void release() {
        const std::lock_guard lock(m_state->m_lock);
        m_state->m_holdAt.clear();
        m_state->m_released = true;
        m_state->m_changed.notify_all();
    }

private:
    struct State {
        void onLine(std::string_view line) {
            std::unique_lock lock(m_lock);
            if (!m_releaseAt.empty() && line.find(m_releaseAt) != std::string_view::npos) {
                m_released = true;
                m_changed.notify_all();
            }
            if (m_holdAt.empty() || std::this_thread::get_id() != m_holdThread ||
                line.find(m_holdAt) == std::string_view::npos) {
                return;
            }
            m_holdAt.clear();
            m_heldLine = line;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, standin::kPatience, [this] { return m_released; });
        }

        std::mutex m_lock;
        std::condition_variable m_changed;
        std::string m_holdAt;
        std::thread::id m_holdThread;
        std::string m_releaseAt;
        std::string m_heldLine;
        bool m_held = false;
        bool m_released = false;
    };

    // Shared with the host's handler, which outlives the gate.
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// What the IO thread posts when a connection fails.
void postError(i32 connId) {
    PoolPtr<NetMsgInfo> error = ObjectPool<NetMsgInfo>::acquire();
    error->m_connId = connId;
    error->m_type = NetMsgType::kError;
    TransportThread::instance()->postNetPacket(std::move(error));
}

class LinkTest : public testing::Test {
protected:
    void SetUp() override { m_module.join(); }

    void TearDown() override {
        m_module.onTransportThread([this] { m_links.clear(); });
    }

    template <typename Link>
    LinkBase& connect(std::vector<u16> ports) {
        m_links.push_back(std::make_unique<Link>(&m_owner, &m_owner, TransportThread::instance()));
        m_module.onTransportThread([&] { m_links.back()->connect(kLoopbackIp, ports); });
        return *m_links.back();
    }

    std::thread::id transportThread() {
        return m_module.onTransportThread([] { return std::this_thread::get_id(); });
    }

    std::size_t socketsMade() { return m_module.host().countLogLines("CConn create conn"); }

    [[nodiscard]] bool waitUntilClosed() {
        return m_owner.m_events.waitFor([](const auto& event) { return event == "closed"; })
            .has_value();
    }

    RunningModule m_module;
    Owner m_owner;
    std::vector<std::unique_ptr<LinkBase>> m_links;
};

TEST_F(LinkTest, EncryptedAndUdpLinksCarryFramesBothWays) {
    EchoServer server;
    LinkBase* links[] = {&connect<TcpEncLink>({server.tcpPort()}),
                         &connect<UdpLink>({server.udpPort()})};
    ASSERT_TRUE(m_owner.m_events.waitForCount(2));

    for (LinkBase* link : links) {
        m_owner.m_blocks.clear();
        std::vector<std::string> sent;
        for (const std::size_t size : {0, 1, 1400, 60000}) {
            link->send(PText::kUri, textMessage(std::string(size, 'x')));
            sent.push_back(frameOf(std::string(size, 'x')));
        }
        ASSERT_TRUE(m_owner.m_blocks.waitForCount(sent.size()));
        EXPECT_TRUE(m_owner.m_blocks.all() == sent);
    }
}

/// Answers each datagram with a burst of datagrams of every buffer size, sent back to back, with
/// an empty one, a short one and one whose length field is wrong among them.
class BurstServer : public standin::LoopbackServer {
public:
    static constexpr std::size_t kBurst = 40;
    static constexpr std::array<std::size_t, 4> kSizes = {10, 300, 1400, 3000};

    BurstServer() { start(); }
    ~BurstServer() override { stop(); }

    static std::string textOf(std::size_t round, std::size_t i) {
        return std::to_string(round) + ":" + std::to_string(i) + ":" +
               std::string(kSizes[i % kSizes.size()], 'x');
    }

private:
    void onFrame(const Peer& peer, std::string_view) override {
        for (std::size_t i = 0; i < kBurst; ++i) {
            send(peer, textMessage(textOf(m_round, i)));
            if (i % 10 == 5) {
                const std::string malformed[] = {"", "abc", frameOf("long") + "x"};
                sendBytes(peer, malformed[i / 10 % 3]);
            }
        }
        ++m_round;
    }

    std::size_t m_round = 0;
};

TEST_F(LinkTest, AUdpLinkGetsEveryGoodDatagramOfABurstOnceAndInOrder) {
    constexpr std::size_t kRounds = 8;
    BurstServer server;
    LinkBase& link = connect<UdpLink>({server.udpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(1));

    std::vector<std::string> expected;
    for (std::size_t round = 0; round < kRounds; ++round) {
        link.send(PText::kUri, textMessage("again"));
        for (std::size_t i = 0; i < BurstServer::kBurst; ++i) {
            expected.push_back(frameOf(BurstServer::textOf(round, i)));
        }
        ASSERT_TRUE(m_owner.m_blocks.waitForCount(expected.size()));
    }
    EXPECT_TRUE(m_owner.m_blocks.all() == expected);
    EXPECT_EQ(m_module.host().countLogLines("udp packet size < 4"), kRounds);
    EXPECT_EQ(m_module.host().countLogLines("wrong length of a packet"), kRounds);
}

// Datagrams held back by a send batch leave when it closes, all of them and in their order, more
// than one system call takes; a stream beside them is not held.
TEST_F(LinkTest, ABatchSendsEveryDatagramInOrder) {
    EchoServer server;
    LinkBase* links[] = {&connect<UdpLink>({server.udpPort()}),
                         &connect<UdpLink>({server.udpPort()}),
                         &connect<TcpEncLink>({server.tcpPort()})};
    ASSERT_TRUE(m_owner.m_events.waitForCount(3));

    constexpr int kPerLink = 100;
    m_module.onTransportThread([&] {
        const NetSendBatch batch;
        const NetSendBatch inner;  // adds to the outer one
        for (int i = 0; i < kPerLink; ++i) {
            for (std::size_t link = 0; link < std::size(links); ++link) {
                links[link]->send(PText::kUri, textMessage(formatText("%zu %d", link, i)));
            }
        }
    });
    ASSERT_TRUE(m_owner.m_blocks.waitForCount(kPerLink * std::size(links)));
    for (std::size_t link = 0; link < std::size(links); ++link) {
        std::vector<std::string> sent;
        std::vector<std::string> echoed;
        for (int i = 0; i < kPerLink; ++i) {
            sent.push_back(frameOf(formatText("%zu %d", link, i)));
        }
        for (const std::string& block : m_owner.m_blocks.all()) {
            if (std::ranges::find(sent, block) != sent.end()) {
                echoed.push_back(block);
            }
        }
        EXPECT_TRUE(echoed == sent) << "link " << link;
    }
}

/// Keeps every frame that reaches it.
class SinkServer : public standin::LoopbackServer {
public:
    SinkServer() { start(); }
    ~SinkServer() override { stop(); }

    Recording<std::string> m_frames;

private:
    void onFrame(const Peer&, std::string_view frame) override { m_frames.add(std::string(frame)); }
};

// What a link sent before it closed or failed left, as it would without a batch, although the
// batch that held it closes later.
TEST_F(LinkTest, DatagramsHeldByABatchLeaveWhenTheirLinkClosesWithinIt) {
    SinkServer server;
    LinkBase& link = connect<UdpLink>({server.udpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(1));

    std::vector<std::string> sent;
    m_module.onTransportThread([&] {
        const NetSendBatch batch;
        for (int i = 0; i < 5; ++i) {
            link.send(PText::kUri, textMessage(formatText("before close %d", i)));
            sent.push_back(frameOf(formatText("before close %d", i)));
        }
        link.close();
    });
    ASSERT_TRUE(server.m_frames.waitForCount(sent.size()));
    EXPECT_TRUE(server.m_frames.all() == sent);
}

TEST_F(LinkTest, APlainLinkCarriesBytesBothWays) {
    EchoServer server(false);
    LinkBase& link = connect<TcpLink>({server.tcpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(1));

    link.send(PText::kUri, textMessage("plain"));
    EXPECT_EQ(m_owner.m_blocks.waitForFirst(), frameOf("plain"));
}

TEST_F(LinkTest, FramesAreWholeWhereverTheStreamIsCut) {
    EchoServer server;
    connect<TcpEncLink>({server.tcpPort()});
    const Peer peer = arrived(server.m_peers.waitForFirst());
    const std::string frame = frameOf("cut me");

    // The first frame's arrival shows that the piece behind it was read before the rest is sent.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        m_owner.m_blocks.clear();
        server.sendBytes(peer, frameOf("first") + frame.substr(0, cut));
        ASSERT_TRUE(m_owner.m_blocks.waitForCount(1));
        server.sendBytes(peer, frame.substr(cut));
        ASSERT_TRUE(m_owner.m_blocks.waitForCount(2));
        EXPECT_THAT(m_owner.m_blocks.all(), ElementsAre(frameOf("first"), frame));
    }
}

TEST(StandInServerTest, ReadsAllThatAClientSentBeforeItHungUpThoughAnAnswerFails) {
    // The client hangs up with the server's greeting unread, which resets the connection, while
    // the server is still on its first frame: the answer to it fails, and the last frame, which
    // came before the reset, is still read.
    HoldingEchoServer server;
    platform::Socket client;
    ASSERT_FALSE(client.open(platform::SocketKind::kStream));
    ASSERT_FALSE(client.connect({kLoopbackIp, server.tcpPort()}));
    const std::optional<Peer> peer = server.m_peers.waitForFirst();
    ASSERT_TRUE(peer);
    server.sendBytes(*peer, frameOf("greeting"));

    const std::string frames[] = {frameOf("first"), frameOf("last")};
    ASSERT_EQ(client.send(frames[0].data(), frames[0].size()).bytes, std::ssize(frames[0]));
    ASSERT_TRUE(server.m_frames.waitForCount(1));
    ASSERT_EQ(client.send(frames[1].data(), frames[1].size()).bytes, std::ssize(frames[1]));
    client.close();
    server.m_letGo.add(true);

    ASSERT_TRUE(server.m_frames.waitForCount(2)) << "the server dropped what the client sent last";
    EXPECT_THAT(server.m_frames.all(), ElementsAre(frames[0], frames[1]));
}

TEST_F(LinkTest, EveryRefusedPortIsTriedButAnEncryptedLinkStopsAtTwo) {
    const std::vector<u16> ports = {kClosedPort, kClosedPort + 1, kClosedPort + 2};
    connect<TcpLink>(ports);
    ASSERT_TRUE(m_owner.m_events.waitForCount(1));
    EXPECT_THAT(m_owner.m_failedPorts.all(), testing::UnorderedElementsAreArray(ports));

    connect<TcpEncLink>(ports);
    ASSERT_TRUE(m_owner.m_events.waitForCount(2));
    EXPECT_EQ(m_owner.m_failedPorts.size(), 5U);
    EXPECT_THAT(m_owner.m_events.all(), ElementsAre("closed", "closed"));
}

TEST_F(LinkTest, AnUnansweredLoginTimesOut) {
    EchoServer server;
    m_owner.m_logsIn = false;
    LinkBase& tcp = connect<TcpEncLink>({server.tcpPort()});
    LinkBase& udp = connect<UdpLink>({server.udpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(2));
    EXPECT_EQ(tcp.send(PText::kUri, textMessage("too early")), 0U);

    m_module.advance(1900);
    EXPECT_TRUE(udp.isConnected());
    m_module.advance(100);
    EXPECT_FALSE(udp.hasConn());
    m_module.advance(2900);
    EXPECT_TRUE(tcp.isConnected());
    m_module.advance(100);
    EXPECT_THAT(m_owner.m_events.all(), ElementsAre("connected", "connected", "closed", "closed"));
}

// The transport thread handles an error of the link's connection, and reconnects it, while this
// thread connects the link, connects it and destroys it, or closes it. The link is this thread's:
// the transport thread neither reports it closed, nor connects it again, nor binds other local
// ports for it.
TEST_F(LinkTest, AReconnectThatAnotherThreadOvertakesLeavesTheLinkToIt) {
    enum class Action { kConnects, kConnectsAndDestroys, kCloses };
    struct Window {
        const char* name;
        std::string (*heldAt)(i32 failedConnId);  ///< A line of the transport thread.
        Action action;
    };
    const auto closing = [](i32 failed) { return formatText("CConn::close, connId:%d ", failed); };
    const auto connecting = [](i32) { return std::string("CConn create conn"); };
    const Window windows[] = {
        {"the failed connection closed, then connected", closing, Action::kConnects},
        {"the next port being connected, then connected", connecting, Action::kConnects},
        {"the next port being connected, then destroyed", connecting, Action::kConnectsAndDestroys},
        {"the failed connection closed, then closed", closing, Action::kCloses},
        {"the next port being connected, then closed", connecting, Action::kCloses},
    };
    EchoServer server;
    const std::vector<u16> ports = {server.udpPort(), server.udpPort()};
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        ASSERT_TRUE(link->connect(kLoopbackIp, ports));
        const i32 failed = link->getConnId();

        LogGate gate(m_module.host());
        gate.holdAt(window.heldAt(failed), transportThread());
        postError(failed);
        ASSERT_TRUE(gate.waitUntilHeld());
        const std::size_t socketsBefore = socketsMade();
        if (window.action == Action::kCloses) {
            link->close();
            gate.release();
        } else {
            ASSERT_TRUE(link->connect(kLoopbackIp, ports));
        }
        if (window.action == Action::kConnectsAndDestroys) {
            // Retired, the link closes the connection that this thread made, and then the
            // transport thread goes on.
            gate.releaseAt(formatText("link close connId %d type", link->getConnId()));
            link.reset();
        } else {
            gate.release();
        }
        m_module.flush();

        if (window.action == Action::kCloses) {
            EXPECT_THAT(m_owner.m_events.all(), ElementsAre("connected"));
            EXPECT_FALSE(link->hasConn());
            EXPECT_EQ(link->getLinkStatus(), LinkStatus::kClosed);
        } else {
            EXPECT_THAT(m_owner.m_events.all(), ElementsAre("connected", "connected"));
            EXPECT_TRUE(window.action == Action::kConnectsAndDestroys || link->isReady());
        }
        EXPECT_LE(socketsMade() - socketsBefore, 2U) << "this thread's and the transport thread's";
    }
}

// The transport thread reconnects the link after an error, to the server that it had, while
// another thread connects it to another server or to the same one; the transport thread's attempt
// would take the link first. The other thread's connect is the link's: it starts, the link reports
// its server and port, and frames reach that server alone.
TEST_F(LinkTest, AConnectStartsAndReachesItsServerThoughAStaleReconnectWouldTakeTheLinkFirst) {
    SinkServer first;
    SinkServer second;
    struct Target {
        const char* name;
        SinkServer* server;
    };
    for (const Target& target :
         {Target{"another server", &second}, Target{"the same one", &first}}) {
        SCOPED_TRACE(target.name);
        first.m_frames.clear();
        second.m_frames.clear();
        m_owner.m_events.clear();
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        ASSERT_TRUE(link->connect(kLoopbackIp, {first.udpPort(), first.udpPort()}));
        const i32 failed = link->getConnId();

        LogGate reconnect(m_module.host());
        reconnect.holdAt("CConn create conn", transportThread());
        postError(failed);
        ASSERT_TRUE(reconnect.waitUntilHeld());

        // The other thread's attempt waits at the same line until the transport thread is done.
        LogGate connect(m_module.host());
        bool started = false;
        std::thread other([&] {
            connect.holdAt("CConn create conn", std::this_thread::get_id());
            started = link->connect(kLoopbackIp, {target.server->udpPort()});
        });
        EXPECT_TRUE(connect.waitUntilHeld());
        reconnect.release();
        m_module.flush();
        connect.release();
        other.join();

        EXPECT_TRUE(started);
        EXPECT_TRUE(link->isReady());
        EXPECT_EQ(link->getPort(), target.server->udpPort());
        EXPECT_THAT(m_owner.m_events.all(), ElementsAre("connected", "connected"));
        link->send(PText::kUri, textMessage("to the target"));
        EXPECT_TRUE(target.server->m_frames.waitForCount(1));
        EXPECT_EQ(first.m_frames.size() + second.m_frames.size(), 1U);
    }
}

// A link with no port left fails on the transport thread, and while its owner hears "closed",
// another thread connects the link again, or connects it and closes it. The owner hears all of
// "closed" before it hears anything of the new connection, and nothing of one that was closed
// before it could be told, so that what it heard last is what the link is.
TEST_F(LinkTest, TheOwnerHearsOfAConnectionThatFollowsAFailureAfterTheFailure) {
    struct Window {
        const char* name;
        bool tcp;
        bool closes;
        std::vector<std::string> heard;  ///< From the error on.
    };
    const Window windows[] = {
        {"udp, connected", false, false, {"closed", "connected"}},
        {"tcp, connected and closed",
         true,
         true,
         {"addFailPort", "linkError", "findFailPort", "closed"}},
    };
    EchoServer server(false);
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        std::unique_ptr<LinkBase> link;
        if (window.tcp) {
            link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
        } else {
            link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        }
        const u16 port = window.tcp ? server.tcpPort() : server.udpPort();
        ASSERT_TRUE(link->connect(kLoopbackIp, {port}));
        ASSERT_TRUE(m_owner.m_events.waitForCount(1));

        Recording<bool> closing;
        Recording<bool> letGo;
        m_owner.m_during = [&](std::string_view call) {
            if (call == "closed") {
                closing.add(true);
                std::ignore = letGo.waitForCount(1);
            }
        };
        m_owner.m_calls.clear();
        postError(link->getConnId());
        ASSERT_TRUE(closing.waitForCount(1));
        EXPECT_TRUE(link->connect(kLoopbackIp, {port}));
        if (window.closes) {
            link->close();
        }
        letGo.add(true);
        m_module.flush();
        m_owner.m_during = {};

        EXPECT_THAT(m_owner.m_calls.all(), testing::ElementsAreArray(window.heard));
        EXPECT_EQ(link->isReady(), !window.closes);
        m_module.onTransportThread([&link] { link.reset(); });
    }
}

// While the transport thread tells the owner of a TCP link's error, another thread destroys the
// link, or connects it again. The owner hears nothing more of the failed connection: no error, no
// reconnect, no "closed"; what it hears next is the new connection's.
TEST_F(LinkTest, TheOwnerHearsNothingMoreOfAnErrorOnceAnotherThreadHasTakenTheLink) {
    struct Window {
        const char* name;
        bool destroys;
        std::vector<std::string> heard;  ///< From the error on.
    };
    const Window windows[] = {
        {"destroyed", true, {"addFailPort"}},
        {"connected again", false, {"addFailPort", "findFailPort", "openTcpChannel", "connected"}},
    };
    EchoServer server(false);
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        auto link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
        ASSERT_TRUE(link->connect(kLoopbackIp, {server.tcpPort(), server.tcpPort()}));
        ASSERT_TRUE(m_owner.m_events.waitForCount(1));
        const i32 failed = link->getConnId();

        Recording<bool> told;
        Recording<bool> letGo;
        m_owner.m_during = [&](std::string_view call) {
            if (call == "addFailPort") {
                told.add(true);
                std::ignore = letGo.waitForCount(1);
            }
        };
        m_owner.m_calls.clear();
        postError(failed);
        ASSERT_TRUE(told.waitForCount(1));
        // The other thread closes the failed connection, then waits for the transport thread,
        // which goes on once the close is logged.
        std::thread other([&] {
            if (window.destroys) {
                link.reset();
            } else {
                EXPECT_TRUE(link->connect(kLoopbackIp, {server.tcpPort()}));
            }
        });
        EXPECT_TRUE(m_module.host().waitForLog(formatText("link close connId %d type", failed)));
        letGo.add(true);
        other.join();
        if (!window.destroys) {
            ASSERT_TRUE(m_owner.m_events.waitForCount(2));
        }
        m_module.flush();
        m_owner.m_during = {};

        EXPECT_THAT(m_owner.m_calls.all(), testing::ElementsAreArray(window.heard));
        EXPECT_EQ(m_owner.m_events.size(), window.destroys ? 1U : 2U);
        EXPECT_TRUE(window.destroys || link->isReady());
    }
}

// Another thread connects a TCP link, and the connection is up before its owner has heard that
// it opens: the link hears that it is up all the same, and tells its owner after the opening.
TEST_F(LinkTest, ATcpLinkConnectedOnAnotherThreadHearsThatItIsUp) {
    EchoServer server(false);
    auto link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
    Recording<bool> opening;
    Recording<bool> letGo;
    m_owner.m_during = [&](std::string_view call) {
        if (call == "openTcpChannel") {
            opening.add(true);
            std::ignore = letGo.waitForCount(1);
        }
    };
    std::thread other(
        [&link, &server] { EXPECT_TRUE(link->connect(kLoopbackIp, {server.tcpPort()})); });
    ASSERT_TRUE(opening.waitForCount(1));
    EXPECT_TRUE(m_module.host().waitForLog(
        formatText("CConn on connected connID:%d now", link->getConnId())));
    // The second flush runs after the event that the first may have overtaken.
    m_module.flush();
    m_module.flush();
    letGo.add(true);
    other.join();
    m_owner.m_during = {};

    ASSERT_TRUE(m_owner.m_events.waitForCount(1));
    EXPECT_THAT(m_owner.m_calls.all(), ElementsAre("findFailPort", "openTcpChannel", "connected"));
    EXPECT_TRUE(link->isReady());
    m_module.onTransportThread([&link] { link.reset(); });
}

// Another thread connects a TCP link to a port that refuses it, and the error is in before the
// owner has heard of the opening. connect() answers that the attempt started, and the owner hears
// "closed" on the transport thread, as it does when the error comes later, and not from within
// connect().
TEST_F(LinkTest, ATcpOwnerHearsOfAnErrorThatCameDuringTheOpeningOnTheTransportThread) {
    const u16 refusing = freePort();
    const std::thread::id transport = transportThread();
    auto link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
    Recording<bool> opening;
    Recording<bool> letGo;
    Recording<bool> closedOnTransport;
    m_owner.m_during = [&](std::string_view call) {
        if (call == "openTcpChannel") {
            opening.add(true);
            std::ignore = letGo.waitForCount(1);
        } else if (call == "closed") {
            closedOnTransport.add(std::this_thread::get_id() == transport);
        }
    };
    bool started = false;
    std::thread other([&] { started = link->connect(kLoopbackIp, {refusing}); });
    ASSERT_TRUE(opening.waitForCount(1));
    EXPECT_TRUE(
        m_module.host().waitForLog(formatText("CConn::onError, connId:%d ", link->getConnId())));
    // The second flush runs after the error that the first may have overtaken.
    m_module.flush();
    m_module.flush();
    letGo.add(true);
    other.join();
    ASSERT_TRUE(closedOnTransport.waitForCount(1));
    m_module.flush();
    m_owner.m_during = {};

    EXPECT_TRUE(started);
    EXPECT_THAT(closedOnTransport.all(), ElementsAre(true));
    EXPECT_THAT(m_owner.m_calls.all(), ElementsAre("findFailPort", "openTcpChannel", "addFailPort",
                                                   "linkError", "closed"));
    EXPECT_FALSE(link->hasConn());
    m_module.onTransportThread([&link] { link.reset(); });
}

/// Keeps the source of every datagram that reaches it.
class SenderServer : public standin::LoopbackServer {
public:
    SenderServer() { start(); }
    ~SenderServer() override { stop(); }

    Recording<u16> m_sourcePorts;

private:
    void onFrame(const Peer& peer, std::string_view) override {
        m_sourcePorts.add(peer.address.port);
    }
};

// A link that binds its local port reconnects on the transport thread while another thread
// connects it; the transport thread's bind fails, where it would try another port. The link
// reports the port that its connection is bound to.
TEST_F(LinkTest, ABoundLinkReportsThePortThatItsConnectionIsBoundTo) {
    SenderServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance(),
                                          /*bindLocal=*/true);
    ASSERT_TRUE(link->connect(kLoopbackIp, {server.udpPort(), server.udpPort()}));

    LogGate gate(m_module.host());
    gate.holdAt("CConn::_connect, bind connId:", transportThread());
    postError(link->getConnId());
    ASSERT_TRUE(gate.waitUntilHeld());
    const std::string held = gate.heldLine();
    const u16 heldPort = static_cast<u16>(std::stoi(held.substr(held.find(" port ") + 6)));
    platform::Socket taken;
    ASSERT_FALSE(taken.open(platform::SocketKind::kDatagram));
    ASSERT_FALSE(taken.bind({0, heldPort}));

    ASSERT_TRUE(link->connect(kLoopbackIp, {server.udpPort()}));
    gate.release();
    m_module.flush();

    ASSERT_TRUE(link->isReady());
    link->send(PText::kUri, textMessage("from my port"));
    ASSERT_TRUE(server.m_sourcePorts.waitForCount(1));
    EXPECT_EQ(server.m_sourcePorts.all().front(), link->getLocalPort());
}

// An owner destroys its link from within what the transport thread tells it: that a TCP link is
// connected, or that a link has no port left. The link touches nothing of itself after the call.
TEST_F(LinkTest, AnOwnerMayDestroyItsLinkFromWithinWhatTheTransportThreadTellsIt) {
    struct Window {
        const char* name;
        bool tcp;
        const char* call;
    };
    const Window windows[] = {
        {"tcp, connected", true, "connected"},
        {"tcp, closed", true, "closed"},
        {"udp, closed", false, "closed"},
    };
    EchoServer server(false);
    m_owner.m_logsIn = false;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        std::unique_ptr<LinkBase> link;
        if (window.tcp) {
            link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
        } else {
            link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        }
        const std::string call = window.call;
        Recording<bool> destroyed;
        m_owner.m_during = [&](std::string_view heard) {
            if (heard == call) {
                link.reset();
                destroyed.add(true);
            }
        };
        const u16 port = window.tcp ? server.tcpPort() : server.udpPort();
        // Connected on the transport thread, which then hears of the connection after the opening.
        m_module.onTransportThread([&] { link->connect(kLoopbackIp, {port}); });
        if (call == "closed") {
            ASSERT_TRUE(m_owner.m_events.waitForCount(1));
            postError(m_module.onTransportThread([&] { return link->getConnId(); }));
        }
        ASSERT_TRUE(destroyed.waitForCount(1));
        m_module.flush();
        m_owner.m_during = {};
        EXPECT_EQ(link, nullptr);
    }
}

TEST_F(LinkTest, DialingLinksMayBeTornDownWhileTheirErrorsArrive) {
    // Each round an error reaches the newest link, and this thread, as the dialing thread does,
    // destroys the link while the transport thread is connecting it to its next port.
    const std::vector<u16> ports(20, kClosedPort);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto links = std::make_unique<DialingTestLinks>();
        m_module.host().log().clear();
        links->connectUdp(kLoopbackIp, ports);
        const std::optional<std::string> connected = m_module.host().log().waitFor(
            [](const std::string& line) { return line.find("link connect connId ") != line.npos; });
        ASSERT_TRUE(connected.has_value());
        const i32 connId = std::stoi(connected->substr(connected->find("connId ") + 7));

        LogGate gate(m_module.host());
        gate.holdAt("CConn create conn", transportThread());
        postError(connId);
        ASSERT_TRUE(gate.waitUntilHeld());
        gate.releaseAt("DialingTestLinks release");
        links.reset();
        m_module.flush();

        EXPECT_EQ(m_module.host().countLogLines("link onerror evt"), 1U);
        EXPECT_EQ(m_module.host().countLogLines("onChannelClosed"), 0U);
        // On a busy machine a random local port may be taken, and the bind tries another, unless
        // the link has been closed meanwhile.
        const std::size_t portsTaken = m_module.host().countLogLines("udp bind error");
        EXPECT_GE(socketsMade(), 2U) << "the first connection's and the reconnect's";
        EXPECT_LE(socketsMade(), 2U + portsTaken) << "the first connection's and the reconnect's";
    }
}

TEST_F(LinkTest, APeerThatClosesInMidFrameClosesTheLink) {
    EchoServer server;
    connect<TcpEncLink>({server.tcpPort()});
    const Peer peer = arrived(server.m_peers.waitForFirst());
    server.sendBytes(peer, frameOf("whole") + frameOf("half").substr(0, 12));
    server.disconnect(peer);

    ASSERT_TRUE(waitUntilClosed());
    EXPECT_THAT(m_owner.m_blocks.all(), ElementsAre(frameOf("whole")));
}

TEST_F(LinkTest, ABadLengthClosesThatConnectionAlone) {
    using namespace std::string_view_literals;
    EchoServer bystander;
    LinkBase& healthy = connect<TcpEncLink>({bystander.tcpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(1));

    for (const std::string_view length : {"\x04\0\0\0"sv, "\x01\0\x80\0"sv}) {
        EchoServer server;
        m_owner.m_events.clear();
        connect<TcpEncLink>({server.tcpPort()});
        server.sendBytes(arrived(server.m_peers.waitForFirst()), length);
        ASSERT_TRUE(waitUntilClosed());
    }
    EXPECT_EQ(m_module.host().countLogLines("wrong length of a packet"), 2U);
    healthy.send(PText::kUri, textMessage("alive"));
    EXPECT_EQ(m_owner.m_blocks.waitForFirst(), frameOf("alive"));
}

TEST_F(LinkTest, AKeyLongerThanItsAnswerFailsTheExchange) {
    std::string answer = frameOf(std::string(30, 'k'));
    answer.replace(4, 4, std::string("\x02\x87\0\0", 4));  // the answer's uri
    answer.replace(10, 2, "\xff\xff");                     // the key's length
    class Liar : public standin::LoopbackServer {
    public:
        explicit Liar(std::string answer)
            : LoopbackServer({.encrypted = false}), m_answer(std::move(answer)) {
            start();
        }
        ~Liar() override { stop(); }

    private:
        void onFrame(const Peer& peer, std::string_view) override { sendBytes(peer, m_answer); }

        const std::string m_answer;
    } server(answer);

    connect<TcpEncLink>({server.tcpPort()});
    ASSERT_TRUE(waitUntilClosed());
    EXPECT_THAT(m_owner.m_events.all(), ElementsAre("closed"));
    EXPECT_EQ(m_module.host().countLogLines("auth failed"), 1U);
}

TEST_F(LinkTest, AnEncryptedLinkFailsRatherThanDropWhatItCannotSend) {
    EchoServer server;
    LinkBase& link = connect<TcpEncLink>({server.tcpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(1));
    server.stop();  // its socket stays open, and is no longer read

    const PText message = textMessage(std::string(20000, 'x'));
    for (int i = 0; i < 5000 && link.isReady(); ++i) {
        link.send(PText::kUri, message);
    }
    ASSERT_TRUE(waitUntilClosed());
    EXPECT_EQ(m_module.host().countLogLines("send queue of an encrypted link is full"), 1U);
}

TEST_F(LinkTest, TwoHundredConnectionsCarryDataOnDescriptorsAbove1024) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2048);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    for (int descriptor = 0; descriptor <= 1024;) {
        descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
    }

    constexpr std::size_t kLinks = 200;
    EchoServer server;
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < kLinks; ++i) {
        connect<TcpEncLink>({server.tcpPort()});
        ASSERT_TRUE(m_owner.m_events.waitForCount(i + 1));
    }
    for (const auto& link : m_links) {
        sent.push_back(frameOf(std::to_string(link->getConnId())));
        link->send(PText::kUri, textMessage(std::to_string(link->getConnId())));
    }
    ASSERT_TRUE(m_owner.m_blocks.waitForCount(kLinks));
    EXPECT_THAT(m_owner.m_blocks.all(), testing::UnorderedElementsAreArray(sent));
}

}  // namespace
}  // namespace VXMediaTrans
