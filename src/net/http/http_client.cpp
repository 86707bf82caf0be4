#include "net/http/http_client.h"

#include "foundation/log.h"
#include "foundation/text/masking.h"
#include "foundation/text/string_tokenizer.h"

namespace VXMediaTrans {

void HttpClient::reset() {
    m_url = {};
    m_fields = {};
}

void HttpClient::closeAndReset() {
    closeTcpChannel();
    resetInput();
    HttpProtocol::reset();
    reset();
}

const HttpUrl& HttpClient::parseUrl(const std::string& url) {
    m_url = HttpProtocol::parseUrl(url);
    setUri(m_url.m_path);
    return m_url;
}

HttpUrl HttpClient::splitUrl(const std::string& url) {
    StringTokenizer schemeAndRest(url, ":/");
    HttpUrl split;
    split.m_scheme = schemeAndRest.nextToken() + ':';
    const bool useSSL = split.m_scheme.find("https") != std::string::npos;
    split.m_port = useSSL ? kHttpsPort : kHttpPort;

    StringTokenizer hostAndRest(schemeAndRest.remainder(), "/");
    std::string hostPart = hostAndRest.nextToken();
    // User information is no part of the host, and the host goes into logs and reports.
    hostPart.erase(0, hostPart.find('@') + 1);
    parseHostAndPort(hostPart, split);
    setUseSSL(useSSL, split.m_host);
    split.m_path = '/' + hostAndRest.remainder();
    return split;
}

bool HttpClient::buildRequest(const std::string& cookie, Version version) {
    setHeader("Cookie", cookie);
    return buildMethodRequest("GET", version);
}

bool HttpClient::buildMethodRequest(const std::string& method, Version version) {
    setMethod(method);
    setHeader("Accept",
              "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,"
              "video/x-mng,image/png,image/jpeg,image/gif;q=0.2,*/*;q=0.1");
    setHeader("Accept-Language", "en-us,en;q=0.5");
    setHeader("Accept-Encoding", "gzip,deflate");
    setHeader("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    setHeader("User-agent", getUserAgent());
    if (version == Version::kHttp10) {
        setVersion("HTTP/1.0");
    } else {
        setVersion("HTTP/1.1");
        setHeader("Connection", "Keep-Alive");
    }
    const bool isUsualPort = getPort() == kHttpPort || getPort() == kHttpsPort;
    setHeader("Host", isUsualPort ? getHost() : getHost() + ':' + std::to_string(getPort()));
    return SendRequest();
}

void HttpClient::onFirstLine() {
    // On a kept connection no field of the last response may pass for one of this.
    m_fields = {};
    m_fields.m_text = getFirstLine() + "\r\n";
}

void HttpClient::OnHeader(const std::string& name, const std::string& value) {
    std::string shownValue = value;
    if (equalsNoCase(name, "content-length")) {
        m_fields.m_contentLength = parseDecimal(value);
        m_fields.m_hasContentLength = true;
    } else if (equalsNoCase(name, "content-type")) {
        m_fields.m_contentType = value;
    } else if (equalsNoCase(name, "location")) {
        m_fields.m_location = value;
        shownValue = maskUrl(value);
    } else if (equalsNoCase(name, "wqstype")) {
        m_fields.m_wqsType = value;
    } else if (equalsNoCase(name, "Set-Cookie")) {
        m_fields.m_cookie = value;
        shownValue = maskSecret(value);
    } else if (equalsNoCase(name, "Content-Range")) {
        const std::string fileLength = value.substr(value.find('/') + 1);
        logMessage(kLogInfo, "--OnHeader--file_str=%s", fileLength.c_str());
        m_fields.m_fileLength = parseDecimal(fileLength);
    }
    m_fields.m_text += name + ": " + shownValue + "\r\n";
}

}  // namespace VXMediaTrans
