/*
 * Runs the port mapper against a scripted router on loopback and checks what that router was asked
 * to do. Gateway answers the SSDP search over UDP, serves its description over HTTP and records
 * the other requests, on a thread of its own, while the test body drives Upnp and waits for log
 * lines or recorded commands. Gateway is made before Upnp and so outlives it, which lets it record
 * the deletion that is sent when Upnp is destroyed.
 */
#include "net/upnp/upnp.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "foundation/system/address_utils.h"
#include "net/upnp/upnp_messages.h"
#include "platform/host_address.h"
#include "platform/poller.h"
#include "standin/sockets.h"
#include "support/child_process.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using platform::SocketKind;
using testing::AllOf;
using testing::HasSubstr;

// Linux serves the whole 127 block on loopback, so sockets can be bound to both addresses without
// adding either to an interface.
constexpr u32 kGatewayIp = makeIpv4(127, 0, 0, 9);
constexpr u32 kStrangerIp = makeIpv4(127, 0, 0, 8);
constexpr u32 kLocalIp = makeIpv4(192, 168, 1, 20);
constexpr u16 kSsdpPort = 1900;
constexpr u16 kHttpPort = 5000;

// The defaults describe a router that behaves well; each test changes just the field it is about.
struct GatewayOptions {
    u32 m_answersFrom = kGatewayIp;
    std::string m_location = "http://127.0.0.9:5000/desc.xml";
    std::string m_controlUrl = "/ctl";
    /// The first mapping of a free port is made, but its answer never comes.
    bool m_losesFirstAnswer = false;
};

/// A router that offers WANIPConnection and has the external port 7000 taken. Its HTTP side listens
/// on every address, so that it also sees requests that were led astray.
class Gateway {
public:
    explicit Gateway(GatewayOptions options = {}) : m_options(std::move(options)) {}

    standin::Recording<std::string> m_commands;

private:
    void run(const std::stop_token& stop) {
        // The wait below has no timeout. Without this wake a stop request would leave the thread
        // asleep, and joining it in the destructor would hang.
        const std::stop_callback wake(stop, [this] { m_poller.wake(); });
        while (!stop.stop_requested()) {
            std::array entries{platform::PollEntry{.fd = m_ssdp.fd(), .wantRead = true},
                               platform::PollEntry{.fd = m_http.fd(), .wantRead = true}};
            m_poller.wait(entries, -1);
            // Which socket woke the poller is not looked at: both are tried in every round, which
            // relies on neither call blocking when nothing has come.
            answerSearch();
            platform::Endpoint peer;
            if (const auto connection = m_http.accept(peer)) {
                answerHttp(*connection);
            }
        }
    }

    void answerSearch() {
        std::string request(kMaxBytes, '\0');
        platform::Endpoint peer;
        m_ssdp.recvFrom(request.data(), request.size(), peer);
        if (request.find(kService) != std::string::npos) {
            const std::string answer = "HTTP/1.1 200 OK\r\nST: " + kService +
                                       "\r\nLocation: " + m_options.m_location + "\r\n\r\n";
            m_sender.sendTo(answer.data(), answer.size(), peer);
        }
    }

    void answerHttp(const platform::Socket& connection) {
        std::array entries{platform::PollEntry{.fd = connection.fd(), .wantRead = true}};
        m_poller.wait(entries, -1);
        std::string request(kMaxBytes, '\0');
        // A failed read gives a negative count, which resize would take for a huge size, so it is
        // raised to zero. One read is taken to hold the whole request.
        request.resize(std::max(connection.recv(request.data(), request.size()).bytes, 0));

        std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
        // Another service is listed first, so a client that took the first controlURL it met would
        // post to /other and not to the one that belongs to kService.
        if (request.starts_with("GET /desc.xml HTTP/1.1\r\n")) {
            answer +=
                "<service><serviceType>other</serviceType><controlURL>/other</controlURL>"
                "</service><service><serviceType>" +
                kService + "</serviceType><controlURL>" + m_options.m_controlUrl +
                "</controlURL></service>";
        } else {
            m_commands.add(request);
        }
        // The closing bracket makes the match exact, so that 70001 is not refused. The conflict is
        // tested before the lost answer, so a refused port does not use up the one loss.
        if (request.find("<NewExternalPort>7000<") != std::string::npos) {
            answer = "HTTP/1.1 500 Conflict\r\n\r\n";
        } else if (m_options.m_losesFirstAnswer && request.find("#AddPortMapping") != npos &&
                   !std::exchange(m_hasLostAnswer, true)) {
            return;
        }
        connection.send(answer.data(), answer.size());
    }

    static constexpr std::size_t kMaxBytes = 4096;
    static constexpr auto npos = std::string::npos;
    const std::string kService{upnp::kServiceTypes[1]};

    const GatewayOptions m_options;
    bool m_hasLostAnswer = false;
    const platform::Socket m_ssdp =
        standin::openServerSocket(SocketKind::kDatagram, {kGatewayIp, kSsdpPort});
    // Answers leave from a socket of their own, so that their source address can differ from the
    // one that was searched. Port 0 lets the system pick a free port.
    const platform::Socket m_sender =
        standin::openServerSocket(SocketKind::kDatagram, {m_options.m_answersFrom, 0});
    const platform::Socket m_http = standin::openServerSocket(SocketKind::kStream, {0, kHttpPort});
    platform::Poller m_poller;
    // Must stay the last member: the thread starts once the sockets and the poller exist, and is
    // stopped and joined before they are destroyed.
    std::jthread m_thread{[this](const std::stop_token& stop) { run(stop); }};
};

class UpnpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::interfaceIpv4Addresses().empty()) << "run it under scripts/isolated";
        // Makes the address where Gateway listens for searches the default gateway of the isolated
        // network.
        ChildProcess route({"ip", "route", "add", "default", "via", "127.0.0.9", "dev", "lo"});
        ASSERT_EQ(route.wait(), 0);
    }

    RunningModule m_module;
};

TEST_F(UpnpTest, MapsAnotherPortWhenItsOwnIsTakenAndUnmapsIt) {
    Gateway gateway;
    {
        Upnp upnp(1);
        upnp.startPortMapping(kLocalIp, 6500, 7000);
        ASSERT_TRUE(m_module.host().waitForLog("ret success"));
    }
    const auto deletion = gateway.m_commands.waitFor(
        [](const std::string& command) { return command.find("#Delete") != std::string::npos; });
    ASSERT_TRUE(deletion);

    const std::vector<std::string> commands = gateway.m_commands.all();
    EXPECT_THAT(commands.front(),
                AllOf(HasSubstr("POST /ctl HTTP/1.1\r\nHOST: 127.0.0.9:5000\r\n"),
                      HasSubstr("WANIPConnection:1#AddPortMapping\"\r\n"),
                      HasSubstr("<NewExternalPort>7000</NewExternalPort><NewProtocol>UDP"
                                "</NewProtocol><NewInternalPort>6500</NewInternalPort>"
                                "<NewInternalClient>192.168.1.20</NewInternalClient>")));
    // Parsing stops at the bracket after the digits, so a command with 7000 in the tag gives 7000.
    const auto externalPort = [](const std::string& command) {
        constexpr std::string_view kTag = "<NewExternalPort>";
        return std::stoi(command.substr(command.find(kTag) + kTag.size()));
    };
    EXPECT_NE(externalPort(*deletion), 7000);
    // The deletion comes last, so the entry before it is the mapping that was accepted.
    EXPECT_EQ(externalPort(*deletion), externalPort(commands.at(commands.size() - 2)));
}

// A mapping whose answer is lost may still have been made: the port is asked for again, so that
// the gateway holds no mapping that the host does not know of, and the one it holds is unmapped.
TEST_F(UpnpTest, AsksForTheSamePortAgainWhenTheAnswerIsLost) {
    Gateway gateway({.m_losesFirstAnswer = true});
    {
        Upnp upnp(1);
        upnp.startPortMapping(kLocalIp, 6500, 7000);
        ASSERT_TRUE(m_module.host().waitForLog("ret success"));
    }
    ASSERT_TRUE(gateway.m_commands.waitFor(
        [](const std::string& command) { return command.find("#Delete") != std::string::npos; }));

    std::vector<int> ports;
    for (const std::string& command : gateway.m_commands.all()) {
        constexpr std::string_view kTag = "<NewExternalPort>";
        ports.push_back(std::stoi(command.substr(command.find(kTag) + kTag.size())));
    }
    ASSERT_EQ(ports.size(), 4U) << "a conflict, a lost answer, its port again, and the deletion";
    EXPECT_EQ(ports[0], 7000);
    EXPECT_NE(ports[1], 7000);
    EXPECT_EQ(ports[2], ports[1]);
    EXPECT_EQ(ports[3], ports[1]);
}

TEST_F(UpnpTest, IsLedNowhereButToTheGateway) {
    // In turn: an answer from another address, a description elsewhere, an absolute control URL
    // elsewhere, and a control URL whose line break would add a header to the request.
    const GatewayOptions hostile[] = {
        {.m_answersFrom = kStrangerIp},
        {.m_location = "http://127.0.0.8:5000/desc.xml"},
        {.m_controlUrl = "http://127.0.0.8:5000/ctl"},
        {.m_controlUrl = "/ctl HTTP/1.1\r\nX-Forged: 1"},
    };
    for (const GatewayOptions& options : hostile) {
        Gateway gateway(options);
        // Without this the refusal logged for the previous case would satisfy the wait below at
        // once.
        m_module.host().log().clear();
        Upnp upnp(1);
        // 6500 is not the taken port, so the failure cannot come from a conflict.
        upnp.startPortMapping(kLocalIp, 6500, 6500);
        ASSERT_TRUE(m_module.host().waitForLog("router not support upnp mapping"));
        // Fetching the description is not recorded, so zero means that no command was sent.
        EXPECT_EQ(gateway.m_commands.size(), 0U);
    }
}

}  // namespace
}  // namespace VXMediaTrans
