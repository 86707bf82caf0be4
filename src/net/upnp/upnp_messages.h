#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

// The texts that go to and come from an Internet gateway device: SSDP, its description and SOAP.
namespace VXMediaTrans::upnp {

/// The services that can map a port, in the order of preference.
inline constexpr std::array<std::string_view, 2> kServiceTypes = {
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1"};

struct Url {
    std::string m_host;
    u16 m_port = 0;
    std::string m_hostPort;  ///< As the URL has it.
    std::string m_path;
};

/// Nothing without a scheme or a host, or with a control character, which could forge a request.
std::optional<Url> parseHttpUrl(std::string url);

/// Whether the response begins with a whole status line of the 200 class.
bool parseHttpStatus(std::string_view response);

std::string searchRequest(std::string_view serviceType);
/// The LOCATION header of an answer to the search.
std::optional<std::string> findLocation(std::string_view response);

std::string descriptionRequest(const Url& location);
/// The service's control URL in a description that came from `location`; empty when there is none.
std::string findControlUrl(std::string_view description, const Url& location,
                           std::string_view serviceType);

std::string addPortMappingArguments(u32 localIp, u16 localPort, u16 externalPort);
std::string deletePortMappingArguments(u16 externalPort);
std::string soapRequest(const Url& control, std::string_view serviceType, std::string_view action,
                        std::string_view arguments);

}  // namespace VXMediaTrans::upnp
