#include "net/upnp/upnp_messages.h"

#include <algorithm>
#include <charconv>

#include "foundation/system/address_utils.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans::upnp {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr u16 kHttpPort = 80;
constexpr auto npos = std::string_view::npos;

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        text += piece;
    }
    return text;
}

/// What stands between `open` and the next `close`; empty when either is missing.
std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
    const std::size_t start = text.find(open);
    if (start == npos) {
        return {};
    }
    text.remove_prefix(start + open.size());
    const std::size_t end = text.find(close);
    return end != npos ? text.substr(0, end) : std::string_view();
}

std::string xmlElement(std::string_view name, std::string_view value) {
    return concat({"<", name, ">", value, "</", name, ">"});
}

std::string xmlNumberElement(std::string_view name, u32 number) {
    return xmlElement(name, std::to_string(number));
}

std::string xmlTagValue(std::string_view text, std::string_view tag) {
    return std::string(between(text, concat({"<", tag, ">"}), concat({"</", tag, ">"})));
}

std::string upnpTrim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first != npos) {
        text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    }
    return std::string(text);
}

}  // namespace

std::optional<Url> parseHttpUrl(std::string url) {
    constexpr std::string_view kSchemeEnd = "://";
    std::ranges::replace(url, '\\', '/');
    const std::size_t schemeEnd = url.find(kSchemeEnd);
    if (schemeEnd == npos || std::ranges::any_of(url, [](u8 c) { return c < ' ' || c == 0x7f; })) {
        return std::nullopt;
    }
    url.erase(0, schemeEnd + kSchemeEnd.size());

    Url parsed;
    parsed.m_hostPort = url.substr(0, url.find('/'));
    parsed.m_path = url.substr(parsed.m_hostPort.size());
    const std::size_t colon = parsed.m_hostPort.find(':');
    parsed.m_host = parsed.m_hostPort.substr(0, colon);
    parsed.m_port = kHttpPort;
    if (colon != npos) {
        const std::string_view port = std::string_view(parsed.m_hostPort).substr(colon + 1);
        std::from_chars(port.data(), port.data() + port.size(), parsed.m_port);
    }
    return parsed.m_host.empty() ? std::nullopt : std::optional(parsed);
}

bool parseHttpStatus(std::string_view response) {
    const std::size_t end = response.find(kLineEnd);
    return end != npos && between(response.substr(0, end), " ", " ").starts_with('2');
}

std::string searchRequest(std::string_view serviceType) {
    return concat(
        {"M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 6\r\n"
         "ST: ",
         serviceType, "\r\n\r\n"});
}

std::optional<std::string> findLocation(std::string_view response) {
    constexpr std::string_view kName = "LOCATION:";
    for (const std::string_view line : splitString(response, kLineEnd)) {
        if (equalsNoCase(line.substr(0, kName.size()), kName)) {
            return upnpTrim(line.substr(kName.size()));
        }
    }
    return std::nullopt;
}

std::string descriptionRequest(const Url& location) {
    return concat({"GET ", location.m_path, " HTTP/1.1\r\nHOST: ", location.m_hostPort,
                   "\r\nACCEPT-LANGUAGE: en\r\n\r\n"});
}

std::string findControlUrl(std::string_view description, const Url& location,
                           std::string_view serviceType) {
    const std::string_view service =
        between(description, xmlElement("serviceType", serviceType), "</service>");
    std::string controlUrl = xmlTagValue(service, "controlURL");
    if (!controlUrl.starts_with('/')) {
        return controlUrl;
    }
    std::string urlBase = xmlTagValue(description, "URLBase");
    if (urlBase.empty()) {
        urlBase = "http://" + location.m_hostPort;
    } else if (urlBase.ends_with('/')) {
        urlBase.pop_back();
    }
    return urlBase + controlUrl;
}

std::string addPortMappingArguments(u32 localIp, u16 localPort, u16 externalPort) {
    return concat(
        {deletePortMappingArguments(externalPort), xmlNumberElement("NewInternalPort", localPort),
         xmlElement("NewInternalClient", ipToString(localIp)), xmlElement("NewEnabled", "1"),
         xmlElement("NewPortMappingDescription", formatText("VXMedia [UDP: %u]", externalPort)),
         xmlNumberElement("NewLeaseDuration", 0)});
}

std::string deletePortMappingArguments(u16 externalPort) {
    return concat({xmlElement("NewRemoteHost", ""),
                   xmlNumberElement("NewExternalPort", externalPort),
                   xmlElement("NewProtocol", "UDP")});
}

std::string soapRequest(const Url& control, std::string_view serviceType, std::string_view action,
                        std::string_view arguments) {
    const std::string body =
        concat({"<?xml version=\"1.0\"?><s:Envelope\r\n"
                "    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
                "    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
                "  <s:Body>\r\n"
                "    <u:",
                action, " xmlns:u=\"", serviceType, "\">\r\n", arguments, "    </u:", action,
                ">\r\n"
                "  </s:Body>\r\n"
                "</s:Envelope>\r\n\r\n"});
    return concat({"POST ", control.m_path, " HTTP/1.1\r\nHOST: ", control.m_hostPort,
                   "\r\nContent-Length: ", std::to_string(body.size()),
                   "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"", serviceType,
                   "#", action, "\"\r\n\r\n", body});
}

}  // namespace VXMediaTrans::upnp
