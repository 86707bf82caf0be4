#include "net/http/http_link.h"

#include <utility>

#include <openssl/x509.h>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/bool_text.h"

namespace VXMediaTrans {
namespace {

constexpr std::string_view kTerminators = "\r\n";

/// CR LF and LF CR are one line end each.
bool completesPair(char terminator, char next) {
    return (terminator == '\r' && next == '\n') || (terminator == '\n' && next == '\r');
}

}  // namespace

HttpLink::HttpLink(TransportThread* thread)
    : m_plainLink(this, this, thread), m_tlsLink(this, this, thread) {
    m_plainLink.setLinkName("httpLink");
    m_tlsLink.setLinkName("httpsLink");
    m_line.reserve(kMaxLineBytes);
}

bool HttpLink::openTcpChannel(u32 ip, const std::vector<u16>& ports) {
    logMessage(kLogInfo, "[Http] HttpLink openTcpChannel, isUseSSL=%s ,ports:%d",
               boolText(isUseSSL()), ports.empty() ? 0 : ports.front());
    m_wasCut = false;
    return m_link->isReady() || m_link->connect(ip, ports);
}

std::string HttpLink::refusedCertificate() const {
    const i32 verifyResult = m_link->refusedCertificate();
    return verifyResult == 0 ? std::string() : X509_verify_cert_error_string(verifyResult);
}

void HttpLink::closeTcpChannel() {
    logMessage(kLogInfo, "[Http] HttpLink closeTcpChannel");
    m_channelOpen = false;
    m_link->close();
    abandonBlock();
}

void HttpLink::setUseSSL(bool useSSL, const std::string& hostName) {
    m_tlsLink.setHostName(hostName);
    if (useSSL == isUseSSL()) {
        return;
    }
    m_channelOpen = false;
    m_link->close();
    abandonBlock();
    if (useSSL) {
        m_link = &m_tlsLink;
        logMessage(kLogInfo, "HttpLink::setUseSSL https:%u hostname:%s", 1U, hostName.c_str());
    } else {
        m_link = &m_plainLink;
    }
}

void HttpLink::resetInput() {
    m_lineMode = false;
    m_unpairedTerminator = 0;
    m_line.clear();
    m_recvBytes = 0;
    abandonBlock();
}

void HttpLink::sendData(std::string_view bytes) {
    if (m_channelOpen) {
        m_link->sendRaw(bytes);
    }
}

void HttpLink::onChannelClosed(LinkBase& link) {
    m_channelOpen = false;
    m_wasCut = link.wasLastCut();
    onDisconnect();
}

void HttpLink::onChannelConnected(LinkBase& link) {
    m_channelOpen = true;
    link.onReady();  // there is no login to wait for
    onConnect();
}

void HttpLink::onData(const u8* data, u32 length, u32 /*recvTime*/, LinkBase& link, u32 now) {
    link.getLinkStatics().setLastRecvTime(now);
    m_blockTime = now;
    parseBlock({reinterpret_cast<const char*>(data), length});
    m_recvBytes += length;
}

void HttpLink::onBinData(std::string_view block) {
    m_blockTime = host::tickCount();
    parseBlock(block);
}

void HttpLink::parseBlock(std::string_view block) {
    if (block.empty() || block.size() > kMaxBlockBytes) {
        logMessage(kLogInfo, "%s !!!bug onBinData too long data size %u", LogTag::kFlv,
                   static_cast<u32>(block.size()));
        return;
    }
    // Also outside line mode: the line end that is being completed may be the one before the body.
    if (completesPair(std::exchange(m_unpairedTerminator, 0), block.front())) {
        block.remove_prefix(1);
    }
    m_blockAbandoned = false;
    while (!block.empty() && !m_blockAbandoned) {
        if (m_lineMode) {
            takeLine(block);
        } else {
            onRawData(block);
        }
    }
}

void HttpLink::takeLine(std::string_view& rest) {
    const std::string_view text = rest.substr(0, rest.find_first_of(kTerminators));
    rest.remove_prefix(text.size());
    const bool isComplete = !rest.empty();

    const std::size_t length = m_line.size() + text.size();
    if (length > kMaxLineBytes) {
        logMessage(kLogInfo, "%s onBinData maximum tcp_line_size exceeded %u, connection closed %d",
                   LogTag::kFlv, static_cast<u32>(length), isComplete ? 1 : 2);
        m_line.clear();
        closeTcpChannel();
        return;
    }
    m_line += text;
    if (!isComplete) {
        return;
    }

    takeLineEnd(rest);
    const std::string line = m_line;  // the subclass may reset the input while it reads the line
    m_line.clear();
    if (!OnLine(line) && !line.empty()) {
        abandonBlock();
    }
}

void HttpLink::takeLineEnd(std::string_view& rest) {
    const char terminator = rest.front();
    rest.remove_prefix(1);
    if (rest.empty()) {
        m_unpairedTerminator = terminator;
    } else if (completesPair(terminator, rest.front())) {
        rest.remove_prefix(1);
    }
}

}  // namespace VXMediaTrans
