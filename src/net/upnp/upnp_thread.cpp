#include "net/upnp/upnp_thread.h"

#include <array>
#include <utility>

#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/system/address_utils.h"
#include "platform/host_address.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr u16 kSsdpPort = 1900;
constexpr u32 kSearchTries = 10;
constexpr auto kSearchWait = 100ms;
constexpr int kConnectWaitMs = 100;
constexpr auto kResponseWait = 500ms;
constexpr std::size_t kMaxResponseBytes = 10239;

constexpr u32 kMappingAttempts = 200;
constexpr u32 kFirstSparePort = 6000;
constexpr u32 kSparePortCount = 10000;

}  // namespace

UpnpThread::UpnpThread(u64 streamId) : XThread("vx upnp", 0, false), m_streamId(streamId) {
    startThread();
}

UpnpThread::~UpnpThread() {
    m_cancelled = true;
    m_poller.wake();
    stop();
    deletePortMapping();
}

bool UpnpThread::requestMapping(const Mapping& mapping) {
    const std::lock_guard lock(m_lock);
    if (mapping == m_mapped) {
        return false;
    }
    m_wanted = mapping;
    wakeUp();
    return true;
}

void UpnpThread::onThreadCreated() {
    logMessage(kLogInfo, "vx upnp thread created");
}

void UpnpThread::onThreadExit() {
    logMessage(kLogInfo, "exit upnp thread");
}

void UpnpThread::step(u32 /*now*/) {
    // Taken first, so that a request that comes during the pass gets a pass of its own.
    std::unique_lock lock(m_lock);
    const std::optional<Mapping> wanted = std::exchange(m_wanted, std::nullopt);
    clearWake();
    lock.unlock();

    if (wanted) {
        doPortMapThread(*wanted);
    }
}

void UpnpThread::doPortMapThread(Mapping wanted) {
    if (!m_controlUrl) {
        const bool supported = checkIsSupportPortMapping();
        logMessage(kLogInfo, "UpnpPortMapOperator,sportUpnp:%d.", supported);
        if (!supported) {
            logMessage(kLogInfo, "%s router not support upnp mapping", LogTag::kUpnp);
            return;
        }
    }
    deletePortMapping();
    const bool mapped = addPortMapping(wanted);
    logMessage(kLogInfo, "%s doPortMapThread:  localport %u mapport %u, ret %s", LogTag::kUpnp,
               wanted.m_localPort, wanted.m_externalPort, mapped ? "success" : "failed");
    if (mapped) {
        const std::lock_guard lock(m_lock);
        m_mapped = wanted;
        MediaManager::instance()->getRequestPoster()->post(
            UpnpPortMapResult{wanted.m_localPort, wanted.m_externalPort, m_streamId});
    }
}

bool UpnpThread::checkIsSupportPortMapping() {
    platform::Socket socket;
    if (socket.open(platform::SocketKind::kDatagram) || socket.setNonBlocking()) {
        logMessage(kLogInfo, "Upnp::checkIsSupportPortMapping, create socket faild!");
        return false;
    }
    m_gatewayIp = platform::defaultGatewayIpv4();
    if (m_gatewayIp == 0) {
        logMessage(kLogInfo, "%s failed to get best route", LogTag::kUpnp);
        return false;
    }

    for (u32 tries = 0; tries < kSearchTries && !m_cancelled; ++tries) {
        const std::optional<std::string> response = searchGateway(socket);
        if (!response) {
            continue;
        }
        if (!upnp::parseHttpStatus(*response)) {
            logMessage(kLogInfo,
                       "%s checking whether support upnp, error accour when parsing http response",
                       LogTag::kUpnp);
            return false;
        }
        for (const std::string_view serviceType : upnp::kServiceTypes) {
            if (response->find(serviceType) == std::string::npos) {
                logMessage(kLogInfo, "%s checking whether support upnp, could not find name",
                           LogTag::kUpnp);
                continue;
            }
            m_serviceType = serviceType;
            const std::optional<std::string> location = upnp::findLocation(*response);
            if (!location) {
                logMessage(kLogInfo,
                           "%s checking whether support upnp, error accour when fetching line data",
                           LogTag::kUpnp);
            }
            return location && getDescription(*location);
        }
    }
    return false;
}

/// Asks for both services, and gives the gateway's first answer.
std::optional<std::string> UpnpThread::searchGateway(const platform::Socket& socket) {
    for (const std::string_view serviceType : upnp::kServiceTypes) {
        const std::string request = upnp::searchRequest(serviceType);
        socket.sendTo(request.data(), request.size(), {m_gatewayIp, kSsdpPort});
    }

    std::array<char, kMaxResponseBytes> buffer;
    platform::IoResult result{-1, platform::SocketError::wouldBlock()};
    for (const Deadline deadline = Steady::now() + kSearchWait; waitReadable(socket, deadline);) {
        platform::Endpoint sender;
        result = socket.recvFrom(buffer.data(), buffer.size(), sender);
        if (result.bytes > 0 && sender.ip == m_gatewayIp) {
            return std::string(buffer.data(), static_cast<std::size_t>(result.bytes));
        }
    }
    if (m_recvFailureLogs.pass()) {
        logMessage(kLogInfo,
                   "%s checking whether support upnp, error when recving, len %d, errorCode %u",
                   LogTag::kUpnp, result.bytes, static_cast<u32>(result.error.code));
    }
    return std::nullopt;
}

bool UpnpThread::getDescription(const std::string& location) {
    const auto fail = [](const char* reason) {
        logMessage(kLogInfo, "%s failed to get description info, %s", LogTag::kUpnp, reason);
        return false;
    };
    const std::optional<upnp::Url> url = parseGatewayUrl(location);
    if (!url) {
        return fail("empty addr");
    }
    const auto response =
        httpExchange(url->m_port, upnp::descriptionRequest(*url), Reply::kAwaited);
    if (!response) {
        return fail("soap action error");
    }
    if (!upnp::parseHttpStatus(*response)) {
        return fail("error when parsing http response");
    }
    // A gateway may answer the search for a service that its description lacks: take the one
    // searched for where the description has it, else another one that can map.
    m_controlUrl = parseGatewayUrl(upnp::findControlUrl(*response, *url, m_serviceType));
    for (const std::string_view serviceType : upnp::kServiceTypes) {
        if (!m_controlUrl) {
            m_serviceType = serviceType;
            m_controlUrl = parseGatewayUrl(upnp::findControlUrl(*response, *url, serviceType));
        }
    }
    return m_controlUrl || fail("empty control url");
}

bool UpnpThread::addPortMapping(Mapping& mapping) {
    for (u32 attempt = 0; attempt < kMappingAttempts && !m_cancelled; ++attempt) {
        const std::string arguments = upnp::addPortMappingArguments(
            mapping.m_localIp, mapping.m_localPort, mapping.m_externalPort);
        bool answered = false;
        if (invokeCommand("AddPortMapping", arguments, Reply::kAwaited, &answered)) {
            return true;
        }
        // A gateway that answers too late may still have mapped the port: it is asked for the
        // same one again, which it maps anew for this client, rather than left holding it.
        if (answered) {
            mapping.m_externalPort =
                static_cast<u16>(kFirstSparePort + randomBelow(kSparePortCount));
        }
    }
    return false;
}

void UpnpThread::deletePortMapping() {
    std::unique_lock lock(m_lock);
    const u16 port = std::exchange(m_mapped, {}).m_externalPort;
    lock.unlock();

    if (port != 0) {
        const bool sent = invokeCommand("DeletePortMapping", upnp::deletePortMappingArguments(port),
                                        Reply::kIgnored);
        logMessage(kLogInfo, "%s deletePortmap port %u type %s %u", LogTag::kUpnp, port, "UDP",
                   sent);
    }
}

bool UpnpThread::invokeCommand(const char* action, const std::string& arguments, Reply reply,
                               bool* answered) {
    const auto response =
        httpExchange(m_controlUrl->m_port,
                     upnp::soapRequest(*m_controlUrl, m_serviceType, action, arguments), reply);
    if (answered != nullptr) {
        *answered = response.has_value();
    }
    if (!response) {
        logMessage(kLogInfo, "%s invokeCommand %s failed, soap action failed", LogTag::kUpnp,
                   action);
        return false;
    }
    if (reply == Reply::kAwaited && !upnp::parseHttpStatus(*response)) {
        logMessage(kLogInfo, "%s invokeCommand %s failed, parse http response failed",
                   LogTag::kUpnp, action);
        return false;
    }
    return true;
}

std::optional<upnp::Url> UpnpThread::parseGatewayUrl(const std::string& url) const {
    std::optional<upnp::Url> parsed = upnp::parseHttpUrl(url);
    return parsed && parseIpv4(parsed->m_host) == m_gatewayIp ? parsed : std::nullopt;
}

std::optional<std::string> UpnpThread::httpExchange(u16 port, const std::string& request,
                                                    Reply reply) {
    platform::Socket socket;
    if (socket.open(platform::SocketKind::kStream) || socket.setNonBlocking()) {
        return std::nullopt;
    }
    socket.connect({m_gatewayIp, port});

    // A poller of its own, since the last deletion must wait although the thread was cancelled.
    std::array connecting{platform::PollEntry{.fd = socket.fd(), .wantWrite = true}};
    platform::Poller().wait(connecting, kConnectWaitMs);
    if (socket.send(request.data(), request.size()).bytes < 0) {
        return std::nullopt;
    }
    return reply == Reply::kAwaited ? receiveResponse(socket) : std::string();
}

/// All that comes until the gateway closes, the time is up or the limit is reached.
std::optional<std::string> UpnpThread::receiveResponse(const platform::Socket& socket) {
    std::string response(kMaxResponseBytes, '\0');
    std::size_t size = 0;
    const Deadline deadline = Steady::now() + kResponseWait;
    while (size < response.size() && waitReadable(socket, deadline)) {
        const platform::IoResult result = socket.recv(&response[size], response.size() - size);
        if (result.bytes <= 0) {
            break;
        }
        size += static_cast<std::size_t>(result.bytes);
    }
    response.resize(size);
    return size != 0 ? std::optional(response) : std::nullopt;
}

bool UpnpThread::waitReadable(const platform::Socket& socket, Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (m_cancelled || left <= 0ms) {
        return false;
    }
    std::array entries{platform::PollEntry{.fd = socket.fd(), .wantRead = true}};
    m_poller.wait(entries, static_cast<int>(left.count()));
    return entries.front().readable;
}

}  // namespace VXMediaTrans
