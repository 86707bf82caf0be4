#include "core/mem_pools.h"

#include "audio/downlink/receive/audio_packet.h"
#include "audio/uplink/audio_multi_frame_packet.h"
#include "core/requests/request_records.h"
#include "foundation/mem_pool_monitor.h"
#include "foundation/object_pool.h"
#include "foundation/resend_record.h"
#include "foundation/text/string_builder.h"
#include "net/net_msg.h"
#include "p2p/frames/p2p_cdn_flac_frame_info.h"
#include "p2p/frames/p2p_cdn_signal_stream_frame_info.h"
#include "protocol/messages/signal_channel.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice_repair.h"
#include "video/downlink/frames/p2p_cdn_video_frame_info.h"
#include "video/downlink/frames/stream_frame_index.h"
#include "video/downlink/frames/video_frame_info.h"
#include "video/downlink/resend/video_loss_tracker.h"

namespace VXMediaTrans {
namespace {

struct PoolRow {
    u32 m_typeId;  ///< Names the pool in the monitor's log lines.
    u32 m_initialCount;
    u32 m_maxIdleCount;
    void (*m_create)(u32 typeId, u32 initialCount, u32 maxIdleCount);
    void (*m_destroy)();
};

template <typename T>
constexpr PoolRow pool(u32 typeId, u32 initialCount, u32 maxIdleCount) {
    return {typeId, initialCount, maxIdleCount, &ObjectPool<T>::create, &ObjectPool<T>::destroy};
}

// clang-format off
constexpr PoolRow kPools[] = {
    pool<NetMsgInfo>(1, 200, 600),
    pool<PStreamData3>(3, 200, 2000),
    pool<P2PCdnStreamDataPacket>(4, 1500, 2000),
    pool<P2PCdnVideoSlicePacket>(5, 200, 2000),
    pool<P2PCdnCommonSlicePacket>(6, 200, 2000),
    pool<P2PCdnNewCommonSlicePacket>(7, 200, 2000),
    pool<P2PCdnAudioSlicePacket>(8, 200, 2000),
    pool<PSignalStringMsg>(9, 200, 2000),
    pool<P2PCdnVideoFrameInfo>(10, 200, 600),
    pool<AudioPacket>(16, 200, 600),
    pool<P2PCdnFlacFrameInfo>(11, 200, 600),
    pool<P2PCdnSignalStreamFrameInfo>(12, 200, 600),
    pool<FrameIndexRecord>(17, 1500, 2000),
    pool<ResendRecord>(18, 200, 600),
    pool<VideoFrameInfo>(20, 200, 600),
    pool<StringBuilder>(21, 200, 600),
    pool<PooledRequest1012>(22, 200, 600),
    pool<PooledRequest1008>(23, 200, 600),
    pool<PooledRequest1044>(24, 200, 600),
    pool<PooledRequest1006>(25, 200, 600),
    pool<PooledRequest1038>(26, 200, 600),
    pool<PooledRequest1039>(27, 200, 600),
    pool<PooledRequest1040>(28, 200, 600),
    pool<PooledRequest5>(29, 200, 600),
    pool<PooledRequest14>(30, 200, 600),
    pool<LossRecord>(31, 1500, 2000),
    pool<AudioMultiFramePacket>(32, 200, 600),
    pool<PVeXaMediaRsFEC>(35, 200, 600),
    pool<PUplinkVideoRsFec>(33, 200, 600),
    pool<PooledRequest1020>(37, 200, 600),
};
// clang-format on

}  // namespace

void createAllMemPools() {
    MemPoolMonitor::create();
    for (const PoolRow& row : kPools) {
        row.m_create(row.m_typeId, row.m_initialCount, row.m_maxIdleCount);
    }
}

void destroyAllMemPools() {
    for (const PoolRow& row : kPools) {
        row.m_destroy();
    }
    MemPoolMonitor::destroy();
}

void checkMemPoolLeaks(u32 tick) {
    if (MemPoolMonitor* monitor = MemPoolMonitor::instance()) {
        monitor->check(tick);
    }
}

}  // namespace VXMediaTrans
