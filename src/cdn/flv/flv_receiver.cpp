/*
 * Pulls one FLV or FLAC stream over HTTP and feeds the body to m_handler. start() leads through
 * connect(), a host lookup if one is needed, connectTo() and onConnect() to the GET request;
 * OnHeaderComplete() then goes on, follows a redirect or gives up. stop() closes the connection
 * and empties what the stream has buffered, while onDisconnect() just closes it, so the rest can
 * play out. m_source is the part that other threads read, so writes to it hold m_sourceLock.
 */
#include "cdn/flv/flv_receiver.h"

#include <cstddef>
#include <utility>

#include <vxmediatrans/events/cdn.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "cdn/flv/flv_manager.h"
#include "cdn/p2p_cdn_dns_parser.h"
#include "core/media_manager.h"
#include "core/state/meta_data.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/masking.h"
#include "foundation/text/time_text.h"
#include "protocol/messages/video_stream.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/video_statics.h"
#include "video/downlink/stream_manager.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kHttpOk = 200;
constexpr u32 kHttpFound = 302;
constexpr u32 kNoHttp = 700;

constexpr u32 kReconnectWindowMs = 15000;
constexpr u32 kMaxReconnects = 3;
constexpr u32 kRecvTimeoutMs = 10000;
constexpr u32 kVideoFramesPerAudioCheck = 50;

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

P2PCdnDnsParser& resolver() {
    return *MediaManager::instance()->getP2PCdnDnsParser();
}

VideoAppManager& app() {
    return VideoManager::instance()->getMyAppManager();
}

/// Calls `action` with the stream's stage statistics, which a FLAC pull does not have.
void withStages(u64 streamId, const std::function<void(VideoStageStatics&)>& action) {
    // The statistics may be absent, and then the action is skipped. Callers that serve both kinds
    // of pull need no check of their own.
    if (const auto stages = app().getVideoStatics().getVideoStageStatic(streamId)) {
        action(*stages);
    }
}

void stampStage(u64 streamId, void (VideoStageStatics::*setter)(u64)) {
    withStages(streamId,
               [setter](VideoStageStatics& stages) { (stages.*setter)(host::tickCount64()); });
}

/// Why the receiver can never reach the URL's server, or null when it may. The resolver would look
/// up such a host every second, for as long as the stream stays open.
const char* unusableTarget(const HttpUrl& target, bool isAddressGiven) {
    // Tested before the address, since knowing the address does not help without a port.
    if (target.m_port == 0) {
        return "no port that can be reached";
    }
    // With an address at hand the host is not looked up, so an empty or IPv6 host does no harm. A
    // URL with such a host still works when the request brings an address list.
    if (isAddressGiven) {
        return nullptr;
    }
    if (target.m_host.empty()) {
        return "no host";
    }
    if (target.m_host.starts_with('[')) {
        return "an IPv6 address, and a pull connects over IPv4";
    }
    return nullptr;
}

}  // namespace

FlvReceiver::FlvReceiver(u32 kind, u64 streamId)
    : HttpClient(TransportThread::instance()), m_kind(kind), m_streamId(streamId) {
    // A FLAC pull leaves the code rate at 0, and the address stays 0 until connectTo() has one.
    m_source.m_codeRate = 0;
    m_source.m_cdnIp = 0;
}

FlvReceiver::~FlvReceiver() {
    if (isFlv() && VideoManager::instance() != nullptr) {
        app().getVideoStatics().deleteVideoStageStatic(m_streamId);
    }
    reports().removeReportCallbacker(m_streamId);
    // Closes the connection and takes back a lookup still under way, which the resolver knows by
    // stream id and would otherwise answer for a stream that is gone.
    stop();
    logMessage(kLogInfo, "%s Flv destroy FlvReceiver streamId:%llu", kFlvPlayTag, m_streamId);
}

void FlvReceiver::setFlvParam(const FlvStreamParams& params) {
    reports().addReportCallbacker(m_streamId, StreamType::kFlvLive);
    const u64 now = host::tickCount64();
    logMessage(kLogInfo, "qualityData onSetFlvParam  #[%s]#, now: %llu", timeString().c_str(), now);
    setCommonParams(params, params.m_url);
    app().getVideoStatics().addVideoStageStatic(m_streamId)->setFlvTime(now, params.m_flvId);

    m_codeRateParam = params.m_codeRate;
    const std::string streamName = FindValue(params, "streamName");
    // The request's own rate wins, and the "original_bitrate" parameter stands in when it is 0. A
    // rate of 0 with a parameter of 2000 gives 2000 and a kOriginalBitrate dimension of true; a
    // rate of 1500 gives 1500 and false.
    const auto codeRate = static_cast<u32>(
        m_codeRateParam != 0 ? m_codeRateParam
                             : parseDecimal(FindValue(params, "original_bitrate")));
    reports().addReportDimension(m_streamId, DimensionKey::kOriginalBitrate, m_codeRateParam == 0);
    reports().addReportDimension(m_streamId, DimensionKey::kCodeRateBps, codeRate);
    reports().addReportDimension(m_streamId, DimensionKey::kStreamName, streamName);

    // Locked this late because setCommonParams() takes the same lock inside.
    const std::lock_guard lock(m_sourceLock);
    m_source.m_streamName = streamName;
    m_source.m_codeRate = codeRate;
}

void FlvReceiver::setFlacParam(const FlvStreamParams& params) {
    reports().addReportCallbacker(m_streamId, StreamType::kFlacLive);
    setCommonParams(params, params.m_flacUrl);
}

void FlvReceiver::setCommonParams(const FlvStreamParams& params, const std::string& url) {
    m_uid = params.m_uid;
    m_publishId = static_cast<u32>(params.m_publishId);
    m_ipList = splitString(params.m_ipList, ",");
    reports().addReportDimension(m_streamId, DimensionKey::kAnchorUid, m_uid);
    reports().addReportDimension(m_streamId, DimensionKey::kLine, params.m_flvId);
    // Takes m_sourceLock itself, so it has to return before the lock below is taken.
    setUrl(url);

    const std::lock_guard lock(m_sourceLock);
    m_source.m_lineId = params.m_flvId;
}

// A missing key is logged and gives an empty string, so callers cannot tell it from a key with an
// empty value.
std::string FlvReceiver::FindValue(const FlvStreamParams& params, const std::string& key) const {
    const auto found = params.m_params.find(key);
    if (found == params.m_params.end()) {
        logMessage(kLogInfo, "%s Flv streamid:%llu,Warning! FindValue failed %s does  not exist",
                   LogTag::kP2pCdn, m_streamId, key.c_str());
        return {};
    }
    return found->second;
}

void FlvReceiver::setUrl(const std::string& url) {
    // The full URL is kept for the request. Reports and m_source get the masked one, so what
    // getSource() returns cannot be used to connect.
    m_url = url;
    const std::string shownUrl = maskUrl(url);
    reports().addReportDimension(m_streamId, DimensionKey::kStreamUrl, shownUrl);

    const std::lock_guard lock(m_sourceLock);
    m_source.m_streamUrl = shownUrl;
}

FlvSource FlvReceiver::getSource() const {
    const std::lock_guard lock(m_sourceLock);
    return m_source;
}

// Does not close an earlier connection, so a running pull has to go through stop() first, as
// onRedirect() and the manager's restart do.
void FlvReceiver::start() {
    if (isFlv()) {
        FirstVideoStatics& firstVideo = app().getVideoStatics().getFirstVideoStatics();
        firstVideo.setProxyFetchResult(FirstPlayStatics::kFromCdn);
        firstVideo.setProxyLoginResult(true, host::tickCount());
    }
    // Statistics and parser start afresh, so that bytes left from the last connection are not
    // joined to the new one. The code rate has to be set again after the reset.
    m_statics.reset();
    m_handler.reset();
    m_statics.setProxyCodeRate(m_codeRateParam);
    // This can fail before it returns, and has then already called stop() and told the host. What
    // follows must therefore also suit a closed receiver.
    connect();
    if (isFlv()) {
        audioRecv::packetHandler().resetAudioReceiver(m_streamId);
    }
}

// Can be called again on a stopped receiver, as happens when the destructor follows a failed pull.
void FlvReceiver::stop() {
    closeConnection();
    m_handler.dropEarlyTags();
    if (isFlv()) {
        audioRecv::packetHandler().resetAudioReceiver(m_streamId);
        app().getVideoStatics().getVideoQualityStatistics().onSwitchUrl(host::tickCount(),
                                                                        m_streamId);
        // There may be no stream manager for this id, for example when the pull ended before a 200
        // announced the stream.
        if (StreamManager* stream = app().getSubscribeManager().getStreamManager(m_streamId)) {
            stream->resetComponents(host::tickCount(), /*restart=*/true);
        }
    }
}

// Leaves the stream's buffers alone, which is why onDisconnect() uses it instead of stop().
// Clearing m_resolving also makes onHostIp() drop an answer that comes too late.
void FlvReceiver::closeConnection() {
    closeAndReset();
    if (std::exchange(m_resolving, false)) {
        resolver().removeStream(m_streamId);
    }
}

void FlvReceiver::connect() {
    // The address is chosen in order: a dotted IPv4 host in the URL, an entry of the request's
    // list, the resolver's cached address, and last a new lookup, which ends this call and goes on
    // in onHostIp().
    const HttpUrl& target = parseUrl(m_url);
    const std::string addresses =
        m_ipList.empty() ? "with empty vecIps" : "vecIps_0 " + m_ipList.front();
    logMessage(kLogInfo, "%s Flv streamid:%llu, parse url host %s, port %u, resource %s, %s",
               kFlvPlayTag, m_streamId, target.m_host.c_str(), target.m_port,
               maskUrl(target.m_path).c_str(), addresses.c_str());
    {
        const std::lock_guard lock(m_sourceLock);
        // The URL's own host is kept here, even when an address from the list is used to connect.
        m_source.m_host = target.m_host;
    }

    std::string host = target.m_host;
    const bool isAddressGiven = isDottedIPv4(host) || !m_ipList.empty();
    if (const char* fault = unusableTarget(target, isAddressGiven)) {
        logMessage(kLogInfo, "%s Flv streamid:%llu, cannot pull from host %s, port %u: %s",
                   kFlvPlayTag, m_streamId, target.m_host.c_str(), target.m_port, fault);
        stop();
        notifyNoResource(0);
        return;
    }
    if (!isDottedIPv4(host) && !m_ipList.empty()) {
        // The clock picks the entry, so that reconnects can spread over the list: a tick count of
        // 1001 with three entries gives index 2.
        host = m_ipList[host::tickCount() % m_ipList.size()];
    }
    reports().addReportDimension(m_streamId, DimensionKey::kCdnDomain, host);
    if (isAddressGiven) {
        // A list entry that is no IPv4 address becomes 0, which connectTo() handles as a failed
        // lookup.
        connectTo(parseIpv4(host).value_or(0));
    } else if (const u32 cachedIp = resolver().getHostIp(host); cachedIp != 0) {
        connectTo(cachedIp);
    } else {
        requestHostIp(host);
    }
}

void FlvReceiver::requestHostIp(const std::string& host) {
    stampStage(m_streamId, &VideoStageStatics::setCdnParseBeginTime);
    // Set before the request, so that onHostIp() accepts the answer however soon it comes.
    m_resolving = true;
    resolver().parseFlvHost(host, m_streamId);
}

void FlvReceiver::onHostIp(u32 ip) {
    // A name that is tried every second can be answered more than once.
    if (!std::exchange(m_resolving, false)) {
        return;
    }
    stampStage(m_streamId, &VideoStageStatics::setCdnParseEndTime);
    logMessage(kLogInfo, "%s Flv streamid:%llu,qualityData-32 cdn parse http return #[%s]#",
               kFlvPlayTag, m_streamId, timeString().c_str());
    logMessage(kLogInfo, "%s Flv streamid:%llu, host to ip successed, IP %s", kFlvPlayTag,
               m_streamId, ipToBracketString(ip).c_str());
    connectTo(ip);
}

// Both the resolved and the given addresses end here. An address of 0 stops the pull and reports
// no resource, with status 0 because no server has answered.
void FlvReceiver::connectTo(u32 ip) {
    if (ip == 0) {
        logMessage(kLogInfo, "%s Flv streamid:%llu, host to ip fail, IP 0.0.0.0", kFlvPlayTag,
                   m_streamId);
        stop();
        notifyNoResource(0);
        return;
    }
    {
        const std::lock_guard lock(m_sourceLock);
        m_source.m_cdnIp = ip;
    }
    reports().addReportDimension(m_streamId, DimensionKey::kCdnIp, ipToString(ip));
    withStages(m_streamId, [ip](VideoStageStatics& stages) { stages.setflvCdnIp(ip); });
    // A channel that cannot be opened takes the same way out as a connection that breaks later, so
    // the host hears of both alike.
    if (!openTcpChannel(ip, {getPort()})) {
        onDisconnect();
    }
}

void FlvReceiver::onConnect() {
    logMessage(kLogInfo, "%s Flv streamId:%llu qualityData-4 connected time #[%s]# ", kFlvPlayTag,
               m_streamId, timeString().c_str());
    stampStage(m_streamId, &VideoStageStatics::setConnectedTime);
    m_handler.setNeedAlign(true);
    // Tested before the request is sent, so a connection over the limit costs the server no
    // answer. The refusal ends in onDisconnect(), like a broken connection.
    if (!passesReconnectLimit(host::tickCount())) {
        logMessage(kLogInfo, "%s Flv streamId:%llu reconnect %u times in %u ms, disconnect link",
                   kFlvPlayTag, m_streamId, kMaxReconnects, kReconnectWindowMs);
        m_statics.m_reconnectLimitHits.add();
        onDisconnect();
        return;
    }
    m_statics.touch(host::tickCount());
    if (!buildMethodRequest("GET")) {
        onDisconnect();
    }
}

// The first connection opens a window and three in all pass within it. Connections at 1000, 3000
// and 5000 ms pass, one at 7000 is refused, and one at 16000 opens a new window. stop() and
// start() leave the window as it is, so redirects count too and a quick loop of them comes to an
// end.
bool FlvReceiver::passesReconnectLimit(u32 now) {
    // The unsigned difference stays right when the tick count wraps. A start of 0 means that no
    // window has been opened yet.
    if (m_reconnectWindowStart == 0 || now - m_reconnectWindowStart >= kReconnectWindowMs) {
        m_reconnectWindowStart = now;
        m_reconnectCount = 0;
        return true;
    }
    return ++m_reconnectCount < kMaxReconnects;
}

// Handles a connection that ended by itself, one that could not be made or used, and a body that
// came to its end. The code sent to the host stays 0 when none of the three checks finds a fault.
void FlvReceiver::onDisconnect() {
    logMessage(kLogInfo, "%s Flv streamId:%llu on connect fail dataSize %u", kFlvPlayTag,
               m_streamId, getTotalRecvBytes());
    m_statics.m_connectFailures.add();
    // A server that ends its stream ends it after a whole tag, and ends its answer's body as
    // HTTP and TLS say. Bytes left of a tag mean the stream broke off, or what came last was not
    // FLV; a body cut short means it broke off between tags. Either way the host hears that it did
    // not end whole.
    i32 httpCode = 0;
    // The causes are read while the connection still stands, because closeConnection() resets it.
    // The certificate comes first, since a refusal there explains the failure better than leftover
    // bytes. Its text is a copy, so it can still be passed on after the close.
    const std::string certificateProblem = refusedCertificate();
    if (!certificateProblem.empty()) {
        logMessage(kLogInfo, "%s Flv streamId:%llu the server's certificate is refused: %s",
                   kFlvPlayTag, m_streamId, certificateProblem.c_str());
        httpCode = FlvStatusEvent::kCertificateRefused;
    } else if (const std::size_t held = m_handler.heldBytes(); held != 0) {
        logMessage(kLogInfo, "%s Flv streamId:%llu stream ends inside a tag, %u bytes unread",
                   kFlvPlayTag, m_streamId, static_cast<u32>(held));
        httpCode = FlvStatusEvent::kInterrupted;
    } else if (isBodyBrokenOff()) {
        logMessage(kLogInfo, "%s Flv streamId:%llu stream breaks off before its answer's end",
                   kFlvPlayTag, m_streamId);
        httpCode = FlvStatusEvent::kInterrupted;
    }
    // What the stream's buffers hold is still played out; the next stop or start empties them.
    closeConnection();
    notifyDisconnected(httpCode, certificateProblem);
    notifyStreamState();
}

void FlvReceiver::OnHeaderComplete() {
    // Copied, because stop() resets the connection before the status is handed to
    // notifyNoResource().
    const u32 status = getStatus();
    // The headers count towards the stream's traffic, as the body does in OnData().
    countBytes(getHeaderBytes());
    // First, because every way on but a 200 forgets the response.
    if (isNoHttp()) {
        const std::string text = describeNoHttpResponse();
        logMessage(kLogInfo, "%s streamid:%llu %s", kFlvPlayTag, m_streamId, text.c_str());
        FlvManager::reportErr2Server(FlvManager::kNoStatusLine, text);
    }

    const std::string serverIp = ipToBracketString(m_source.m_cdnIp);
    if (status == kHttpOk) {
        onHeader200();
    } else if (status == kHttpFound) {
        onRedirect();
    } else if (status == kNoHttp) {
        logMessage(kLogInfo,
                   "%s Flv Warning!!! streamId:%llu, on header complete, get http status %u, "
                   "serverIp %s Header %s",
                   kFlvPlayTag, m_streamId, status, serverIp.c_str(), getResponseHeader().c_str());
        // A FLAC pull is stopped here, while an FLV pull stays open and is left to the receive
        // timeout or a disconnect.
        if (!isFlv()) {
            stop();
        }
    } else {
        logMessage(
            kLogInfo,
            "%s Flv streamId:%llu, on header complete, get http status %u serverIp %s Header %s",
            kFlvPlayTag, m_streamId, status, serverIp.c_str(), getResponseHeader().c_str());
        // Any other status, such as 404, ends the pull, and the host is given the number.
        stop();
        notifyNoResource(status);
    }
}

void FlvReceiver::onHeader200() {
    if (isFlv()) {
        const u64 now = host::tickCount64();
        stampStage(m_streamId, &VideoStageStatics::setFlvHeader200);
        stampStage(m_streamId, &VideoStageStatics::setHeaderCompleteTime);
        logMessage(
            kLogInfo,
            "%s Flv streamId:%llu qualityData-5 on header complete 200 #[%s]#, systemTime: %llu",
            kFlvPlayTag, m_streamId, timeString().c_str(), now);
    }
    logMessage(kLogInfo, "%s Flv streamId:%llu on header complete, http status %u serverIp %s",
               kFlvPlayTag, m_streamId, kHttpOk, ipToBracketString(m_source.m_cdnIp).c_str());
    // The video side has to know the stream before its first tags arrive and before
    // notifyConnected() tells the host. A FLAC pull has no video to announce.
    if (isFlv()) {
        fakeVideoStreamInfo();
    }
    // Undoes the setting of onConnect(), so the flag is up just between the connection and a 200.
    m_handler.setNeedAlign(false);
    notifyConnected();
}

/// Has the video side treat the pull as a stream that a proxy announced and the host subscribed to.
void FlvReceiver::fakeVideoStreamInfo() {
    logMessage(kLogInfo, "%s Flv streamid:%llu,fake flv stream, uid: %llu", kFlvPlayTag, m_streamId,
               m_uid);
    PNotifyCurrentStream4 notice;
    notice.m_uid = m_uid;
    notice.m_metaDatasMap[MetaDataKey::kPublishId] = m_publishId;
    SubscribeManager& subscriptions = app().getSubscribeManager();
    // The notice goes first, then the stream manager is looked up and given its values, and the
    // subscription comes last, so that it finds the stream already described.
    subscriptions.onFlvNotifyCurrentStream4(m_streamId, notice);
    if (StreamManager* stream = subscriptions.getStreamManager(m_streamId)) {
        stream->setNotifyValue(getUrlStreamNumber());
        stream->setNotifyKind(m_source.m_lineId);
    }
    subscriptions.subscribeStreamByApp(m_streamId, /*subscribe=*/true, /*autoSubscribe=*/false);
}

// Turns the pull to the new location by a full stop and start. The host hears of the new server
// first.
void FlvReceiver::onRedirect() {
    stampStage(m_streamId, &VideoStageStatics::setFlvHeader302);
    logMessage(kLogInfo, "%s Flv streamId:%llu qualityData-51 on header complete, 302 #[%s]#",
               kFlvPlayTag, m_streamId, timeString().c_str());
    // A copy, since stop() below resets the connection that holds the response.
    const std::string location = getLocation();
    const HttpUrl target = splitUrl(location);

    HttpRedirectEvent event;
    event.m_uid = m_uid;
    event.m_publishId = m_publishId;
    event.m_port = target.m_port;
    event.m_host = target.m_host;
    host::deliver(event);

    // The listed addresses belong to the old host. If they stayed, connect() would prefer them and
    // send the new request to the old server.
    m_ipList.clear();
    setUrl(location);
    logMessage(kLogInfo, "%s Flv streamId:%llu on header complete, http status %u, location:%s",
               kFlvPlayTag, m_streamId, kHttpFound, m_source.m_streamUrl.c_str());
    // The new URL is already in place, so start() picks it up. Stopping first closes the old
    // connection and empties the buffers, which start() alone would not do.
    stop();
    start();
}

void FlvReceiver::OnData(std::string_view bytes) {
    // Counted on arrival, so the total includes bytes that the parser is still holding.
    countBytes(static_cast<u32>(bytes.size()));
    m_handler.appendData(bytes, blockTime());
}

/// The answer's body is whole. A server that keeps the connection for another request, as HTTP/1.1
/// lets it, would otherwise hold it open, silent, with the stream at its end.
void FlvReceiver::OnDataComplete() {
    // Other statuses have been dealt with in OnHeaderComplete() by now.
    if (getStatus() != kHttpOk || !isBodyDelimited()) {
        return;  // a body that runs to the close ends with it
    }
    logMessage(kLogInfo, "%s Flv streamId:%llu the answer's body is whole, %u bytes", kFlvPlayTag,
               m_streamId, getTotalRecvBytes());
    // Goes the way of a disconnect, so that a body ending inside a tag is still reported as
    // interrupted, and one ending after a whole tag with code 0.
    onDisconnect();
}

// Each byte is entered twice, in the receiver's own total and in the stream's report, so new
// traffic should be counted through here to keep the two in step.
void FlvReceiver::countBytes(u32 count) {
    m_statics.m_totalBytes.add(count);
    reports().addReportData(m_streamId, ReportKey::kCdnTotalBytes, count);
}

// Run from the manager's periodic check, so a silent server is noticed at the first check after
// the ten seconds.
void FlvReceiver::checkRecvState(u32 now) {
    // A time of 0 means there is nothing yet to measure from, and no timeout is raised. With a
    // last time of 50000, a check at 55000 still waits and one at 61000 gives up.
    const u32 last = m_statics.lastData();
    // Tags that came early and wait for their time are not yet played: the server is not silent.
    if (last != 0 && !m_handler.holdsEarlyTags() && seqNewer(now, last + kRecvTimeoutMs)) {
        logMessage(kLogInfo, "%s Flv streamid:%llu, no data recv, pass %u serverIp %s", kFlvPlayTag,
                   m_streamId, now - last, ipToBracketString(m_source.m_cdnIp).c_str());
        stop();
        // Without this the old time would remain, and the next check would report the same timeout
        // again. The status in m_handler goes too, so a later start is not mixed with old data.
        m_statics.reset();
        m_handler.reset();
        notifyRecvTimeout();
        notifyStreamState();
    }
    checkAudio();
}

void FlvReceiver::checkAudio() {
    // Returns without clearing, so the counts add up over several checks until more than 50 video
    // frames have come. Time alone does not trigger the test: a stream without video is not
    // judged.
    if (m_statics.videoFramesSinceCheck() <= kVideoFramesPerAudioCheck) {
        return;
    }
    // Not one audio frame beside at least 51 video frames counts as missing audio. The reason is
    // left with the audio receiver, if there is one, and the pull itself goes on.
    if (m_statics.audioFramesSinceCheck() == 0 && isFlv()) {
        logMessage(kLogInfo, "%s no flv audio data recv serverIp %s", LogTag::kFlv,
                   ipToBracketString(m_source.m_cdnIp).c_str());
        if (const auto audio = audioRecv::packetHandler().findAudioReceiver(m_streamId)) {
            audio->getDiagnose().setReasonCode(AudioDiagnose::kNoAudioData);
        }
    }
    // Starts the next round, whether or not audio was found, so audio that stops later is noticed
    // too.
    m_statics.clearFrameCounts();
}

}  // namespace VXMediaTrans
