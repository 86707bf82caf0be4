/*
 * Accepts on-demand playback and download requests without acting on them: a handler logs the
 * arguments and returns, or is empty for the types given to ignore. No manager is called and no
 * state is changed. The registration still matters, because dispatch logs a failed lookup for a
 * type that is not in the table.
 */
#include "core/requests/request_handler.h"
#include "foundation/log.h"
#include "foundation/text/masking.h"

namespace VXMediaTrans {
namespace {

void onVodPause(const VodPauseRequest& request) {
    // The log call is variadic, where a bool would be promoted to int; the explicit u32 gives %u
    // the unsigned argument that it expects.
    logMessage(kLogInfo, "onVodPause StreamId:%llu, Pause:%u", request.m_streamId,
               u32{request.m_pause});
}

void onVodSeek(const VodSeekRequest& request) {
    logMessage(kLogInfo, "onVodSeek StreamId:%llu, presentTime:%u", request.m_streamId,
               request.m_presentTime);
}

void onPlayerReadData(const VodReadDataRequest& request) {
    logMessage(kLogInfo, "onVod onPlayerReadData m_offset %llu m_len %llu m_streamID %llu",
               request.m_offset, request.m_length, request.m_streamId);
}

void onVodTrickPlay(const VodTrickPlayRequest& request) {
    logMessage(kLogInfo, "onVodTrickPlay StreamId:%llu, playSpeed:%u", request.m_streamId,
               request.m_playSpeed);
}

void onVodLoopPlay(const VodLoopPlayRequest& request) {
    logMessage(kLogInfo, "onVodLoopPlay StreamId:%llu, Loop:%d", request.m_streamId,
               request.m_loop);
}

void onVodHttpDnsIps(const VodHttpDnsIpsRequest& request) {
    logMessage(kLogInfo, "onVodHttpDnsIps StreamId:%llu, ips:%s", request.m_streamId,
               request.m_ips.c_str());
}

void onVodSetMaxCacheRomTime(const VodMaxCacheTimeRequest& request) {
    logMessage(kLogInfo, "onVodSetMaxCacheRomTime StreamId:%llu, time:%d", request.m_streamId,
               static_cast<int>(request.m_time));
}

void onTieAVStreamUrl(const TieAVStreamUrlRequest& request) {
    // Only the masked form of the URL goes to the log, so a new log line here needs maskUrl too.
    logMessage(kLogInfo, "onTieAVStream url:%s, StreamId:%llu", maskUrl(request.m_url).c_str(),
               request.m_streamId);
}

}  // namespace

void RequestHandler::addOnDemandHandlers() {
    add(Guard::kNone, onVodPause);
    add(Guard::kNone, onVodSeek);
    add(Guard::kNone, onPlayerReadData);
    add(Guard::kNone, onVodTrickPlay);
    add(Guard::kNone, onVodLoopPlay);
    add(Guard::kNone, onVodHttpDnsIps);
    add(Guard::kNone, onVodSetMaxCacheRomTime);
    add(Guard::kNone, onTieAVStreamUrl);
    // The empty handlers spare these types the log line about a missing handler, while dispatch
    // still counts them.
    ignore<HlsHostIp, DownloadSetupRequest, DownloadTaskRequest, PauseDownloadRequest,
           DownloadOptionsRequest>();
}

}  // namespace VXMediaTrans
