#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/link/tcp_link.h"

namespace VXMediaTrans {

/// Carries an HTTP conversation over a plain or a TLS link, and cuts what arrives into lines or
/// hands it on raw. Used on the transport thread alone.
///
/// A subclass may close, reset and reopen from any callback, but must not destroy the object there.
/// What is left of the block being parsed is then dropped.
class HttpLink : public ILinkHandler, public ILinkDataHandler {
public:
    static constexpr std::size_t kMaxLineBytes = 8191;
    static constexpr std::size_t kMaxBlockBytes = 1024 * 1024;

    explicit HttpLink(TransportThread* thread);

    /// True when a connect has begun, or the link is ready already.
    bool openTcpChannel(u32 ip, const std::vector<u16>& ports);
    void closeTcpChannel();
    /// Chooses the link for the next connect; a change closes the other one. The server's
    /// certificate must be that of `hostName`.
    void setUseSSL(bool useSSL, const std::string& hostName);
    /// Forgets the unfinished line and the count of received bytes, and leaves line mode.
    void resetInput();

    bool isChannelOpen() const { return m_channelOpen; }
    bool isUseSSL() const { return m_link == &m_tlsLink; }
    i32 getConnId() const { return m_link->getConnId(); }
    u32 getLocalIp() const { return m_link->getLocalIp(); }
    LinkStatics& getLinkStatics() { return m_link->getLinkStatics(); }
    u32 getTotalRecvBytes() const { return m_recvBytes; }
    /// Whether the server's stream was cut when the channel closed: it ended without its orderly
    /// close. A plain TCP stream ends in order with the server's FIN alone, and is cut by a reset
    /// or any other failure; a TLS stream ends in order with its close_notify alone.
    bool wasCut() const { return m_wasCut; }
    /// Why the server's certificate was refused on the latest connection, in the TLS library's
    /// words ("certificate has expired"); empty when it was not.
    std::string refusedCertificate() const;

    /// Parses one block of received bytes, which came now.
    void onBinData(std::string_view block);

protected:
    virtual void onConnect() {}
    /// The connect failed or the server closed; not called for closeTcpChannel().
    virtual void onDisconnect() {}
    /// A line without its end. False drops the rest of the block.
    virtual bool OnLine(std::string_view line) = 0;
    /// Takes bytes from the front of `rest`, at least one.
    virtual void onRawData(std::string_view& rest) = 0;

    /// Dropped while the channel is closed.
    void sendData(std::string_view bytes);
    void setLineMode(bool lineMode) { m_lineMode = lineMode; }

    /// Ends the parsing of the current block.
    void abandonBlock() { m_blockAbandoned = true; }
    bool isBlockAbandoned() const { return m_blockAbandoned; }
    /// The clock when the block being parsed was taken from the link, so that each tag or line
    /// of it needs no clock read of its own.
    u32 blockTime() const { return m_blockTime; }

private:
    void onChannelClosed(LinkBase& link) override;
    void onChannelConnected(LinkBase& link) override;
    void onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) override;

    void parseBlock(std::string_view block);
    void takeLine(std::string_view& rest);
    void takeLineEnd(std::string_view& rest);

    // Both links live as long as this object, so that a redirect to the other scheme does not
    // destroy the link that is delivering it.
    TcpLink m_plainLink;
    TcpSslLink m_tlsLink;
    LinkBase* m_link = &m_plainLink;

    bool m_channelOpen = false;
    bool m_wasCut = false;
    bool m_lineMode = false;
    bool m_blockAbandoned = false;
    char m_unpairedTerminator = 0;  ///< The CR or LF on which the last block ended.
    std::string m_line;
    u32 m_recvBytes = 0;
    u32 m_blockTime = 0;
};

}  // namespace VXMediaTrans
