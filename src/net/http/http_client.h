#pragma once

#include <string>

#include "net/http/http_protocol.h"

namespace VXMediaTrans {

/// The base of the CDN receivers: turns a URL into a target, sends requests with the standard
/// headers, and keeps the response headers that the receivers act on. A receiver sends its request
/// in onConnect, and follows redirects and reads the body itself. Used on the transport thread.
class HttpClient : public HttpProtocol {
public:
    enum class Version { kHttp11KeepAlive, kHttp10 };

    using HttpProtocol::HttpProtocol;

    /// Forgets the URL and the response headers.
    void reset();
    /// Closes the channel and resets all three layers, ready for another URL.
    void closeAndReset();

    /// Makes the URL the target of the next request, and chooses the link by its scheme.
    const HttpUrl& parseUrl(const std::string& url);
    /// Gives host, port and path and chooses the link, but leaves the target as it is.
    HttpUrl splitUrl(const std::string& url);

    /// Sends a GET that carries the cookie, even an empty one. See SendRequest() for the result.
    bool buildRequest(const std::string& cookie, Version version = Version::kHttp11KeepAlive);
    bool buildMethodRequest(const std::string& method, Version version = Version::kHttp11KeepAlive);

    const std::string& getScheme() const { return m_url.m_scheme; }
    const std::string& getHost() const { return m_url.m_host; }
    u16 getPort() const { return m_url.m_port; }
    const std::string& getFileName() const { return m_url.m_fileName; }

    /// The status code as a number; 0 when it is none.
    u32 getStatus() const { return static_cast<u32>(parseDecimal(getStatusCode())); }
    /// The status line and the headers for logs and reports, with cookies and queries masked.
    const std::string& getResponseHeader() const { return m_fields.m_text; }
    const std::string& getContentType() const { return m_fields.m_contentType; }
    const std::string& getLocation() const { return m_fields.m_location; }
    const std::string& getWqsType() const { return m_fields.m_wqsType; }
    const std::string& getCookie() const { return m_fields.m_cookie; }
    bool hasContentLength() const { return m_fields.m_hasContentLength; }
    u64 getContentLength() const { return m_fields.m_contentLength; }
    /// The whole length that a Content-Range header states.
    u64 getFileLength() const { return m_fields.m_fileLength; }

private:
    /// What the headers of the latest response said.
    struct ResponseFields {
        std::string m_text;
        std::string m_contentType;
        std::string m_location;
        std::string m_wqsType;
        std::string m_cookie;
        bool m_hasContentLength = false;
        u64 m_contentLength = 0;
        u64 m_fileLength = 0;
    };

    void onFirstLine() override;
    void OnHeader(const std::string& name, const std::string& value) override;

    HttpUrl m_url;
    ResponseFields m_fields;
};

}  // namespace VXMediaTrans
