#pragma once

#include <functional>
#include <string>

#include "net/http/http_client.h"
#include "standin/recording.h"

namespace VXMediaTrans {

/// An HTTP client that writes down all that it is told.
class HttpProbe : public HttpClient {
public:
    using HttpClient::HttpClient;

    /// Such as "<200>body<end>": each status, the body bytes, and each end of a body.
    std::string m_transcript;
    /// "end" for each complete body, "disconnect" for each lost connection.
    standin::Recording<std::string> m_events;
    std::function<void()> m_afterHeaders;

private:
    void onConnect() override { buildRequest("session=secret"); }
    void onDisconnect() override { m_events.add("disconnect"); }

    void OnHeaderComplete() override {
        m_transcript += '<' + getStatusCode() + '>';
        if (m_afterHeaders) {
            m_afterHeaders();
        }
    }

    void OnData(std::string_view bytes) override { m_transcript += bytes; }

    void OnDataComplete() override {
        m_transcript += "<end>";
        m_events.add("end");
    }
};

}  // namespace VXMediaTrans
