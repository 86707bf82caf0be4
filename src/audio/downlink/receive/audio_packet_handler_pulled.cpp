// Audio that is pulled from a CDN or from peers.

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/audio_slices.h"
#include "audio/downlink/receive/audio_track_switcher.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/host.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {

void AudioPacketHandler::onVoicePCDNP2PStreamData2(const P2PCdnStreamDataPacket& slice) {
    // Each packet cut from the slice is given away to the switcher, so the loop must not touch it
    // afterwards.
    for (PoolPtr<AudioPacket>& packet : splitAudioSlice(slice)) {
        audioRecv::trackSwitcher().onPacket(std::move(packet), slice.m_streamId);
    }
}

void AudioPacketHandler::onSwitchedAudioPacket(PoolPtr<AudioPacket> packet) {
    // Takes the common path, with its check for the user's own stream and the receiver's duplicate
    // filter.
    handleAudioPacket(*packet, host::tickCount(), AudioStreamMode::kFlv);
}

void AudioPacketHandler::onSwitchedAudioPacketDirect(PoolPtr<AudioPacket> packet) {
    const u32 now = host::tickCount();
    // Goes past handleAudioPacket, and onDirectAudioPacket in turn leaves out the range, session
    // and duplicate checks.
    addAudioReceiver(packet->m_uid, now, false, AudioStreamMode::kP2p, packet->m_streamId)
        ->onDirectAudioPacket(*packet, now);
}

}  // namespace VXMediaTrans
