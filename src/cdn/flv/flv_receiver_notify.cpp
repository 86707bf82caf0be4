// What an FLV pull tells the host and the servers.

#include <vxmediatrans/events/cdn.h>

#include "cdn/flv/flv_receiver.h"
#include "core/config/media_trans_config.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"

namespace VXMediaTrans {
namespace {

constexpr i32 kHttpOk = 200;
constexpr std::size_t kMaxDiagnosisBytes = 4095;

}  // namespace

// `kConnected` is the one status for which `notifyStatus` keeps the last-data stamp, so the
// no-data check stays in force after this call.
void FlvReceiver::notifyConnected() {
    logMessage(kLogInfo,
               "%s Flv streamid:%llu notify FlvStatus OnConnected uid %lld publishid %u flvid %u, "
               "status:%d, httpCode:%d, addr:%s",
               kFlvPlayTag, m_streamId, m_uid, m_publishId, m_source.m_lineId,
               reportedStatus(FlvStatusEvent::kConnected), kHttpOk, serverAddress().c_str());
    notifyStatus(FlvStatusEvent::kConnected, kHttpOk, 0);
}

void FlvReceiver::notifyDisconnected(i32 httpCode, const std::string& certificateProblem) {
    // `m_source` is read without `m_sourceLock` here and in the other notices: they run on the
    // transport thread, which is also the one that writes it. The lock is for callers of
    // `getSource` on other threads.
    logMessage(kLogInfo,
               "%s Flv streamId:%llu notify FlvStatus OnDisConnected uid %lld publishid %u flvid "
               "%u, httpCode:%d, status:%d, addr:%s",
               kFlvPlayTag, m_streamId, m_uid, m_publishId, m_source.m_lineId, httpCode,
               reportedStatus(FlvStatusEvent::kDisconnected), serverAddress().c_str());
    notifyStatus(FlvStatusEvent::kDisconnected, httpCode, 0, certificateProblem);
}

void FlvReceiver::notifyNoResource(u32 httpCode) {
    logMessage(kLogInfo,
               "%s Flv streamId:%llu, notify FlvStatus OnNoResource uid %lld error:%s flvid %u, "
               "httpCode:%d, status:%d, addr:%s",
               kFlvPlayTag, m_streamId, m_uid, std::to_string(httpCode).c_str(), m_source.m_lineId,
               httpCode, reportedStatus(FlvStatusEvent::kNoResource), serverAddress().c_str());
    // The code goes in twice: an FLV pull answered with 404 reports 404 as `m_httpCode` and again
    // as `m_publishIdOrError`.
    notifyStatus(FlvStatusEvent::kNoResource, static_cast<i32>(httpCode), httpCode);
}

// A stream gone silent is told as `kNoResource`, not as `kDisconnected`. `kTimedOut` in place of
// the HTTP code sets it apart from a server's refusal, and the error of 0 leaves an FLV pull's
// `m_publishIdOrError` at 0.
void FlvReceiver::notifyRecvTimeout() {
    logMessage(kLogInfo,
               "%s Flv streamId:%llu notify FlvStatus OnDisConnected, recv timeout uid %lld "
               "publishid %u flvid %u, httpCode:%d, status:%d, addr:%s",
               kFlvPlayTag, m_streamId, m_uid, m_publishId, m_source.m_lineId,
               FlvStatusEvent::kTimedOut, reportedStatus(FlvStatusEvent::kNoResource),
               serverAddress().c_str());
    notifyStatus(FlvStatusEvent::kNoResource, FlvStatusEvent::kTimedOut, 0);
}

// Callers hand `notifyStatus` the plain status, since it applies this shift itself; one shifted
// beforehand would get the FLAC offset twice.
u32 FlvReceiver::reportedStatus(u32 status) const {
    return isFlv() ? status : status + FlvStatusEvent::kFlacOffset;
}

void FlvReceiver::notifyStatus(u32 status, i32 httpCode, u32 error,
                               const std::string& certificateProblem) {
    // Tests the plain status, before the FLAC shift, so one comparison covers both kinds of pull.
    if (status != FlvStatusEvent::kConnected) {
        // Every other status comes with the connection ended. Else the no-data check would end
        // the pull a second time 10 s on, and empty the buffers that may still play out.
        m_statics.forgetLastData();
    }
    FlvStatusEvent event;
    event.m_status = reportedStatus(status);
    event.m_httpCode = httpCode;
    event.m_uid = m_uid;
    event.m_publishIdOrError = event.m_status == FlvStatusEvent::kNoResource ? error : m_publishId;
    event.m_lineId = m_source.m_lineId;
    event.m_address = serverAddress();
    event.m_streamId = m_streamId;
    event.m_streamKind = m_kind;
    event.m_certificateProblem = certificateProblem;
    host::deliver(event);
}

void FlvReceiver::notifyStreamState() const {
    FlvFrameEvent event;
    event.m_uid = m_uid;
    // The number from the URL and the line id say which stream is meant; what happened to it is
    // told by the reason in `m_states`.
    event.m_notifyValue = getUrlStreamNumber();
    event.m_notifyKind = m_source.m_lineId;
    event.m_version = VXUserInfo::kTransVersion;
    event.m_states[FlvFrameEvent::kReasonKey] = FlvFrameEvent::kConnectionEnded;
    event.m_streamId = m_streamId;
    host::deliver(event);
}

void FlvReceiver::notifySoundLeftOut(u8 soundFormat) const {
    FlvFrameEvent event;
    event.m_uid = m_uid;
    event.m_notifyValue = getUrlStreamNumber();
    event.m_notifyKind = m_source.m_lineId;
    event.m_version = VXUserInfo::kTransVersion;
    event.m_states[FlvFrameEvent::kReasonKey] = FlvFrameEvent::kSoundNotAac;
    event.m_states[FlvFrameEvent::kSoundFormatKey] = soundFormat;
    event.m_streamId = m_streamId;
    host::deliver(event);
}

// Takes `m_source.m_streamUrl` because `m_url` holds secrets and is kept for the request. The
// response header stands last, so the cut to `kMaxDiagnosisBytes` eats into its end before it
// reaches the status, the URL or the addresses.
std::string FlvReceiver::describeNoHttpResponse() const {
    const std::string text = formatText(
        "Flv header staus: %u isPhoneRooted %d url %s server_ip %s ConnId %d myUid %llu "
        "myip %s Header %s",
        getStatus(), MediaTransConfig::instance()->getPhoneRooted(), m_source.m_streamUrl.c_str(),
        ipToBracketString(m_source.m_cdnIp).c_str(), getConnId(), VXUserInfo::instance()->getUid(),
        ipToBracketString(VXMediaTrans::getLocalIp()).c_str(), getResponseHeader().c_str());
    return text.substr(0, kMaxDiagnosisBytes);
}

/// The 5678 of ".../vexalive/1234-5678-9-abc"; 0 for a URL of another form.
u64 FlvReceiver::getUrlStreamNumber() const {
    constexpr std::string_view kMark = "vexalive";
    const std::size_t mark = m_url.find(kMark);
    if (mark == std::string::npos) {
        return 0;
    }
    // Starts past the mark and the one character after it, so at the first 1 of "1234-5678-9-abc".
    const std::size_t firstDash = m_url.find('-', mark + kMark.size() + 1);
    // The second dash need only exist, its place is not used: "1234-5678" alone gives 0.
    if (firstDash == std::string::npos || m_url.find('-', firstDash + 1) == std::string::npos) {
        return 0;
    }
    // Passes on "5678-9-abc", where the dash ends the number.
    return parseDecimal(std::string_view(m_url).substr(firstDash + 1));
}

std::string FlvReceiver::serverAddress() const {
    return m_source.m_cdnIp != 0 ? ipToString(m_source.m_cdnIp) : std::string();
}

}  // namespace VXMediaTrans
