#include "rtmp/rtmp_connection.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include "foundation/text/masking.h"
#include "rtmp/rtmp_log.h"

namespace VXMediaTrans {
namespace {

constexpr int kOutChunkBytes = 4096;
constexpr int kControlChannel = 2;
/// librtmp builds its "publish" command in a buffer of 1024 bytes: 18 for the chunk header, then
/// the command's name, its transaction number, a null, the play path and "live", each as AMF. A
/// number takes nine bytes, a string three more than its text, but librtmp writes one only where
/// five more are left. With a longer play path librtmp leaves the command out and waits for the
/// server's answer to it, until the receive time-out makes it look as if the server had refused
/// the stream.
constexpr int kMaxPlayPathBytes = 1024 - 18 - (3 + 7) - 9 - 1 - 3 - (5 + 4);
constexpr std::string_view kFlashVersion = "FMLE/3.0 (compatible; FMSc/1.0)";

[[gnu::format(printf, 2, 0)]] void relayLibraryLog(int level, const char* format,
                                                   va_list arguments) {
    if (level > RTMP_LOGERROR) {
        return;
    }
    std::array<char, 1024> text{};
    std::vsnprintf(text.data(), text.size(), format, arguments);
    rtmpLog().error("%s", text.data());
}

/// librtmp knows no user information in a URL: of "rtmp://USER:PASS@host/..." it takes USER for the
/// host name. So a URL with it has its host name shown masked, as the stream key is.
bool carriesUserInfo(std::string_view url) {
    constexpr std::string_view kSchemeEnd = "://";
    const std::size_t schemeEnd = url.find(kSchemeEnd);
    if (schemeEnd == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = url.substr(schemeEnd + kSchemeEnd.size());
    return rest.substr(0, rest.find('/')).find('@') != std::string_view::npos;
}

AVal borrow(std::string_view text) {
    return {const_cast<char*>(text.data()), static_cast<int>(text.size())};
}

/// librtmp's play-path parser looks four bytes before a '?' for an extension, also where the '?'
/// is among the first four, and one past the end for a terminator. So what it is given has that
/// many zero bytes of its own on either side, which match no extension.
constexpr std::size_t kGuardBytes = 4;

std::vector<char> guardedCopy(std::string_view text) {
    std::vector<char> copy(kGuardBytes + text.size() + kGuardBytes, '\0');
    std::ranges::copy(text, copy.begin() + kGuardBytes);
    return copy;
}

std::string_view textOf(const std::vector<char>& copy) {
    return {copy.data() + kGuardBytes, copy.size() - 2 * kGuardBytes};
}

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::string copyOf(const AVal& text) {
    return {text.av_val, text.av_val + text.av_len};
}

/// librtmp sets up its TLS context in the first RTMP_Init of the process and keeps it in a global
/// that it neither locks nor frees: two pushes that began at once would each make one, and one
/// would be lost. The first call is made once, before any other.
void initialise(RTMP* rtmp) {
    static std::once_flag librarySetUp;
    std::call_once(librarySetUp, [rtmp] { RTMP_Init(rtmp); });
    RTMP_Init(rtmp);
}

}  // namespace

RtmpConnection::RtmpConnection() : m_rtmp(std::make_unique<RTMP>()) {
    RTMP_LogSetLevel(RTMP_LOGERROR);
    RTMP_LogSetCallback(relayLibraryLog);
}

RtmpConnection::~RtmpConnection() {
    close();
}

RtmpResult RtmpConnection::connect(const std::string& url, const std::string& playPath) {
    const std::lock_guard lock(m_rtmpMutex);
    if (m_interrupted) {
        return RtmpResult::kConnectError;
    }
    const platform::BrokenPipeGuard brokenPipeGuard;
    m_url = url;
    m_urlText = guardedCopy(url);
    m_playPathText = guardedCopy(playPath);
    initialise(m_rtmp.get());
    m_closed = false;

    const RtmpResult result = connectLocked();
    if (result != RtmpResult::kConnectSuccess) {
        closeLocked();
    }
    return result;
}

RtmpResult RtmpConnection::connectLocked() {
    // librtmp reads both as C strings, which would end them early.
    if (holdsNul(m_url)) {
        rtmpLog().error("%s RTMP URL holds a NUL byte.", kRtmpUploadTag);
        return RtmpResult::kBadUrl;
    }
    if (!RTMP_SetupURL(m_rtmp.get(), m_urlText.data() + kGuardBytes)) {
        rtmpLog().error("%s RTMP_SetupURL failed.", kRtmpUploadTag);
        return RtmpResult::kBadUrl;
    }
    RTMP_EnableWrite(m_rtmp.get());
    const std::string_view playPath = textOf(m_playPathText);
    if (holdsNul(playPath)) {
        rtmpLog().error("%s RTMP play path holds a NUL byte, which a stream name cannot carry.",
                        kRtmpUploadTag);
        return RtmpResult::kInvalidStream;
    }
    if (playPath.size() > static_cast<std::size_t>(kMaxPlayPathBytes)) {
        logLongPlayPath(playPath.size());
        return RtmpResult::kInvalidStream;
    }
    if (!playPath.empty()) {
        usePlayPath();
    } else {
        keepPlayPathOfUrl();
    }
    // The play path carries the stream key, so only its length is logged.
    if (const int playPathBytes = m_rtmp->Link.playpath.av_len; playPathBytes > kMaxPlayPathBytes) {
        logLongPlayPath(static_cast<std::size_t>(playPathBytes));
        return RtmpResult::kInvalidStream;
    }

    // A server that takes the connection and then says nothing refuses nothing: the library's
    // wait for its answer timed out.
    if (!openSocket() || !RTMP_Connect1(m_rtmp.get(), nullptr)) {
        rtmpLog().error("%s RTMP_Connect failed.", kRtmpUploadTag);
        return RTMP_IsTimedout(m_rtmp.get()) ? RtmpResult::kNoAnswer : RtmpResult::kConnectError;
    }
    rtmpLog().info("%s RTMP_Connect", kRtmpUploadTag);

    if (!RTMP_ConnectStream(m_rtmp.get(), 0) || !announceChunkSize()) {
        rtmpLog().error("%s RTMP_ConnectStream failed.", kRtmpUploadTag);
        return RTMP_IsTimedout(m_rtmp.get()) ? RtmpResult::kNoAnswer : RtmpResult::kInvalidStream;
    }
    rtmpLog().info("%s RTMP_ConnectStream", kRtmpUploadTag);
    return RtmpResult::kConnectSuccess;
}

void RtmpConnection::usePlayPath() {
    RTMP_LNK& link = m_rtmp->Link;
    link.playpath = borrow(textOf(m_playPathText));
    std::free(link.playpath0.av_val);  // what the URL's tail gave
    RTMP_ParsePlaypath(&link.playpath, &link.playpath0);
    link.flashVer = borrow(kFlashVersion);
    link.swfUrl = link.tcUrl;
}

void RtmpConnection::keepPlayPathOfUrl() {
    RTMP_LNK& link = m_rtmp->Link;
    if (link.playpath.av_len <= 0) {
        return;
    }
    m_playPathText = guardedCopy(std::string_view(link.playpath.av_val, link.playpath.av_len));
    link.playpath = borrow(textOf(m_playPathText));
}

void RtmpConnection::logLongPlayPath(std::size_t bytes) {
    rtmpLog().error(
        "%s RTMP play path has %zu bytes, more than the %d that the publish command "
        "carries",
        kRtmpUploadTag, bytes, kMaxPlayPathBytes);
}

bool RtmpConnection::openSocket() {
    const RTMP_LNK& link = m_rtmp->Link;
    const std::string host = copyOf(link.hostname);
    const bool connected = link.socksport == 0
                               ? connectSocket(host, link.port)
                               : connectSocket(copyOf(link.sockshost), link.socksport) &&
                                     negotiateSocks(host, link.port);
    if (!connected) {
        return false;
    }
    // librtmp closes its descriptor by itself when a read or write fails.
    m_rtmp->m_sb.sb_socket = m_socket.duplicate();
    m_rtmp->m_bSendCounter = true;
    return RTMP_IsConnected(m_rtmp.get());
}

bool RtmpConnection::connectSocket(const std::string& host, u16 port) {
    const auto result = m_socket.connect(host, port, {m_receiveTimeout, m_sendTimeout});
    const std::string shownHost = carriesUserInfo(m_url) ? maskSecret(host) : host;
    if (result.resolveError != 0) {
        rtmpLog().error("Problem accessing the DNS. (addr: %s) %d", shownHost.c_str(),
                        result.resolveError);
    } else if (!result.connected) {
        rtmpLog().error("%s cannot connect to %s:%u: %s", kRtmpUploadTag, shownHost.c_str(), port,
                        std::system_category().message(result.socketError).c_str());
    }
    return result.connected;
}

/// librtmp's URL option "socks=HOST:PORT" names a SOCKS 4 proxy.
bool RtmpConnection::negotiateSocks(const std::string& host, u16 port) {
    constexpr u8 kVersion = 4;
    constexpr u8 kConnectCommand = 1;
    constexpr u8 kGranted = 90;
    constexpr u8 kNoUserName = 0;

    const auto address = platform::lookUpIpv4(host);
    if (!address) {
        return false;
    }
    const auto [a, b, c, d] = *address;
    const std::array request = {
        kVersion, kConnectCommand, static_cast<u8>(port >> 8), static_cast<u8>(port), a, b, c,
        d,        kNoUserName};
    std::array<u8, 8> reply{};
    return m_socket.sendAll(request.data(), request.size()) &&
           m_socket.receiveAll(reply.data(), reply.size()) && reply[1] == kGranted;
}

/// librtmp has no call for this, and the server must know the size before it is used.
bool RtmpConnection::announceChunkSize() {
    constexpr u32 kBodyBytes = 4;
    std::array<char, RTMP_MAX_HEADER_SIZE + kBodyBytes> buffer{};
    RTMPPacket packet{};
    packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
    packet.m_nChannel = kControlChannel;
    packet.m_body = buffer.data() + RTMP_MAX_HEADER_SIZE;
    packet.m_nBodySize = kBodyBytes;
    AMF_EncodeInt32(packet.m_body, packet.m_body + kBodyBytes, kOutChunkBytes);
    if (!RTMP_SendPacket(m_rtmp.get(), &packet, false)) {
        return false;
    }
    m_rtmp->m_outChunkSize = kOutChunkBytes;
    return true;
}

int RtmpConnection::write(std::span<const u8> tag) {
    const std::lock_guard lock(m_rtmpMutex);
    if (m_interrupted || m_closed || !m_socket.discardReceived()) {
        return -1;
    }
    const platform::BrokenPipeGuard brokenPipeGuard;
    const int result = RTMP_Write(m_rtmp.get(), reinterpret_cast<const char*>(tag.data()),
                                  static_cast<int>(tag.size()));
    if (result < 0) {
        closeLocked();
    }
    return result;
}

void RtmpConnection::interrupt() {
    m_interrupted = true;
    // An idle connection is left whole, so that `close` can still end the stream properly.
    if (const std::unique_lock idle(m_rtmpMutex, std::try_to_lock); !idle) {
        m_socket.abort();
    }
}

void RtmpConnection::close() {
    const std::lock_guard lock(m_rtmpMutex);
    const platform::BrokenPipeGuard brokenPipeGuard;
    closeLocked();
    m_socket.clearAbort();
    m_interrupted = false;
}

void RtmpConnection::closeLocked() {
    if (std::exchange(m_closed, true)) {
        RTMP_Log(RTMP_LOGWARNING, "%s, Can not close rtmp again.", "RTMP_Close");
        return;
    }
    m_socket.stopBlocking();
    RTMP_Close(m_rtmp.get());
    // Closing with unread bytes would reset the connection and lose what is still being sent.
    m_socket.discardReceived();
    m_socket.close();
}

}  // namespace VXMediaTrans
