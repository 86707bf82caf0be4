// The entries for streams that come from a CDN or from peers, and the volumes of mixed audio.

#include <utility>

#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/stream.h>

#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/byte_io.h"
#include "foundation/flv.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/signal/signal_stream.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/video/metrics.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/av_sync.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// Feeds streams that arrive over FLV, from a CDN or from peers into per-stream managers. A notice
// has to come first: it records the stream id and creates the manager, and packets or frames for
// an id without one are dropped. Signal streams run beside this with a map of their own. The delay
// helpers turn senders' stamps into samples for the statistics and a biased delay for the caller.
// Mixed-audio volumes are parsed out of script tags, queued per stream together with the audio
// render delay, and handed to the host from the timer.
constexpr u32 kUnknownStreamLogPeriodMs = 1000;
constexpr u32 kVolumeLogIntervalMs = 3000;
constexpr std::string_view kMixAudioPrefix = "onMixAudio:";

/// The AMF0 string with which a script tag's data begins.
struct ScriptText {
    u32 m_dts = 0;
    // A view that owns no bytes, so the struct must not outlive the tag it was read from.
    std::string_view m_text;
};

// Walks an FLV tag in order: type and size (4 bytes), stamp (3 + 1), stream id (3), then the AMF
// type byte, a 16-bit length and the text. Gives nothing when the data does not begin with an AMF
// string.
std::optional<ScriptText> readScriptText(std::string_view tag) {
    constexpr std::size_t kStampOffset = 4;
    constexpr std::size_t kStreamIdSize = 3;

    ByteReader reader(tag);
    reader.skip(kStampOffset);
    // A tag's stamp has its highest byte last.
    u32 dts = reader.readBe<u32, 3>();
    // With low bytes 00 00 64 and a high byte of 01 the stamp is 0x01000064, or 16777316 ms. The
    // byte is widened to u32 first, because a plain shift by 24 would work on a signed int.
    dts |= u32{reader.readU8()} << 24;
    reader.skip(kStreamIdSize);
    if (reader.readU8() != flv::kAmfString) {
        return std::nullopt;
    }
    const std::string_view text = reader.readText(reader.readBe<u16>());
    // One check after the last read covers the reads before it, so a tag cut short is refused here
    // instead of passing on partial text.
    if (!reader.ok()) {
        return std::nullopt;
    }
    return ScriptText{.m_dts = dts, .m_text = text};
}

std::string describe(const MixAudioVolNotify::Volumes& volumes) {
    std::string text;
    for (const auto& [uid, volume] : volumes) {
        text += formatText("[uid:%llu,volume:%u],", uid, volume);
    }
    return text;
}

}  // namespace

void SubscribeManager::onFlvNotifyCurrentStream4(u64 streamId,
                                                 const PNotifyCurrentStream4& notice) {
    if (streamId == 0) {
        logMessage(kLogInfo, "Error! PNotifyCurrentStream4 can't found valid streamId, uid:%llu",
                   notice.m_uid);
        return;
    }
    m_app.getAppIdInfo().updateStreamIds({streamId}, {});
    // Creates no manager when the notice has no metadata; the arrival stamp below is set even
    // then.
    addNewStreamsEx(streamId, notice, StreamKind::kFlv);
    onRecvStreamIds();
    updatePacketSeqGap(streamId);
}

void SubscribeManager::addFlvVideoFrame(u64 streamId, AVFrame& frame, u32 packetCount) {
    StreamManager* stream = getStreamManager(streamId);
    if (stream == nullptr || !stream->isSubscribed()) {
        // The frame comes from the media engine, so one that will not be played has to be given
        // back here or its memory would stay taken.
        host::mediaEngine().releaseFrame(frame);
        return;
    }
    if (const std::optional<u32> delay = m_app.getServerTimeSync().calcDelay(
            stream->getSpeakerUid(), frame.m_capStamp, frame.m_recvStamp, /*isAudio=*/false)) {
        constexpr u32 kBias = ServerTimeSync::kDelayBiasMs;
        // Takes the bias off before the sample is stored: bias + 30 is recorded as 30. A value not
        // above the bias is stored as it is, since the unsigned subtraction would wrap.
        stream->getPlayStatics().addTimeSyncDelay(*delay > kBias ? *delay - kBias : *delay);
    }
    stream->addFlvVideoFrame(frame, packetCount);
}

// Such a stream has no speaker uid in its notice, so the stream id is passed wherever a uid is
// expected. The id is recorded and the host told before the manager is created.
void SubscribeManager::onP2PCdnNotifyCurrentStream4(const P2PCdnNotice& notice) {
    const u64 streamId = notice.m_streamId;
    const MetaData& metaData = notice.m_metaData;
    m_app.getAppIdInfo().updateStreamIds({streamId}, {});
    m_app.getMetaDataHandler().updatePublisherExtraMetaDataEx(streamId, metaData);
    resubscribeOldStreams();
    m_app.getVideoConfig().onNotifyMetaData(streamId, streamId, metaData);
    m_statusNotifier.notifyArrival(streamId, streamId, metaData, notice.m_streamName);

    StreamManager& stream =
        createP2PCdnStreamManager(streamId, valueOr(metaData, MetaDataKey::kPublishId));
    stream.setNotifyValue(notice.m_notifyValue);
    stream.setNotifyKind(notice.m_notifyKind);
    // Without metadata the notice does not count as the stream's arrival in the statistics; a peer
    // relay that already exists for the stream has its status reset instead.
    if (metaData.empty()) {
        if (PeerStreamManager* relay = p2p::manager().getPeerStreamManager(streamId)) {
            relay->resetStatus(false);
        }
    } else {
        onRecvStreamIds();
    }
    resetP2PCdnSeqGapLimit(streamId);
    logMessage(kLogInfo, "%s SubscribeManager::onP2PCdnNotifyCurrentStream4 streamId %llu",
               LogTag::kP2pCdn, streamId);
}

StreamManager* SubscribeManager::findSliceStream(u64 streamId, u32 now) const {
    StreamManager* stream = getStreamManager(streamId);
    // Slices come in large numbers, so a miss is logged just when the tick is a multiple of the
    // period, such as 5000 but not 5001.
    if (stream == nullptr && now % kUnknownStreamLogPeriodMs == 0) {
        logMessage(kLogInfo,
                   "%s Error! addP2PCdnVideoPacket cannot find stramManager streamId %llu",
                   LogTag::kP2pCdn, streamId);
    }
    return stream;
}

void SubscribeManager::addP2PCdnVideoPacket(u64 streamId, const P2PCdnStreamDataPacket& slice,
                                            u32 now) {
    if (StreamManager* stream = findSliceStream(streamId, now)) {
        stream->onRecvP2PCdnPacket(slice, now);
    }
}

void SubscribeManager::addP2PCdnFlacPacket(u64 streamId, const P2PCdnStreamDataPacket& slice,
                                           u32 now) {
    if (StreamManager* stream = findSliceStream(streamId, now)) {
        stream->onFlacStreamData(slice, now);
    }
}

// Repeated notices for the same id are ignored, so a signal stream keeps the packets and state it
// has gathered.
void SubscribeManager::onP2PCdnNotifySignalStream(u64 streamId) {
    if (m_signalStreams.contains(streamId)) {
        return;
    }
    logMessage(kLogInfo,
               "SubscribeManager::onP2PCdnNotifySignalStream, create new stream, streamId:%llu",
               streamId);
    auto stream = std::make_unique<SignalStream>(streamId);
    // The stream is built before the lock is taken, which keeps the locked part down to the
    // insertion.
    const std::lock_guard lock(m_lock);
    m_signalStreams.emplace(streamId, std::move(stream));
}

// Signal slices are looked up in their own map and never reach a StreamManager.
void SubscribeManager::addP2PCdnSignalStreamPacket(u64 streamId,
                                                   const P2PCdnStreamDataPacket& slice, u32 now) {
    if (const auto* stream = findValue(m_signalStreams, streamId)) {
        (*stream)->addPacket(slice, now);
    } else if (now % kUnknownStreamLogPeriodMs == 0) {
        logMessage(kLogInfo,
                   "%s Error! addP2PCdnSignalStreamPacket cannot find stramManager streamId %llu",
                   LogTag::kP2pCdn, streamId);
    }
}

void SubscribeManager::onRecvP2PCdnPacket(PStreamData3& packet, u32 now) {
    if (StreamManager* stream = getStreamManager(packet.m_streamId)) {
        stream->onRecvPacket3(packet, now);
    }
}

// Lets the receiver learn the pace of requests from the packet without handing it over for
// playback, which onRecvP2PCdnPacket does.
void SubscribeManager::onP2PCdnPacketInterval(const PStreamData3& packet, u32 now) {
    if (const StreamManager* stream = getStreamManager(packet.m_streamId)) {
        stream->getVideoReceiver().estimateRequestInterval(packet, now);
    }
}

// Gives nothing until both halves of the clock pair are known. Otherwise the raw delay goes to the
// sub-stream and play statistics, and the caller gets it with the peer bias added.
std::optional<u32> SubscribeManager::calcSliceSyncDelay(const SliceSync& sync) {
    if (sync.m_serverTime == 0 || sync.m_localTime == 0) {
        return std::nullopt;
    }
    // The clock pair moves the local tick onto the server's clock. With tick 5000, local 4000 and
    // server 105000 the server's time is now 106000, so a slice sent at 105900 took 100 ms.
    const u32 delay = host::tickCount() + sync.m_serverTime - sync.m_localTime - sync.m_sendStamp;
    // A delay slightly below zero wraps: -20 becomes 4294967276. Adding a bias of 20 or more
    // brings it back to a small number, so it passes, while one far below zero stays huge and is
    // refused like one that is too long.
    if (delay + ServerTimeSync::kDelayBiasMs > kMaxDelaySampleMs) {
        logMessage(kLogInfo, "%s calcSliceSyncDelay Error! delay %u %u [%u:%u] from %llu",
                   LogTag::kP2pCdn, delay, sync.m_sendStamp, sync.m_localTime, sync.m_serverTime,
                   sync.m_senderUid);
        return std::nullopt;
    }
    if (p2p::isDebugLogOn()) {
        logMessage(kLogInfo, "%s calcSliceSyncDelay delay %u %u [%u:%u] from %llu", LogTag::kP2pCdn,
                   delay, sync.m_sendStamp, sync.m_localTime, sync.m_serverTime, sync.m_senderUid);
    }
    if (P2PCdnStatics* statics = p2p::manager().getP2PCdnStatics(sync.m_streamId)) {
        statics->addSubStreamDelay(p2p::user().getSubStreamIndex(sync.m_sliceSeq), delay);
    }
    if (StreamManager* stream = getStreamManager(sync.m_streamId)) {
        stream->getPlayStatics().addTimeSyncDelay(delay);
    }
    return delay + kP2PDelayBiasMs;
}

std::optional<u32> SubscribeManager::calcP2PPacketDelay(u64 streamId, u64 speakerUid, u32 seq,
                                                        u32 captureStamp, u32 now) {
    const std::optional<u32> delay =
        m_app.getServerTimeSync().calcDelay(speakerUid, captureStamp, now, /*isAudio=*/false);
    if (!delay) {
        return std::nullopt;
    }
    m_app.getVideoStatics().getP2PStatics().addSubStreamDelay(
        p2p::user().getVideoSubStreamIndex(seq), *delay);
    if (StreamManager* stream = getStreamManager(streamId)) {
        stream->getPlayStatics().addTimeSyncDelay(*delay);
    }
    // Exchanges the time sync's bias for the one that peer delays carry. Unsigned arithmetic gives
    // the right sum even if the subtraction wraps on the way.
    return *delay - ServerTimeSync::kDelayBiasMs + kP2PDelayBiasMs;
}

void SubscribeManager::handleMixAudioVolume(u64 streamId, u64 anchorUid, std::string_view tag) {
    const std::optional<ScriptText> script = readScriptText(tag);
    if (!script || script->m_text.find(kMixAudioPrefix) == std::string_view::npos) {
        return;
    }
    const std::string list(script->m_text.substr(kMixAudioPrefix.size()));
    MixAudioVolNotify::Volumes volumes;
    parseCommaList(list, volumes);

    // The unsigned difference holds across a wrap of the tick: from 4294966296 to 2500 it is 3500,
    // which is over the interval. The limit is shared by all streams, so one stream's line can
    // silence another's.
    if (const u32 now = host::tickCount(); now - m_lastVolumeLogTime > kVolumeLogIntervalMs) {
        m_lastVolumeLogTime = now;
        logMessage(kLogInfo,
                   "SubscribeManager::handleMixAudioVolume streamId:%llu, anchorUid:%llu, "
                   "script:%s, Volumes: %s",
                   streamId, anchorUid, list.c_str(), describe(volumes).c_str());
    }
    pushMixAudioVols(streamId, script->m_dts, std::move(volumes));
}

// The manager is needed for its audio render delay, so volumes for an unknown stream are dropped
// and no queue is made for them.
void SubscribeManager::pushMixAudioVols(u64 streamId, u32 dts, MixAudioVolNotify::Volumes volumes) {
    StreamManager* stream = getStreamManager(streamId);
    if (stream == nullptr) {
        logMessage(kLogInfo,
                   "SubscribeManager::pushMixAudioVols streamId:%llu cannot find correspond "
                   "StreamManager!",
                   streamId);
        return;
    }
    const u32 renderDelta = stream->getPlayout().getAVSync().getAudioRenderDelta(host::tickCount());
    const auto [entry, isNew] = m_mixAudioVolumes.try_emplace(streamId);
    // The delay is refreshed with each push and before the volumes go in, so the queue holds the
    // latest value when it next decides what is due.
    entry->second.setAudioRenderDelta(renderDelta);
    entry->second.pushMixAudioVol(dts, std::move(volumes));
    if (isNew) {
        logMessage(kLogInfo,
                   "SubscribeManager::pushMixAudioVols new streamId:%llu, dts:%u, "
                   "audioRenderDelta:%u",
                   streamId, dts, renderDelta);
    }
}

void SubscribeManager::onTimer() {
    for (auto& [streamId, queue] : m_mixAudioVolumes) {
        // A queue whose manager is gone is passed over but stays in the map until one of the
        // delete methods below removes it.
        if (getStreamManager(streamId) == nullptr) {
            continue;
        }
        // Several sets of volumes may have fallen due since the last tick; each goes out as an
        // event of its own and is moved, not copied.
        for (MixAudioVolNotify::Volumes& volumes :
             queue.obtainNotifyMixAudioVol(host::tickCount())) {
            MixAudioVolumeEvent event;
            event.m_streamId = streamId;
            event.m_volumes = std::move(volumes);
            host::deliver(event);
        }
    }
}

void SubscribeManager::deleteMixAudioVolBy(u64 streamId) {
    logMessage(kLogInfo, "SubscribeManager::deleteMixAudioVolBy streamId:%llu", streamId);
    m_mixAudioVolumes.erase(streamId);
}

void SubscribeManager::clearAllMixAudioVols() {
    logMessage(kLogInfo, "SubscribeManager::clearAllMixAudioVols");
    m_mixAudioVolumes.clear();
}

}  // namespace VXMediaTrans
