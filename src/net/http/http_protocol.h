#pragma once

#include <map>
#include <string>
#include <string_view>

#include "foundation/text/text_utils.h"
#include "net/http/http_link.h"

namespace VXMediaTrans {

/// The pieces of a URL.
struct HttpUrl {
    std::string m_scheme;  ///< With its colon.
    std::string m_host;
    u16 m_port = 0;
    std::string m_path;  ///< With the query.
    std::string m_fileName;
};

/// Writes HTTP/1.x requests and parses responses: the status line, the headers, and a body that is
/// counted or chunked. A body of no stated length is complete at once, and then flows through
/// OnData until the connection closes. Used on the transport thread alone.
///
/// A body broke off when the connection closes inside it: before a chunked body's last chunk,
/// short of the stated length, or, for a body that runs to the close, in a stream that was cut.
class HttpProtocol : public HttpLink {
public:
    /// The status of a response whose first line is not HTTP.
    static constexpr std::string_view kNoHttpStatus = "700";

    explicit HttpProtocol(TransportThread* thread);

    /// Forgets the request and the response. Call it after resetInput().
    void reset();
    /// Expects another response on the same connection, and forgets the request's headers.
    void resetResponseState();
    void clearHeaders();

    void setMethod(std::string_view method) { m_method = method; }
    void setUri(std::string_view uri) { m_uri = uri; }
    void setVersion(std::string_view version) { m_version = version; }
    void setHeader(const std::string& name, std::string_view value) { m_headers[name] = value; }
    /// False, with nothing sent, when a piece of the request holds a line end.
    bool SendRequest();

    /// Also chooses the link by the scheme, and turns user information into an Authorization
    /// header.
    HttpUrl parseUrl(const std::string& url);

    const std::string& getStatusCode() const { return m_response.m_statusCode; }
    const std::string& getReason() const { return m_response.m_reason; }
    const std::string& getFirstLine() const { return m_response.m_firstLine; }
    bool isNoHttp() const { return m_response.m_noHttp; }
    /// The lengths of the header lines, without their ends and without the status line.
    u32 getHeaderBytes() const { return m_response.m_headerBytes; }
    /// Whether the body being received broke off; for onDisconnect().
    bool isBodyBrokenOff() const;
    /// Whether the response tells where its body ends, by a length or in chunks, rather than
    /// running to the close.
    bool isBodyDelimited() const { return m_response.m_isLengthStated || m_response.m_chunked; }

protected:
    static constexpr u16 kHttpPort = 80;
    static constexpr u16 kHttpsPort = 443;

    virtual void onFirstLine() = 0;
    virtual void OnHeader(const std::string& name, const std::string& value) = 0;
    virtual void OnHeaderComplete() = 0;
    /// Body bytes, valid during the call.
    virtual void OnData(std::string_view bytes) = 0;
    virtual void OnDataComplete() {}

    static std::string getUserAgent();
    /// Reads "host", "host:port" or "[IPv6]:port" into the URL, whose port otherwise stays. A port
    /// that is no number, or beyond 65535, reads as 0.
    static void parseHostAndPort(const std::string& text, HttpUrl& url);
    /// The decimal number that the text begins with; 0 when there is none.
    static u64 parseDecimal(std::string_view text);

private:
    enum class Expecting { kFirstLine, kHeaders, kBody };
    enum class ChunkState { kSizeLine, kData, kCrAfterData, kLfAfterData, kLastLine };

    struct Response {
        std::string m_firstLine;
        std::string m_statusCode;
        std::string m_reason;
        bool m_noHttp = false;
        u32 m_headerCount = 0;
        u32 m_headerBytes = 0;

        u64 m_contentLength = 0;
        bool m_isLengthStated = false;
        u64 m_bodyBytes = 0;
        bool m_chunked = false;
        ChunkState m_chunkState = ChunkState::kSizeLine;
        u32 m_chunkRemaining = 0;
        std::string m_chunkLine;
    };

    bool OnLine(std::string_view line) override;
    bool parseFirstLine(std::string_view line);
    void parseHeader(std::string_view line);
    void finishHeaders();

    void onRawData(std::string_view& rest) override;
    void takeCountedBody(std::string_view& rest);
    void takeChunkedBody(std::string_view& rest);
    void takeChunkData(std::string_view& rest);
    bool collectChunkLine(std::string_view& rest);
    void startChunk();
    void finishChunkedBody();

    bool isRequestSafe() const;
    std::string requestText(bool masked) const;

    std::string m_method;
    std::string m_uri;
    std::string m_version;  ///< Of the request, until the status line gives the response's.
    std::map<std::string, std::string, LessNoCase> m_headers;

    Expecting m_expecting = Expecting::kFirstLine;
    Response m_response;
};

}  // namespace VXMediaTrans
