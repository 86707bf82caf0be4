#include "proxy_login.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>

#include "standin/proxy/proxy_list.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoginTimeout = 10s;
constexpr unsigned long kMaxPort = 65535;

vx::ProxyAddrInfo proxyAddress(const Options& options) {
    const std::size_t colon = options.m_proxy.rfind(':');
    const std::string host = options.m_proxy.substr(0, colon);
    const unsigned long port =
        colon != std::string::npos ? std::strtoul(&options.m_proxy[colon + 1], nullptr, 10) : 0;

    vx::ProxyAddrInfo address;
    const char* dotted = host == "localhost" ? "127.0.0.1" : host.c_str();
    if (inet_pton(AF_INET, dotted, &address.m_ip) != 1 || port == 0 || port > kMaxPort ||
        options.m_udpPort > kMaxPort) {
        throw std::runtime_error("expected --proxy ADDRESS:PORT, such as 127.0.0.1:7000");
    }
    address.m_tcpPorts = {static_cast<vx::u16>(port)};
    address.m_udpPorts = {static_cast<vx::u16>(options.m_udpPort != 0 ? options.m_udpPort : port)};
    return address;
}

}  // namespace

void ProxyLogin::logIn(Host& host, const Options& options, Role role, bool hasVideo) {
    const vx::standin::LiveStream stream{kAppId, options.m_streamName, hasVideo};
    const bool isPresenter = role == Role::kPresenter;
    host.call(vx::standin::makeStreamInfos(stream, kStreamId, isPresenter));
    host.call(vx::standin::makeProxyList(stream, kStreamId, isPresenter, {proxyAddress(options)}));
    waitForLogin(options);
}

void ProxyLogin::logIn(Host& host, const Options& options,
                       const std::vector<std::string>& streamNames) {
    vx::SetStreamInfosRequest infos;
    std::vector<vx::VideoProxyListRequest> lists;
    vx::u64 streamId = kStreamId;
    for (const std::string& name : streamNames) {
        const vx::standin::LiveStream stream{kAppId, name};
        const vx::SetStreamInfosRequest own = vx::standin::makeStreamInfos(stream, streamId, false);
        if (infos.m_streams.empty()) {
            infos = own;
        } else {
            infos.m_streams.insert(infos.m_streams.end(), own.m_streams.begin(),
                                   own.m_streams.end());
            infos.m_proxyParams.m_streamNames.insert(name);
        }
        lists.push_back(
            vx::standin::makeProxyList(stream, streamId++, false, {proxyAddress(options)}));
    }
    host.call(infos);
    for (vx::VideoProxyListRequest& list : lists) {
        host.call(list);
    }
    waitForLogin(options);
}

void ProxyLogin::waitForLogin(const Options& options) {
    const auto deadline = std::chrono::steady_clock::now() + kLoginTimeout;
    while (m_state != vx::ProxyState::kLoggedIn) {
        if (m_state == vx::ProxyState::kLoginFailed) {
            throw std::runtime_error("the proxy refused the login");
        }
        if (isInterrupted() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("cannot log in to the proxy at " + options.m_proxy);
        }
        std::this_thread::sleep_for(10ms);
    }
}

void ProxyLogin::onEvent(vx::TransMessage* event) {
    const auto* link = vx::recordAs<vx::AudioLinkStateEvent>(event);
    if (link && (link->m_state == vx::ProxyState::kLoggedIn ||
                 link->m_state == vx::ProxyState::kLoginFailed)) {
        m_state = link->m_state;
    }
}

}  // namespace vxhost
