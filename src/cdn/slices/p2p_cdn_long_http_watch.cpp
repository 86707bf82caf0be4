// What a long pull does on its timers: notice a silent CDN, and keep its subscribers.

#include <algorithm>

#include <vxmediatrans/events/cdn.h>
#include <vxmediatrans/requests/stream.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "cdn/slices/p2p_cdn_long_http.h"
#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/time_text.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/receiver/p2p_receiver.h"
#include "p2p/sub_stream.h"
#include "stats/report/p2p_cdn_statics.h"

namespace VXMediaTrans {
namespace {

// Acts on the silence since m_lastDataTime and on the rhythm of the slices. checkCdnData reports
// the first silence beyond noDataLimitMs and then samples the mean slice gap about every five
// seconds. dispatchKeepAlive looks at the same time stamp, but only for a signal stream pulled in
// part, and passes a keep-alive on for each sub-stream that carries() finds in the mask.
constexpr u32 kRhythmPeriodMs = 5000;
constexpr u32 kKeepAliveAfterMs = 100;
/// A quiet signal stream still has a slice this often.
constexpr u32 kSignalSliceIntervalMs = 1000;

}  // namespace

// The bound is tested before the shift, so an index from kMaxSubStreams on gives false and never
// reaches the shift. A mask of 5 (binary 101) carries sub-streams 0 and 2.
bool P2PCdnLongHttp::carries(u32 subStreamIndex) const {
    return subStreamIndex < kMaxSubStreams && (getSubStream() >> subStreamIndex & 1) != 0;
}

void P2PCdnLongHttp::checkCdnData(u32 now) {
    const u32 silenceMs = stampSpan(m_lastDataTime, now);
    if (!m_noDataReported && silenceMs > noDataLimitMs()) {
        reportNoData(silenceMs);
    }
    sampleSliceRhythm(now);
}

u32 P2PCdnLongHttp::noDataLimitMs() const {
    const u32 limitMs = p2p::config().getCheckCdnDataInterval();
    // Only a signal stream pulled in part gets extra time; for the rest the configured limit
    // stands as it is.
    if (isFullStream() || m_receiver.getStreamType() != StreamKind::kP2PSignal) {
        return limitMs;
    }
    // The longest run of slices that belong to other sub-streams, or the first run and the last one
    // together, as slices go round the sub-streams.
    u32 run = 0;
    // With m_baseSubs 8 and sub-streams 2 and 5 carried, the gaps are 0-1, 3-4 and 6-7, two slices
    // each. The last and the first join across the wrap to four, so the limit grows by 4000 ms.
    u32 longestRun = 0;
    u32 firstRun = 0;
    u32 lastRun = 0;
    for (u32 index = 0; index < m_params.m_baseSubs; ++index) {
        const bool carried = carries(index);
        if (!carried) {
            ++run;
        }
        // The last index ends a run even when it is not carried; otherwise a gap at the end of the
        // round would be lost.
        if (carried || index + 1 == m_params.m_baseSubs) {
            longestRun = std::max(longestRun, run);
            firstRun = firstRun == 0 ? run : firstRun;
            lastRun = run;
            run = 0;
        }
    }
    longestRun = std::max(longestRun, firstRun + lastRun);
    return limitMs + longestRun * kSignalSliceIntervalMs;
}

void P2PCdnLongHttp::reportNoData(u32 silenceMs) {
    // Set before the rest, and checkCdnData tests it, so a silence that goes on is not reported
    // again every second.
    m_noDataReported = true;
    reportDelay(
        LinkFault::kNoData, ErrorType::kNoData,
        formatText("no cdn data, pass %u %s strId %llu subStream %llu linkStatus %u "
                   "anchorUid %llu rtt %s bH %u status %u seq %llu url %s svr_ip [%s:%u] "
                   "ConnId %d myIp %s",
                   silenceMs, dateTimeText(unixTimeMs()).c_str(), streamId(), getSubStream(),
                   static_cast<u32>(m_state), m_receiver.getAnchorUid(), proxyRttsText().c_str(),
                   m_headerReceived, m_status, m_handler.getLastSeq(), getPublicUrl().c_str(),
                   ipToString(m_serverIp).c_str(), m_serverPort, getConnId(), wanIpText().c_str()));
    if (m_receiver.getStreamType() == StreamKind::kP2PFlac) {
        // The listener goes back to the stream's ordinary audio.
        stopReceive();
        audioRecv::trackSwitcher().deleteTrackSwitcherAndTieRelation(streamId());
        LinkManager::instance()->stopVideoLink(StreamKind::kP2PFlac, streamId());
        audioRecv::packetHandler().deleteAudioReceiver(streamId());
    }
    notifyHost(FlvStatusEvent::kP2pNoData, m_status);
}

void P2PCdnLongHttp::sampleSliceRhythm(u32 now) {
    // Zero means that no period has begun: the first call only starts one, and a sample needs a
    // full period behind it.
    if (m_rhythmStart == 0) {
        m_rhythmStart = now;
    } else if (stampSpan(m_rhythmStart, now) >= kRhythmPeriodMs) {
        statics().addSliceNumSample(m_handler.takeMeanSliceGap());
        m_rhythmStart = now;
    }
}

void P2PCdnLongHttp::dispatchKeepAlive(u32 now) const {
    // Data within the last 100 ms makes a keep-alive needless, so a stream that flows sends none.
    if (isFullStream() || m_receiver.getStreamType() != StreamKind::kP2PSignal ||
        stampSpan(m_lastDataTime, now) < kKeepAliveAfterMs) {
        return;
    }
    PeerStreamManager* exchange = p2p::manager().getPeerStreamManager(streamId());
    // The null test stands in the loop condition: without a peer manager for this stream, nothing
    // is sent.
    for (u32 index = 0; exchange != nullptr && index < m_params.m_baseSubs; ++index) {
        if (carries(index)) {
            exchange->dispatchKeepAliveToPeer(index);
        }
    }
}

}  // namespace VXMediaTrans
