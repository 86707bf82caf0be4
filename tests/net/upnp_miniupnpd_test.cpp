#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <unistd.h>

#include "foundation/system/address_utils.h"
#include "net/upnp/upnp.h"
#include "net/upnp/upnp_messages.h"
#include "platform/host_address.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/running_module.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr u32 kGatewayIp = makeIpv4(10, 0, 0, 1);
constexpr u32 kOwnIp = makeIpv4(10, 0, 0, 2);
constexpr u16 kHttpPort = 5000;
const std::string kService{upnp::kServiceTypes[1]};

// The gateway's side lives in a network namespace of its own, so that requests really cross the
// link; miniupnpd serves only its LAN interface. It writes its rules into chains that must exist,
// and its pid into a file of its own: at the shared default it refuses to start while any other
// miniupnpd on the machine runs.
constexpr const char* kGatewayScript = R"(set -e
ip link set lo up
ip link add lan0 type veth peer name lan1 netns "$1"
ip addr add 10.0.0.1/24 dev lan0
ip link set lan0 up
ip link add wan0 type veth peer name wan1
ip link set wan1 up
ip link set wan0 up
printf 'add table inet filter\nadd chain inet filter %s\n' miniupnpd prerouting_miniupnpd \
    postrouting_miniupnpd | nft -f -
exec miniupnpd -d -f "$2" -P "$3"
)";

// The external address is made up; nothing leaves the namespaces.
constexpr const char* kGatewayConfiguration =
    "ext_ifname=wan0\n"
    "ext_ip=11.22.33.44\n"
    "listening_ip=lan0\n"
    "http_port=5000\n"
    "enable_upnp=yes\n"
    "enable_natpmp=no\n"
    "secure_mode=no\n"
    "force_igd_desc_v1=yes\n"
    "allow 1024-65535 0.0.0.0/0 1024-65535\n"
    "deny 0-65535 0.0.0.0/0 0-65535\n";

void runOrFail(const std::vector<std::string>& command) {
    ChildProcess process(command);
    ASSERT_EQ(process.wait(), 0) << command.front() << " " << command.at(1) << " failed";
}

/// Debian's miniupnpd as the default gateway of this namespace.
class UpnpGatewayTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/sbin/miniupnpd", "/usr/sbin/nft"}) {
            ASSERT_TRUE(std::filesystem::exists(program))
                << program << " is missing: run scripts/install-packages";
        }
        ASSERT_TRUE(platform::interfaceIpv4Addresses().empty()) << "run it under scripts/isolated";
        std::ofstream(m_dir.file("miniupnpd.conf")) << kGatewayConfiguration;
        m_gateway.emplace(
            std::vector<std::string>{"unshare", "--net", "sh", "-c", kGatewayScript, "sh",
                                     std::to_string(::getpid()), m_dir.file("miniupnpd.conf"),
                                     m_dir.file("miniupnpd.pid")},
            m_dir.file("miniupnpd.log"));
        ASSERT_TRUE(eventually([this] { return gatewayLog().find("HTTP listening") != npos; }))
            << "miniupnpd did not start:\n"
            << gatewayLog();
        runOrFail({"ip", "addr", "add", "10.0.0.2/24", "dev", "lan1"});
        runOrFail({"ip", "link", "set", "lan1", "up"});
        runOrFail({"ip", "route", "add", "default", "via", "10.0.0.1", "dev", "lan1"});
    }

    std::string gatewayLog() const {
        std::ifstream log(m_dir.file("miniupnpd.log"));
        return {std::istreambuf_iterator<char>(log), {}};
    }

    /// The whole answer to one SOAP action, asked as any client on the LAN would.
    static std::string soap(const std::string& action, const std::string& arguments) {
        const upnp::Url control{.m_host = "10.0.0.1",
                                .m_port = kHttpPort,
                                .m_hostPort = "10.0.0.1:5000",
                                .m_path = "/ctl/IPConn"};
        const std::string request = upnp::soapRequest(control, kService, action, arguments);
        platform::Socket socket;
        if (socket.open(platform::SocketKind::kStream) || socket.connect({kGatewayIp, kHttpPort}) ||
            socket.send(request.data(), request.size()).bytes < 0) {
            return {};
        }
        std::string response;
        std::array<char, 4096> buffer;
        for (int got; (got = socket.recv(buffer.data(), buffer.size()).bytes) > 0;) {
            response.append(buffer.data(), static_cast<std::size_t>(got));
        }
        return response;
    }

    static std::string tagValue(const std::string& text, const std::string& tag) {
        const std::size_t start = text.find("<" + tag + ">");
        const std::size_t end = text.find("</" + tag + ">");
        return start == npos || end == npos
                   ? "?"
                   : text.substr(start + tag.size() + 2, end - start - tag.size() - 2);
    }

    /// Each mapping that the gateway holds, as "UDP 7000 -> 10.0.0.3:6500".
    static std::vector<std::string> mappings() {
        std::vector<std::string> entries;
        for (u32 index = 0;; ++index) {
            const std::string answer =
                soap("GetGenericPortMappingEntry",
                     "<NewPortMappingIndex>" + std::to_string(index) + "</NewPortMappingIndex>");
            if (!upnp::parseHttpStatus(answer)) {
                return entries;
            }
            entries.push_back(tagValue(answer, "NewProtocol") + " " +
                              tagValue(answer, "NewExternalPort") + " -> " +
                              tagValue(answer, "NewInternalClient") + ":" +
                              tagValue(answer, "NewInternalPort"));
        }
    }

    static constexpr auto npos = std::string::npos;

    RunningModule m_module;
    TempDir m_dir;
    std::optional<ChildProcess> m_gateway;
};

TEST_F(UpnpGatewayTest, MapsAnotherPortWhenItsOwnIsTakenAndUnmapsIt) {
    // Another host on the LAN holds the wanted external port.
    ASSERT_TRUE(upnp::parseHttpStatus(
        soap("AddPortMapping", upnp::addPortMappingArguments(makeIpv4(10, 0, 0, 3), 6500, 7000))))
        << gatewayLog();
    ASSERT_THAT(mappings(), ElementsAre("UDP 7000 -> 10.0.0.3:6500"));

    std::vector<std::string> whileMapped;
    {
        Upnp upnp(1);
        upnp.startPortMapping(kOwnIp, 6500, 7000);
        // A search listens about a second, while the gateway may delay its answer by up to the
        // search's MX: a loaded machine can then find no gateway, and such a pass ends. The host
        // would ask again at its next login; the test asks at once.
        std::size_t searchesFailed = 0;
        ASSERT_TRUE(eventually([&] {
            if (m_module.host().countLogLines("ret success") != 0) {
                return true;
            }
            const std::size_t failed = m_module.host().countLogLines("router not support upnp");
            if (failed != searchesFailed) {
                searchesFailed = failed;
                upnp.startPortMapping(kOwnIp, 6500, 7000);
            }
            return false;
        })) << gatewayLog();
        whileMapped = mappings();
    }
    // The gateway holds one mapping for each external port.
    EXPECT_THAT(whileMapped,
                UnorderedElementsAre("UDP 7000 -> 10.0.0.3:6500",
                                     testing::MatchesRegex("UDP [0-9]+ -> 10\\.0\\.0\\.2:6500")))
        << gatewayLog();

    // The deletion is sent without waiting for the answer.
    EXPECT_TRUE(eventually([] { return mappings().size() == 1; })) << gatewayLog();
    EXPECT_THAT(mappings(), ElementsAre("UDP 7000 -> 10.0.0.3:6500"));
}

}  // namespace
}  // namespace VXMediaTrans
