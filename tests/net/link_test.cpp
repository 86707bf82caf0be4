#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include "support/eventually.h"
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
    /// The status that the link had at each ping, which m_calls leaves out.
    Recording<LinkStatus> m_pings;
    /// Whether m_calls also takes "data" for each block.
    bool m_hearsData = false;
    /// The threads of the calls, in m_calls' order.
    Recording<std::thread::id> m_threads;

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

    void onChannelPing(LinkBase& link) override {
        m_pings.add(link.getLinkStatus());
        if (m_during) {
            m_during("ping");
        }
    }

    void onOpenTcpChannel(LinkBase&, int) override { heard("openTcpChannel"); }
    void onThreeShakeHands(LinkBase&) override { heard("threeShakeHands"); }
    void onLinkError(LinkBase&) override { heard("linkError"); }

    bool findFailPort(u16) override {
        heard("findFailPort");
        return false;
    }

    void onData(const u8* data, u32 length, u32, LinkBase&, u32) override {
        if (m_hearsData) {
            heard("data");
        }
        m_blocks.add({reinterpret_cast<const char*>(data), length});
    }

    void heard(std::string_view call) {
        if (m_during) {
            m_during(call);
        }
        m_threads.add(std::this_thread::get_id());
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
void postError(i32 connId, bool isCut = false) {
    PoolPtr<NetMsgInfo> error = ObjectPool<NetMsgInfo>::acquire();
    error->m_connId = connId;
    error->m_type = NetMsgType::kError;
    error->m_isCut = isCut;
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

// The transport thread reconnects the link after an error while another thread connects it to
// another server or to the same one, closes it, or destroys it. The other thread's call returns
// at once and runs after the reconnect: the owner hears the reconnect, then the call, and what the
// link does last is what that thread asked for. A link being destroyed tells its owner nothing
// more once its destruction has returned.
TEST_F(LinkTest, ACallOfAnotherThreadDuringAReconnectRunsAfterIt) {
    enum class Action { kConnects, kCloses, kDestroys };
    struct Window {
        const char* name;
        Action action;
        bool toSecond;
        std::size_t connected;  ///< "connected" heard from the error on.
    };
    const Window windows[] = {
        {"connected to another server", Action::kConnects, true, 2},
        {"connected to the same one", Action::kConnects, false, 2},
        {"closed", Action::kCloses, false, 1},
        {"destroyed", Action::kDestroys, false, 1},
    };
    SinkServer first;
    SinkServer second;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        first.m_frames.clear();
        second.m_frames.clear();
        m_owner.m_events.clear();
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        const i32 failed = m_module.onTransportThread([&] {
            link->connect(kLoopbackIp, {first.udpPort(), first.udpPort()});
            return link->getConnId();
        });
        SinkServer& target = window.toSecond ? second : first;

        LogGate reconnect(m_module.host());
        reconnect.holdAt("CConn create conn", transportThread());
        postError(failed);
        ASSERT_TRUE(reconnect.waitUntilHeld());
        const std::size_t socketsBefore = socketsMade();
        std::thread destroyer;
        if (window.action == Action::kConnects) {
            EXPECT_TRUE(link->connect(kLoopbackIp, {target.udpPort()}));
        } else if (window.action == Action::kCloses) {
            link->close();
        } else {
            destroyer = std::thread([&link] { link.reset(); });
        }
        reconnect.release();
        if (destroyer.joinable()) {
            destroyer.join();  // it waits for the reconnect
        }
        const std::size_t heardWhenDestroyed = m_owner.m_events.size();
        m_module.flush();

        if (window.action == Action::kDestroys) {
            // The reconnect is heard unless the destruction had begun.
            EXPECT_LE(heardWhenDestroyed, 2U);
            EXPECT_EQ(m_owner.m_events.size(), heardWhenDestroyed);
            continue;
        }
        EXPECT_EQ(m_owner.m_events.size(), 1 + window.connected);
        EXPECT_EQ(socketsMade() - socketsBefore, window.action == Action::kConnects ? 2U : 1U)
            << "the reconnect's and this thread's";
        if (window.action == Action::kConnects) {
            EXPECT_TRUE(link->isReady());
            EXPECT_EQ(link->getPort(), target.udpPort());
            link->send(PText::kUri, textMessage("to the target"));
            EXPECT_TRUE(target.m_frames.waitForCount(1));
            EXPECT_EQ(first.m_frames.size() + second.m_frames.size(), 1U);
        } else if (window.action == Action::kCloses) {
            EXPECT_FALSE(link->hasConn());
            EXPECT_EQ(link->getLinkStatus(), LinkStatus::kClosed);
        }
    }
}

// A link with no port left fails on the transport thread, and while its owner hears "closed",
// another thread connects the link again, or connects it and closes it. The owner hears all of
// "closed" before it hears anything of the new connection, and nothing of the events of one that
// was closed, so that what it heard last is what the link is.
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
         {"addFailPort", "linkError", "closed", "findFailPort", "openTcpChannel"}},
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
        m_module.flush();  // and the ping after "connected"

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
// link, or connects it again. The destruction waits for that call of the owner and the reconnect
// after it, which tell the owner nothing once the destruction has begun (a destruction that begins
// late may find the reconnect's connection up), and nothing at all once it has returned; the
// connect runs after the reconnect, whose connection the owner hears nothing more of.
TEST_F(LinkTest, WhatAnotherThreadDoesDuringAnErrorComesAfterIt) {
    struct Window {
        const char* name;
        bool destroys;
        std::vector<std::string> heard;  ///< From the error on.
    };
    const Window windows[] = {
        {"destroyed",
         true,
         {"addFailPort", "linkError", "findFailPort", "openTcpChannel", "connected"}},
        {"connected again",
         false,
         {"addFailPort", "linkError", "findFailPort", "openTcpChannel", "findFailPort",
          "openTcpChannel", "connected"}},
    };
    EchoServer server(false);
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        auto link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
        ASSERT_TRUE(link->connect(kLoopbackIp, {server.tcpPort(), server.tcpPort()}));
        ASSERT_TRUE(m_owner.m_events.waitForCount(1));
        m_module.flush();  // and the ping after "connected"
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
        bool destroyedAfterTheCall = false;
        std::thread other([&] {
            if (window.destroys) {
                link.reset();
                destroyedAfterTheCall = letGo.size() == 1;
            } else {
                EXPECT_TRUE(link->connect(kLoopbackIp, {server.tcpPort()}));
            }
        });
        if (!window.destroys) {
            other.join();
        }
        letGo.add(true);
        std::size_t heardWhenDestroyed = 0;
        if (window.destroys) {
            other.join();
            heardWhenDestroyed = m_owner.m_calls.size();
            EXPECT_TRUE(destroyedAfterTheCall);
        } else {
            ASSERT_TRUE(m_owner.m_events.waitForCount(2));
        }
        m_module.flush();
        m_module.flush();
        m_owner.m_during = {};

        if (window.destroys) {
            const std::vector<std::string> heard = m_owner.m_calls.all();
            EXPECT_EQ(heard.size(), heardWhenDestroyed);
            ASSERT_LE(heard.size(), window.heard.size());
            EXPECT_GE(heard.size(), 1U);
            EXPECT_TRUE(std::equal(heard.begin(), heard.end(), window.heard.begin()))
                << testing::PrintToString(heard);
            EXPECT_EQ(m_owner.m_events.size(), heard.back() == "connected" ? 2U : 1U);
            continue;
        }
        EXPECT_THAT(m_owner.m_calls.all(), testing::ElementsAreArray(window.heard));
        EXPECT_EQ(m_owner.m_events.size(), 2U);
        EXPECT_TRUE(link->isReady());
        m_module.onTransportThread([&link] { link.reset(); });
    }
}

/// Greets each TCP client as soon as it connects.
class GreetingServer : public standin::LoopbackServer {
public:
    GreetingServer() : LoopbackServer({.encrypted = false}) { start(); }
    ~GreetingServer() override { stop(); }

    Recording<bool> m_greeted;

private:
    void onConnected(const Peer& peer) override {
        sendBytes(peer, "hello");
        m_greeted.add(true);
    }
    void onFrame(const Peer&, std::string_view) override {}
};

// Another thread connects a TCP link, and the connection's events are in before the owner has
// heard of the opening. The owner hears everything on the transport thread, in the connection's
// order: the opening, the key exchange of an encrypted link, "connected" and the data of a server
// that speaks first, or the error of a port that refuses.
TEST_F(LinkTest, TheOwnerHearsAConnectOfAnotherThreadOnTheTransportThreadInOrder) {
    enum class Server { kPlain, kEncrypted, kGreeting, kRefusing };
    struct Window {
        const char* name;
        Server server;
        const char* inBefore;  ///< The IO thread's line, before the owner hears of the opening.
        std::vector<std::string> heard;
    };
    const Window windows[] = {
        {"up",
         Server::kPlain,
         "CConn on connected",
         {"findFailPort", "openTcpChannel", "connected"}},
        {"encrypted",
         Server::kEncrypted,
         "LinkLayerEnc::onConnected",
         {"findFailPort", "openTcpChannel", "threeShakeHands", "connected"}},
        {"greeted",
         Server::kGreeting,
         "CConn on connected",
         {"findFailPort", "openTcpChannel", "connected", "data"}},
        {"refused",
         Server::kRefusing,
         "CConn::onError",
         {"findFailPort", "openTcpChannel", "addFailPort", "linkError", "closed"}},
    };
    EchoServer plain(false);
    EchoServer encrypted;
    GreetingServer greeting;
    const u16 refusing = freePort();
    const std::thread::id transport = transportThread();
    m_owner.m_hearsData = true;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        std::unique_ptr<LinkBase> link;
        u16 port = refusing;
        if (window.server == Server::kEncrypted) {
            link = std::make_unique<TcpEncLink>(&m_owner, &m_owner, TransportThread::instance());
            port = encrypted.tcpPort();
        } else {
            link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
            port = window.server == Server::kPlain      ? plain.tcpPort()
                   : window.server == Server::kGreeting ? greeting.tcpPort()
                                                        : refusing;
        }
        m_owner.m_events.clear();
        m_owner.m_calls.clear();
        m_owner.m_threads.clear();
        greeting.m_greeted.clear();
        m_module.host().log().clear();
        Recording<bool> opening;
        Recording<bool> letGo;
        m_owner.m_during = [&](std::string_view call) {
            if (call == "openTcpChannel") {
                opening.add(true);
                std::ignore = letGo.waitForCount(1);
            }
        };
        bool started = false;
        std::thread other([&] { started = link->connect(kLoopbackIp, {port}); });
        other.join();
        EXPECT_TRUE(started);
        ASSERT_TRUE(opening.waitForCount(1));
        EXPECT_TRUE(m_module.host().waitForLog(window.inBefore));
        if (window.server == Server::kGreeting) {
            EXPECT_TRUE(greeting.m_greeted.waitForCount(1));  // and on its way
        }
        letGo.add(true);
        EXPECT_TRUE(m_owner.m_calls.waitForCount(window.heard.size()));
        m_module.flush();
        m_module.flush();
        m_owner.m_during = {};

        EXPECT_THAT(m_owner.m_calls.all(), testing::ElementsAreArray(window.heard));
        EXPECT_THAT(m_owner.m_threads.all(), testing::Each(transport));
        EXPECT_EQ(link->hasConn(), window.server != Server::kRefusing);
        m_module.onTransportThread([&link] { link.reset(); });
    }
    m_owner.m_hearsData = false;
}

// The owner closes an encrypted link from within the opening, after the connection's key exchange
// has begun: it hears nothing more of that connection.
TEST_F(LinkTest, TheOwnerHearsNoEventOfAConnectionThatItClosed) {
    EchoServer server;
    auto link = std::make_unique<TcpEncLink>(&m_owner, &m_owner, TransportThread::instance());
    m_owner.m_during = [&](std::string_view call) {
        if (call == "openTcpChannel") {
            EXPECT_TRUE(m_module.host().waitForLog("LinkLayerEnc::onConnected"));
            link->close();
        }
    };
    m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.tcpPort()}); });
    m_module.flush();
    m_module.flush();
    m_owner.m_during = {};

    EXPECT_THAT(m_owner.m_calls.all(), ElementsAre("findFailPort", "openTcpChannel"));
    EXPECT_FALSE(link->hasConn());
    m_module.onTransportThread([&link] { link.reset(); });
}

// While the transport thread tells the owner of a ping, another thread closes the link, and the
// transport thread then hands the link a key-exchange event of its connection: from within the
// ping, the one place where it can do so while the other thread's close is under way. The owner
// hears of the key exchange while the connection is still the link's, never after the close.
TEST_F(LinkTest, AKeyExchangeHeardDuringAnotherThreadsCloseComesBeforeTheClose) {
    EchoServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
    m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
    ASSERT_TRUE(link->isReady());

    Recording<bool> pinging;
    Recording<bool> closeReturned;
    Recording<bool> connectedAtExchange;
    m_owner.m_during = [&](std::string_view call) {
        if (call == "ping" && pinging.size() == 0) {
            pinging.add(true);
            // Until the close has been handed over, or has begun and waits for this ping.
            EXPECT_TRUE(eventually([&] {
                return closeReturned.size() != 0 ||
                       m_module.host().countLogLines("link close connId") != 0;
            }));
            link->onThreeShakeHands();
        } else if (call == "threeShakeHands") {
            connectedAtExchange.add(link->hasConn());
        }
    };
    m_module.host().clock().advance(3000);
    ASSERT_TRUE(pinging.waitForCount(1));
    link->close();
    closeReturned.add(true);
    m_module.flush();
    m_owner.m_during = {};

    EXPECT_FALSE(link->hasConn());
    EXPECT_THAT(connectedAtExchange.all(), ElementsAre(true))
        << "the owner heard a key exchange of a connection that was closed";
    m_module.onTransportThread([&link] { link.reset(); });
}

// While the transport thread is busy, another thread hands over a call for the link's connection,
// and then something else comes first:
// - an error of that connection, which the link meets by connecting to its next port, and then
//   the call: the login answer (`onReady`) or a new login (`meetRetryFromLogin`) of the old
//   connection;
// - a call of the transport thread: `close`, or a login answer that belongs to the connection.
// A handed-over call acts on the connection that was current when it was made, and does nothing
// when that is gone; the transport thread's call runs at once. The owner hears nothing of the
// handed-over call, neither "connected" nor a ping of a connection whose login nobody answered.
TEST_F(LinkTest, AHandedOverCallActsOnTheConnectionThatItWasMadeFor) {
    enum class First { kError, kClose, kReady };
    struct Window {
        const char* name;
        bool retries;  ///< Hands over meetRetryFromLogin(), not onReady().
        bool ready;    ///< The link is ready when the call is handed over.
        First first;
        LinkStatus status;
        std::vector<std::string> heard;  ///< From the handed-over call on.
    };
    const Window windows[] = {
        {"onReady, then an error",
         false,
         false,
         First::kError,
         LinkStatus::kConnected,
         {"connected"}},
        {"meetRetryFromLogin, then an error",
         true,
         true,
         First::kError,
         LinkStatus::kConnected,
         {"connected"}},
        {"meetRetryFromLogin, then close", true, true, First::kClose, LinkStatus::kClosed, {}},
        {"another thread's connect, then onReady",
         false,
         false,
         First::kReady,
         LinkStatus::kConnected,
         {"connected"}},
    };
    EchoServer server;
    EchoServer second;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        m_owner.m_pings.clear();
        m_module.host().log().clear();
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        m_owner.m_logsIn = window.ready;
        m_module.onTransportThread([&] {
            link->connect(kLoopbackIp, {server.udpPort(), server.udpPort()});
        });
        ASSERT_EQ(link->getLinkStatus(),
                  window.ready ? LinkStatus::kReady : LinkStatus::kConnected);
        m_owner.m_logsIn = false;
        m_owner.m_pings.clear();
        m_owner.m_calls.clear();
        // An owner that goes to a second server on being asked to log in again.
        bool toSecond = window.first == First::kClose;
        m_owner.m_during = [&](std::string_view call) {
            if (call == "connected" && std::exchange(toSecond, false)) {
                link->connect(kLoopbackIp, {second.udpPort()});
            }
        };
        const i32 made = link->getConnId();

        Recording<bool> busy;
        Recording<bool> handedOver;
        std::thread transport([&] {
            m_module.onTransportThread([&] {
                busy.add(true);
                EXPECT_TRUE(handedOver.waitForCount(1));
                if (window.first == First::kClose) {
                    link->close();
                } else if (window.first == First::kReady) {
                    link->onReady();
                }
            });
        });
        ASSERT_TRUE(busy.waitForCount(1));
        if (window.first == First::kReady) {
            EXPECT_TRUE(link->connect(kLoopbackIp, {server.udpPort()}));
        } else {
            window.retries ? link->meetRetryFromLogin() : link->onReady();
        }
        if (window.first == First::kError) {
            postError(made);
        }
        handedOver.add(true);
        transport.join();
        m_module.flush();
        m_module.flush();
        m_owner.m_during = {};

        EXPECT_EQ(link->getLinkStatus(), window.status);
        EXPECT_THAT(m_owner.m_calls.all(), testing::ElementsAreArray(window.heard));
        if (window.first == First::kReady) {
            // The answer made its own connection ready; the connect then made a new one.
            EXPECT_THAT(m_owner.m_pings.all(), ElementsAre(LinkStatus::kReady));
        } else {
            EXPECT_THAT(m_owner.m_pings.all(), testing::IsEmpty());
            EXPECT_EQ(m_module.host().countLogLines(
                          formatText("%s for connId %u does nothing",
                                     window.retries ? "meetRetryFromLogin" : "onReady", made)),
                      1U);
        }
        m_module.onTransportThread([&link] { link.reset(); });
    }
    m_owner.m_logsIn = true;
}

// While the transport thread is busy, another thread connects the link again and then keeps the
// current port: the keep acts on the new connection, which its own connect leaves, so that an
// error of that connection has the link try the port again rather than close.
TEST_F(LinkTest, ACallOfAnotherThreadActsOnTheConnectionThatItsEarlierCallsLeave) {
    EchoServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
    m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
    ASSERT_TRUE(link->isReady());
    const i32 first = link->getConnId();
    m_module.host().log().clear();
    m_owner.m_events.clear();

    Recording<bool> busy;
    Recording<bool> handedOver;
    std::thread transport([&] {
        m_module.onTransportThread([&] {
            busy.add(true);
            EXPECT_TRUE(handedOver.waitForCount(1));
        });
    });
    ASSERT_TRUE(busy.waitForCount(1));
    EXPECT_TRUE(link->connect(kLoopbackIp, {server.udpPort()}));
    link->keepCurrentPort();
    handedOver.add(true);
    transport.join();
    m_module.flush();
    m_module.flush();
    const i32 second = link->getConnId();
    ASSERT_NE(second, first);
    ASSERT_TRUE(link->isReady());
    EXPECT_EQ(m_module.host().countLogLines("keepCurrentPort for connId"), 0U);

    postError(second);
    ASSERT_TRUE(m_owner.m_events.waitForCount(2));
    m_module.flush();
    EXPECT_THAT(m_owner.m_events.all(), ElementsAre("connected", "connected"))
        << "the port was not kept";
    EXPECT_TRUE(link->isReady());
    m_module.onTransportThread([&link] { link.reset(); });
}

// On the transport thread outside any call of the link, from a request or from the data handler,
// the owner's code answers the login (`onReady`) or asks for a login again (`meetRetryFromLogin`),
// and goes on with the link. The status changes at once; the owner hears the ping or "connected"
// only once that code has returned, and may destroy the link there.
TEST_F(LinkTest, WhatOnReadyOrARetryOutsideACallTellsComesAfterItsCaller) {
    struct Window {
        const char* name;
        bool retries;
        bool inData;
    };
    const Window windows[] = {
        {"onReady in a request", false, false},
        {"meetRetryFromLogin in a request", true, false},
        {"onReady in the data handler", false, true},
        {"meetRetryFromLogin in the data handler", true, true},
    };
    EchoServer server;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        m_owner.m_logsIn = window.retries;
        m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
        ASSERT_EQ(link->isReady(), window.retries);
        m_owner.m_logsIn = false;
        m_module.flush();

        const char* const told = window.retries ? "connected" : "ping";
        const LinkStatus status = window.retries ? LinkStatus::kConnected : LinkStatus::kReady;
        bool returned = false;
        Recording<std::string> order;
        Recording<bool> destroyed;
        const auto callAndGoOn = [&] {
            window.retries ? link->meetRetryFromLogin() : link->onReady();
            returned = true;
            order.add(formatText("returned, status %u", static_cast<u32>(link->getLinkStatus())));
            link->keepCurrentPort();
        };
        m_owner.m_calls.clear();
        m_owner.m_during = [&](std::string_view call) {
            if (call == "data" && !returned) {
                callAndGoOn();
            } else if (call == told && link) {
                order.add(returned ? "told after" : "told inside");
                if (returned) {
                    link.reset();
                    destroyed.add(true);
                }
            }
        };
        if (window.inData) {
            m_owner.m_hearsData = true;
            m_module.onTransportThread(
                [&] { link->send(PText::kUri, textMessage("login answer"), true); });
        } else {
            m_module.onTransportThread(callAndGoOn);
        }
        EXPECT_TRUE(destroyed.waitForCount(1));
        m_module.flush();
        m_owner.m_during = {};
        m_owner.m_hearsData = false;
        EXPECT_THAT(
            order.all(),
            ElementsAre(formatText("returned, status %u", static_cast<u32>(status)), "told after"));
        if (link) {
            m_module.onTransportThread([&link] { link.reset(); });
        }
    }
    m_owner.m_logsIn = true;
}

// On the transport thread outside any call of the link, the owner's code answers the login and
// then, before it returns, destroys the link, closes it, or connects it again and answers the new
// login. The ping that the first answer would tell comes after that code, and so reaches no
// destroyed link and is not told for the connection that followed: the owner hears the new
// connection's ping alone.
TEST_F(LinkTest, WhatOnReadyOutsideACallTellsIsDroppedWhenItsCallerEndsTheConnection) {
    struct Window {
        const char* name;
        std::function<void(std::unique_ptr<UdpLink>&, u16 port)> then;
        std::size_t pings;
    };
    const Window windows[] = {
        {"destroyed", [](std::unique_ptr<UdpLink>& link, u16) { link.reset(); }, 0},
        {"closed", [](std::unique_ptr<UdpLink>& link, u16) { link->close(); }, 0},
        {"connected again and ready",
         [](std::unique_ptr<UdpLink>& link, u16 port) {
             link->connect(kLoopbackIp, {port});
             link->onReady();
         },
         1},
    };
    EchoServer server;
    m_owner.m_logsIn = false;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
        m_module.flush();
        ASSERT_TRUE(link->hasConn());
        m_owner.m_pings.clear();
        m_module.onTransportThread([&] {
            link->onReady();
            window.then(link, server.udpPort());
        });
        m_module.flush();
        EXPECT_EQ(m_owner.m_pings.size(), window.pings);
        m_module.onTransportThread([&link] { link.reset(); });
    }
    m_owner.m_logsIn = true;
}

// Inside a ping the owner keeps the current port and asks for a login again, while a connect of
// another thread waits to run. The owner hears one call at a time: the ping ends, its calls run,
// and the other thread's connect, with its "connected", comes after them, never inside the ping.
TEST_F(LinkTest, TheOwnerHearsACallOfAnotherThreadOnlyAfterItsOwnCallHasReturned) {
    EchoServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
    m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
    ASSERT_TRUE(link->isReady());
    m_owner.m_logsIn = false;
    m_owner.m_calls.clear();

    Recording<bool> pinging;
    Recording<bool> handedOver;
    Recording<std::string> order;
    bool inPing = false;
    m_owner.m_during = [&](std::string_view call) {
        if (call == "ping" && pinging.size() == 0) {
            inPing = true;
            pinging.add(true);
            EXPECT_TRUE(handedOver.waitForCount(1));
            link->keepCurrentPort();
            link->meetRetryFromLogin();
            order.add(formatText("ping returns, ready %d", link->isReady()));
            inPing = false;
        } else if (call == "connected") {
            order.add(formatText("connected%s, connId %d", inPing ? " inside the ping" : "",
                                 link->getConnId()));
        }
    };
    const i32 first = link->getConnId();
    m_module.host().clock().advance(3000);
    ASSERT_TRUE(pinging.waitForCount(1));
    EXPECT_TRUE(link->connect(kLoopbackIp, {server.udpPort()}));
    handedOver.add(true);
    EXPECT_TRUE(order.waitForCount(3));
    m_module.flush();
    m_owner.m_during = {};

    const i32 second = link->getConnId();
    EXPECT_NE(second, first);
    EXPECT_THAT(order.all(),
                ElementsAre("ping returns, ready 1", formatText("connected, connId %d", first),
                            formatText("connected, connId %d", second)));
    m_owner.m_logsIn = true;
    m_module.onTransportThread([&link] { link.reset(); });
}

/// Takes every free descriptor while it lives, so that no socket can be made.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit low = m_limit;
        low.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, highest + 64);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int taken = 0; (taken = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            m_taken.push_back(taken);
        }
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
    ~NoFreeDescriptors() {
        for (const int taken : m_taken) {
            ::close(taken);
        }
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }

private:
    rlimit m_limit{};
    std::vector<int> m_taken;
};

// A connect of another thread that cannot start reports "closed" as a stream that ended in order,
// although the connection before it was cut.
TEST_F(LinkTest, AConnectThatCannotStartIsNotCalledCut) {
    EchoServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
    m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
    Recording<bool> cut;
    m_owner.m_during = [&](std::string_view call) {
        if (call == "closed") {
            cut.add(link->wasLastCut());
        }
    };
    const i32 first = link->getConnId();
    postError(first, /*isCut=*/true);
    ASSERT_TRUE(cut.waitForCount(1));
    // The IO thread closes the cut connection's socket a little later. Until it has, its number
    // is not free, and a connect made once every other number is taken would get it.
    const auto gone = m_module.host().log().waitFor([first](const std::string& line) {
        return line.find(formatText("~CConn delete conn, connId:%d socket", first)) !=
               std::string::npos;
    });
    ASSERT_TRUE(gone.has_value());
    const int socket = std::stoi(gone->substr(gone->rfind(' ') + 1));
    ASSERT_TRUE(eventually([socket] { return fcntl(socket, F_GETFD) == -1; }));
    {
        const NoFreeDescriptors full;
        EXPECT_TRUE(link->connect(kLoopbackIp, {server.udpPort()}));
        ASSERT_TRUE(cut.waitForCount(2));
    }
    m_module.flush();
    m_owner.m_during = {};

    EXPECT_THAT(cut.all(), ElementsAre(true, false));
    m_module.onTransportThread([&link] { link.reset(); });
}

// While the transport thread tells the owner of a ping, another thread closes the link and
// connects it again, without waiting for the ping. The owner hears pings only while the link is
// ready, and the new connection keeps its login timer: unanswered, it times out and the owner
// hears "closed".
TEST_F(LinkTest, ACloseAndConnectDuringAPingKeepTheNewConnectionsLoginTimer) {
    EchoServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
    m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
    ASSERT_TRUE(link->isReady());

    Recording<bool> pinging;
    Recording<bool> letGo;
    m_owner.m_during = [&](std::string_view call) {
        if (call == "ping") {
            pinging.add(true);
            std::ignore = letGo.waitForCount(1);
        }
    };
    m_owner.m_logsIn = false;
    m_module.host().clock().advance(3000);
    ASSERT_TRUE(pinging.waitForCount(1));
    link->close();
    EXPECT_TRUE(link->connect(kLoopbackIp, {server.udpPort()}));
    letGo.add(true);
    m_module.flush();
    m_owner.m_during = {};
    EXPECT_TRUE(link->isConnected());

    m_module.advance(3000);
    EXPECT_FALSE(link->hasConn()) << "the login timer of the new connection was lost";
    EXPECT_THAT(m_owner.m_events.all(), ElementsAre("connected", "connected", "closed"));
    EXPECT_THAT(m_owner.m_pings.all(), ElementsAre(LinkStatus::kReady, LinkStatus::kReady));
    m_module.onTransportThread([&link] { link.reset(); });
}

// An owner call throws on the transport thread, which logs it and goes on: a ping, or the
// "connected" of a connect made on another thread. The link still works: the owner hears
// "connected" again after a login is asked for again, or after another connect, and another
// thread may destroy the link. What the owner called on the link within the call that threw runs
// all the same, before anything else: a close, or a retry whose "connected" throws in turn.
TEST_F(LinkTest, AnOwnerCallThatThrowsLeavesTheLinkWorking) {
    enum class First { kNothing, kClose, kRetry };
    struct Window {
        const char* name;
        std::vector<std::string> throwsIn;
        First callsFirst;
    };
    const Window windows[] = {
        {"a ping", {"ping"}, First::kNothing},
        {"connected", {"connected"}, First::kNothing},
        {"a ping that closed the link", {"ping"}, First::kClose},
        {"a ping, and the connected of the retry that it asked for",
         {"ping", "connected"},
         First::kRetry},
    };
    EchoServer server;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        m_module.host().log().clear();
        auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
        m_module.onTransportThread([&] { link->connect(kLoopbackIp, {server.udpPort()}); });
        ASSERT_TRUE(link->isReady());
        // The socket's own report of the connection comes later; let it pass first.
        ASSERT_TRUE(m_module.host().waitForLog("CConn on connected"));
        m_module.flush();
        m_module.flush();

        Recording<bool> thrown;
        m_owner.m_during = [&](std::string_view call) {
            const std::size_t done = thrown.size();
            if (done == window.throwsIn.size() || call != window.throwsIn[done]) {
                return;
            }
            if (done == 0 && window.callsFirst == First::kClose) {
                link->close();
            } else if (done == 0 && window.callsFirst == First::kRetry) {
                link->meetRetryFromLogin();
            }
            thrown.add(true);
            throw std::runtime_error("the owner's bug");
        };
        const bool inPing = window.throwsIn.front() == "ping";
        if (inPing) {
            m_module.advance(3000);
        } else {
            link->connect(kLoopbackIp, {server.udpPort()});
        }
        ASSERT_TRUE(thrown.waitForCount(window.throwsIn.size()));
        EXPECT_TRUE(m_module.host().waitForLog("!!!bug exception in vx transport thread"));
        EXPECT_EQ(m_module.host().countLogLines("!!!bug exception"), window.throwsIn.size())
            << "each is logged";
        if (inPing && window.callsFirst == First::kNothing) {
            link->meetRetryFromLogin();
        } else {
            link->connect(kLoopbackIp, {server.udpPort()});
        }
        EXPECT_TRUE(m_owner.m_events.waitForCount(2)) << "the owner heard nothing more";
        m_module.flush();
        EXPECT_TRUE(link->isReady());
        m_owner.m_during = {};

        auto destroyed = std::make_shared<Recording<bool>>();
        std::thread([link = std::move(link), destroyed]() mutable {
            link.reset();
            destroyed->add(true);
        }).detach();
        EXPECT_TRUE(destroyed->waitForCount(1)) << "the destruction waits for ever";
    }
}

/// What the IO thread posts when a datagram comes to the link from its server.
void postDatagram(const LinkBase& link, std::string_view bytes) {
    PoolPtr<NetMsgInfo> packet = ObjectPool<NetMsgInfo>::acquire();
    packet->m_connId = link.getConnId();
    packet->m_type = NetMsgType::kPacket;
    packet->m_buffer = netAllocBuffer({reinterpret_cast<const u8*>(bytes.data()), bytes.size()});
    packet->m_buffer->m_peer = SockAddr(link.getIp(), link.getPort());
    TransportThread::instance()->postNetPacket(std::move(packet));
}

// The owner throws on a packet of one link while the transport thread delivers a batch of events
// of two. The exception is logged once, and the rest of the batch reaches its links: the next
// packet of the same link, and the error of the other, which is closed and not left ready on a
// failed connection.
TEST_F(LinkTest, AnOwnerThatThrowsOnAnEventLosesNoOtherEventOfTheBatch) {
    SinkServer server;
    LinkBase& first = connect<UdpLink>({server.udpPort()});
    LinkBase& second = connect<UdpLink>({server.udpPort()});
    ASSERT_TRUE(m_owner.m_events.waitForCount(2));
    ASSERT_TRUE(second.isReady());
    ASSERT_TRUE(m_module.host().waitForLog("CConn on connected"));
    m_module.flush();
    m_module.flush();
    m_module.host().log().clear();
    m_owner.m_hearsData = true;
    int packets = 0;
    m_owner.m_during = [&packets](std::string_view call) {
        if (call == "data" && packets++ == 0) {
            throw std::runtime_error("the owner's bug");
        }
    };

    Recording<bool> held;
    Recording<bool> letGo;
    std::thread transport([&] {
        m_module.onTransportThread([&] {
            held.add(true);
            EXPECT_TRUE(letGo.waitForCount(1));
        });
    });
    ASSERT_TRUE(held.waitForCount(1));
    postDatagram(first, "one");
    postError(second.getConnId());
    postDatagram(first, "two");
    letGo.add(true);
    transport.join();

    EXPECT_TRUE(m_owner.m_blocks.waitForCount(1));
    EXPECT_TRUE(waitUntilClosed()) << "the other link's error was lost";
    m_module.flush();
    m_owner.m_during = {};
    m_owner.m_hearsData = false;
    EXPECT_THAT(m_owner.m_blocks.all(), ElementsAre("two"));
    EXPECT_EQ(packets, 2);
    EXPECT_FALSE(second.hasConn());
    EXPECT_TRUE(first.isReady());
    EXPECT_EQ(m_module.host().countLogLines("!!!bug exception"), 1U);
    EXPECT_EQ(
        m_module.host().countLogLines("!!!bug exception in vx transport thread: the owner's bug"),
        1U);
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
// connects it; the reconnect's bind fails, and it tries another port, before the other thread's
// connect binds one more. The link reports the port that its connection is bound to.
TEST_F(LinkTest, ABoundLinkReportsThePortThatItsConnectionIsBoundTo) {
    SenderServer server;
    auto link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance(),
                                          /*bindLocal=*/true);
    m_module.onTransportThread([&] {
        link->connect(kLoopbackIp, {server.udpPort(), server.udpPort()});
    });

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

// An owner destroys its link from within each call that the link makes to it, on each way to
// that call. The link touches nothing of itself afterwards (the asan build would show it), and the
// owner hears nothing more.
TEST_F(LinkTest, AnOwnerMayDestroyItsLinkFromWithinAnyCallOfIt) {
    enum class Kind { kTcp, kEncrypted, kUdp };
    enum class Cue { kConnectHere, kConnectThere, kError, kPingTimer, kRetryThere, kData };
    struct Window {
        const char* name;
        Kind kind;
        Cue cue;
        std::size_t ports;
        const char* call;  ///< Where the owner destroys the link.
        std::vector<std::string> heard;
    };
    const Window windows[] = {
        {"udp, connected", Kind::kUdp, Cue::kConnectHere, 1, "connected", {"connected"}},
        {"udp, connected by another thread",
         Kind::kUdp,
         Cue::kConnectThere,
         1,
         "connected",
         {"connected"}},
        {"udp, connected again after an error",
         Kind::kUdp,
         Cue::kError,
         2,
         "connected",
         {"connected"}},
        {"udp, connected again to log in again",
         Kind::kUdp,
         Cue::kRetryThere,
         1,
         "connected",
         {"connected"}},
        {"udp, closed", Kind::kUdp, Cue::kError, 1, "closed", {"closed"}},
        {"udp, ping on becoming ready", Kind::kUdp, Cue::kConnectHere, 1, "ping", {"connected"}},
        {"udp, ping of the timer", Kind::kUdp, Cue::kPingTimer, 1, "ping", {}},
        {"tcp, findFailPort", Kind::kTcp, Cue::kConnectHere, 1, "findFailPort", {"findFailPort"}},
        {"tcp, findFailPort after an error",
         Kind::kTcp,
         Cue::kError,
         2,
         "findFailPort",
         {"addFailPort", "linkError", "findFailPort"}},
        {"tcp, openTcpChannel",
         Kind::kTcp,
         Cue::kConnectThere,
         1,
         "openTcpChannel",
         {"findFailPort", "openTcpChannel"}},
        {"tcp, connected",
         Kind::kTcp,
         Cue::kConnectHere,
         1,
         "connected",
         {"findFailPort", "openTcpChannel", "connected"}},
        {"tcp, addFailPort", Kind::kTcp, Cue::kError, 2, "addFailPort", {"addFailPort"}},
        {"tcp, linkError", Kind::kTcp, Cue::kError, 2, "linkError", {"addFailPort", "linkError"}},
        {"tcp, closed",
         Kind::kTcp,
         Cue::kError,
         1,
         "closed",
         {"addFailPort", "linkError", "closed"}},
        {"encrypted, threeShakeHands",
         Kind::kEncrypted,
         Cue::kConnectHere,
         1,
         "threeShakeHands",
         {"findFailPort", "openTcpChannel", "threeShakeHands"}},
        {"tcp, data", Kind::kTcp, Cue::kData, 1, "data", {"data"}},
        {"udp, data", Kind::kUdp, Cue::kData, 1, "data", {"data"}},
    };
    EchoServer plain(false);
    EchoServer encrypted;
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        m_owner.m_events.clear();
        std::unique_ptr<LinkBase> link;
        u16 port = plain.tcpPort();
        if (window.kind == Kind::kTcp) {
            link = std::make_unique<TcpLink>(&m_owner, &m_owner, TransportThread::instance());
        } else if (window.kind == Kind::kEncrypted) {
            link = std::make_unique<TcpEncLink>(&m_owner, &m_owner, TransportThread::instance());
            port = encrypted.tcpPort();
        } else {
            link = std::make_unique<UdpLink>(&m_owner, &m_owner, TransportThread::instance());
            port = plain.udpPort();
        }
        const std::vector<u16> ports(window.ports, port);
        const std::string call = window.call;
        const bool setUpFirst = window.cue == Cue::kError || window.cue == Cue::kPingTimer ||
                                window.cue == Cue::kRetryThere || window.cue == Cue::kData;
        m_owner.m_logsIn = call == "ping" || call == "data" || window.cue == Cue::kRetryThere;
        Recording<bool> destroyed;
        const auto arm = [&] {
            m_owner.m_calls.clear();
            m_owner.m_during = [&](std::string_view heard) {
                if (heard == call && link) {
                    link.reset();
                    destroyed.add(true);
                }
            };
        };
        if (setUpFirst) {
            m_module.onTransportThread([&] { link->connect(kLoopbackIp, ports); });
            ASSERT_TRUE(m_owner.m_events.waitForCount(1));
            m_module.flush();
            m_owner.m_logsIn = false;
        }
        arm();
        if (window.cue == Cue::kConnectHere) {
            m_module.onTransportThread([&] { link->connect(kLoopbackIp, ports); });
        } else if (window.cue == Cue::kConnectThere) {
            EXPECT_TRUE(link->connect(kLoopbackIp, ports));
        } else if (window.cue == Cue::kError) {
            postError(m_module.onTransportThread([&] { return link->getConnId(); }));
        } else if (window.cue == Cue::kPingTimer) {
            m_module.host().clock().advance(3000);
        } else if (window.cue == Cue::kData) {
            m_owner.m_hearsData = true;
            // On the transport thread, so that the send has returned when the echo comes.
            m_module.onTransportThread([&] { link->send(PText::kUri, textMessage("echo")); });
        } else {
            link->meetRetryFromLogin();
        }
        ASSERT_TRUE(destroyed.waitForCount(1));
        m_module.flush();
        m_module.flush();
        m_owner.m_during = {};
        m_owner.m_hearsData = false;
        EXPECT_EQ(link, nullptr);
        EXPECT_THAT(m_owner.m_calls.all(), testing::ElementsAreArray(window.heard));
    }
    m_owner.m_logsIn = true;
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
