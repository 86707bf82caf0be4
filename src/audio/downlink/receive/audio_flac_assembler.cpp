#include "audio/downlink/receive/audio_flac_assembler.h"

#include "audio/downlink/receive/audio_slices.h"
#include "audio/downlink/receive/audio_track_switcher.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kMaxFrames = 1200;
constexpr u32 kOverflowLogPeriod = 10240;

}  // namespace

void AudioFlacAssembler::onFlacStreamData(const P2PCdnStreamDataPacket& slice, u32 recvStamp) {
    if (slice.m_packetCount == 0) {
        logMessage(
            kLogError,
            "%s streamId %llu,Parser Dropped flac packet(frame index: %u) as packet count is 0.",
            LogTag::kP2pCdn, slice.m_streamId, slice.m_frameId);
        return;
    }
    P2PCdnFlacFrameInfo* frame = findOrAddFrame(slice.m_frameId);
    if (frame == nullptr) {
        return;
    }
    frame->addPacket(slice, recvStamp);
    if (!frame->isComplete()) {
        return;
    }
    const std::string joined = frame->getData();
    m_frames.erase(slice.m_frameId);
    if (auto packet = parseFlacFrame(asBytes(joined), slice)) {
        audioRecv::trackSwitcher().onPacket(std::move(packet), slice.m_streamId);
    }
}

P2PCdnFlacFrameInfo* AudioFlacAssembler::findOrAddFrame(u32 frameId) {
    if (!m_frames.contains(frameId)) {
        m_frames[frameId] = ObjectPool<P2PCdnFlacFrameInfo>::acquire();
    }
    if (m_frames.size() > kMaxFrames) {
        if (frameId % kOverflowLogPeriod == 0) {
            logMessage(kLogInfo, "%s !!!bug recv too many packets, erase frameId %u",
                       LogTag::kP2pCdn, m_frames.begin()->first);
        }
        m_frames.erase(m_frames.begin());
    }
    const auto* frame = findValue(m_frames, frameId);
    return frame != nullptr ? frame->get() : nullptr;
}

}  // namespace VXMediaTrans
