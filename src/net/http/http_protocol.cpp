#include "net/http/http_protocol.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/text/base64_codec.h"
#include "foundation/text/masking.h"
#include "foundation/text/string_tokenizer.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kHeaderLimit = 200;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSecretMask = "***";

bool isOneLine(std::string_view text) {
    return text.find_first_of(kLineEnd) == std::string_view::npos;
}

bool isSecretHeader(std::string_view name) {
    return equalsNoCase(name, "Authorization") || equalsNoCase(name, "Cookie");
}

/// Where the first of the two spellings that the line holds begins.
std::size_t findEither(std::string_view line, std::string_view first, std::string_view second) {
    const std::size_t position = line.find(first);
    return position != std::string_view::npos ? position : line.find(second);
}

std::string lastPathSegment(const std::string& path) {
    StringTokenizer segments(path, "/");
    std::string last;
    for (std::string next = segments.nextToken(); !next.empty(); next = segments.nextToken()) {
        last = std::move(next);
    }
    return last;
}

}  // namespace

HttpProtocol::HttpProtocol(TransportThread* thread) : HttpLink(thread) {
    reset();
}

void HttpProtocol::reset() {
    m_method.clear();
    m_uri.clear();
    m_version = "HTTP/1.0";
    m_response = {};
    resetResponseState();
}

void HttpProtocol::resetResponseState() {
    m_expecting = Expecting::kFirstLine;
    m_headers.clear();
    setLineMode(true);
    abandonBlock();
}

void HttpProtocol::clearHeaders() {
    m_headers.clear();
    m_response.m_firstLine.clear();
    m_response.m_noHttp = false;
    m_response.m_headerBytes = 0;
}

bool HttpProtocol::SendRequest() {
    if (!isRequestSafe()) {
        logMessage(kLogWarning, "[Http] SendRequest refused, the request holds a line end");
        return false;
    }
    logMessage(kLogInfo, "HTTP SendRequest %s", requestText(true).c_str());
    sendData(requestText(false));
    return true;
}

bool HttpProtocol::isRequestSafe() const {
    return isOneLine(m_method) && isOneLine(m_uri) &&
           std::ranges::all_of(m_headers, [](const auto& header) {
               return isOneLine(header.first) && isOneLine(header.second);
           });
}

std::string HttpProtocol::requestText(bool masked) const {
    std::string text = m_method + " " + (masked ? maskUrl(m_uri) : m_uri) + " " + m_version;
    text += kLineEnd;
    for (const auto& [name, value] : m_headers) {
        text += name + ": ";
        text += masked && isSecretHeader(name) ? kSecretMask : std::string_view(value);
        text += kLineEnd;
    }
    return text += kLineEnd;
}

std::string HttpProtocol::getUserAgent() {
    const VXUserInfo& user = *VXUserInfo::instance();
    std::string agent = user.getHttpUA();
    if (agent.empty()) {
        agent = formatText("VXSDK(%s, %u)", "Windows", VXUserInfo::kTransVersion);
    }
    return agent + "_APP(" + user.getAppName() + ")";
}

HttpUrl HttpProtocol::parseUrl(const std::string& url) {
    StringTokenizer pieces(url, "/");
    HttpUrl parsed;
    parsed.m_scheme = pieces.nextToken();
    std::string hostPart = pieces.nextToken();

    if (const std::size_t at = hostPart.find('@'); at != std::string::npos) {
        const std::string userInfo = hostPart.substr(0, at);
        hostPart.erase(0, at + 1);
        if (userInfo.find(':') != std::string::npos) {
            setHeader("Authorization", "Basic " + base64Encode(userInfo));
        }
    }

    const bool useSSL = parsed.m_scheme.find("https:") != std::string::npos;
    parsed.m_port = useSSL ? kHttpsPort : kHttpPort;
    parseHostAndPort(hostPart, parsed);
    setUseSSL(useSSL, useSSL ? parsed.m_host : std::string());

    parsed.m_path = '/' + pieces.remainder();
    parsed.m_fileName = lastPathSegment(parsed.m_path);
    return parsed;
}

void HttpProtocol::parseHostAndPort(const std::string& text, HttpUrl& url) {
    // The colons of a bracketed IPv6 address are no part of the port.
    const std::size_t hostEnd = text.starts_with('[') ? text.find(']') : 0;
    const std::size_t colon = hostEnd == std::string::npos ? hostEnd : text.find(':', hostEnd);
    url.m_host = text.substr(0, colon);
    if (colon != std::string::npos) {
        // A port beyond 16 bits names none, rather than the one that its low bits would.
        const u64 port = parseDecimal(text.substr(colon + 1));
        url.m_port = port <= std::numeric_limits<u16>::max() ? static_cast<u16>(port) : 0;
    }
}

u64 HttpProtocol::parseDecimal(std::string_view text) {
    u64 number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

bool HttpProtocol::OnLine(std::string_view line) {
    if (m_expecting == Expecting::kFirstLine) {
        return parseFirstLine(line);
    }
    if (line.empty()) {
        finishHeaders();
    } else {
        parseHeader(line);
    }
    return true;
}

bool HttpProtocol::parseFirstLine(std::string_view line) {
    m_expecting = Expecting::kHeaders;
    m_response = {};
    m_response.m_firstLine = line;

    std::size_t start = findEither(line, "HTTP/", "http/");
    if (start == std::string_view::npos) {
        m_response.m_noHttp = true;
        start = findEither(line, "HTTP", "http");
    }
    if (start == std::string_view::npos) {
        m_version = "1.1";
        m_response.m_statusCode = kNoHttpStatus;
        m_response.m_reason = "No Http Found";
        onFirstLine();
        OnHeaderComplete();
        return false;
    }

    StringTokenizer tokens{std::string(line.substr(start))};
    m_version = tokens.nextToken();
    m_response.m_statusCode = tokens.nextToken();
    m_response.m_reason = tokens.remainder();
    onFirstLine();
    return true;
}

void HttpProtocol::parseHeader(std::string_view line) {
    StringTokenizer tokens(std::string(line), ":");
    const std::string name = tokens.nextToken();
    const std::string value = tokens.remainder();
    OnHeader(name, value);

    if (equalsNoCase(name, "content-length")) {
        m_response.m_contentLength = parseDecimal(value);
        m_response.m_isLengthStated = true;
    } else if (equalsNoCase(name, "transfer-encoding") && equalsNoCase(value, "chunked")) {
        m_response.m_chunked = true;
    }
    if (m_response.m_headerCount++ > kHeaderLimit) {
        logMessage(kLogInfo, "%s OnLine http header count exceeds builtin limit of %d",
                   LogTag::kFlv, static_cast<int>(kHeaderLimit));
        closeTcpChannel();
    }
    m_response.m_headerBytes += static_cast<u32>(line.size());
}

void HttpProtocol::finishHeaders() {
    m_expecting = Expecting::kBody;
    setLineMode(false);
    OnHeaderComplete();
    if (!isBlockAbandoned() && m_response.m_contentLength == 0 && !m_response.m_chunked) {
        OnDataComplete();
    }
}

void HttpProtocol::onRawData(std::string_view& rest) {
    if (m_expecting != Expecting::kBody) {
        rest = {};
    } else if (m_response.m_chunked) {
        takeChunkedBody(rest);
    } else {
        takeCountedBody(rest);
    }
}

bool HttpProtocol::isBodyBrokenOff() const {
    if (m_expecting != Expecting::kBody) {
        return false;  // none has begun, or the chunked one has ended
    }
    if (m_response.m_chunked) {
        return m_response.m_chunkState != ChunkState::kLastLine;
    }
    if (m_response.m_isLengthStated) {
        return m_response.m_bodyBytes < m_response.m_contentLength;
    }
    return wasCut();
}

void HttpProtocol::takeCountedBody(std::string_view& rest) {
    m_response.m_bodyBytes += rest.size();
    OnData(std::exchange(rest, {}));
    if (!isBlockAbandoned() && m_response.m_bodyBytes == m_response.m_contentLength) {
        OnDataComplete();
    }
}

void HttpProtocol::takeChunkedBody(std::string_view& rest) {
    switch (m_response.m_chunkState) {
        case ChunkState::kSizeLine:
            if (collectChunkLine(rest)) {
                startChunk();
            }
            break;
        case ChunkState::kData:
            takeChunkData(rest);
            break;
        case ChunkState::kCrAfterData:
            rest.remove_prefix(1);
            m_response.m_chunkState = ChunkState::kLfAfterData;
            break;
        case ChunkState::kLfAfterData:
            rest.remove_prefix(1);
            m_response.m_chunkState = ChunkState::kSizeLine;
            break;
        case ChunkState::kLastLine:
            if (collectChunkLine(rest)) {
                finishChunkedBody();
            }
            break;
    }
}

void HttpProtocol::takeChunkData(std::string_view& rest) {
    const std::string_view data = rest.substr(0, m_response.m_chunkRemaining);
    rest.remove_prefix(data.size());
    m_response.m_chunkRemaining -= static_cast<u32>(data.size());
    if (m_response.m_chunkRemaining == 0) {
        m_response.m_chunkState = ChunkState::kCrAfterData;
    }
    OnData(data);
}

/// Returns whether the line is complete.
bool HttpProtocol::collectChunkLine(std::string_view& rest) {
    std::string& line = m_response.m_chunkLine;
    while (!rest.empty()) {
        line += rest.front();
        rest.remove_prefix(1);
        if (line.ends_with(kLineEnd)) {
            return true;
        }
        if (line.size() > kMaxLineBytes) {
            logMessage(kLogInfo, "%s onRawData chunk line too long, connection closed",
                       LogTag::kFlv);
            line.clear();
            closeTcpChannel();
            break;
        }
    }
    return false;
}

void HttpProtocol::startChunk() {
    const std::string& line = m_response.m_chunkLine;
    // Blanks may pad the size or stand before an extension, and must not count as digits.
    const std::string size = StringTokenizer(line.substr(0, line.find(';'))).nextToken();
    m_response.m_chunkRemaining = static_cast<u32>(hexStringToInt(size));
    m_response.m_chunkLine.clear();
    m_response.m_chunkState =
        m_response.m_chunkRemaining != 0 ? ChunkState::kData : ChunkState::kLastLine;
}

void HttpProtocol::finishChunkedBody() {
    m_expecting = Expecting::kFirstLine;
    setLineMode(true);
    OnDataComplete();
}

}  // namespace VXMediaTrans
