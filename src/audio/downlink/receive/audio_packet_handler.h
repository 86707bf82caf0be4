#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "audio/downlink/receive/audio_packet.h"
#include "audio/downlink/receive/audio_stream_mode.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {

class AudioReceiver;
class AudioRsFecReceiver;
class AudioSwitch;
class PacketReader;
class ReceiverFECBlockMap;
struct P2PCdnStreamDataPacket;
struct PSetMultiResendParams;

/// The one entry of remote audio. It turns messages into `AudioPacket`s, repairs losses by FEC and
/// owns one `AudioReceiver` for each stream.
///
/// Messages, timers, additions and deletions come on the transport thread; any thread may look a
/// receiver up. The lock guards the map alone and is never held over a call out.
class AudioPacketHandler {
public:
    using ReceiverPtr = std::shared_ptr<AudioReceiver>;
    using MediaParams = std::map<u32, u32>;

    AudioPacketHandler();
    ~AudioPacketHandler();

    /// Back to the state after construction. The owner calls it before the play side goes.
    void stop();
    void onTimer(u32 tick, u32 now);
    /// Every cycle of the media-task thread.
    void tickAudioReceivers(u32 now);

    // Receivers.
    /// The stream's receiver, which is created when there is none.
    ReceiverPtr addAudioReceiver(u64 uid, u32 now, bool isAudioOnly, AudioStreamMode mode,
                                 u64 streamId);
    ReceiverPtr findAudioReceiver(u64 streamId) const;
    ReceiverPtr getFirstAudioReceiver() const;
    /// All of them, by rising stream id.
    std::vector<ReceiverPtr> getAudioReceivers() const;
    u32 getAudioReceiverCount() const;
    void resetAudioReceiver(u64 streamId);
    void deleteAudioReceiver(u64 streamId);
    void deleteAllAudioReceivers();

    // Voice messages.
    void onVoice(const PVoice& message, u32 now);
    void onBroadcastVoice2(const PBroadcastVoice2& message, u32 now);
    void onMBroadcastVoice(const PMBroadcastVoice& message, u32 now);
    void onQualityVoice(const PQualityVoice& message, u32 now);
    void onQualityVoiceRes(const PQualityVoiceRes& message, u32 now);
    void onQualityVoiceEx(const PQualityVoiceEx& message, u32 now);
    void onQualityVoiceExRes(const PQualityVoiceExRes& message, u32 now);
    void onFastAccessVoice(const PFastAccessVoice& message, u32 now);
    void onFastAccessVoice2(const PFastAccessVoice2& message, u32 now);
    void onMChatVoice(const PMChatVoice& message, u32 now);
    void onMFastVoice(const PMFastVoice& message, u32 now);
    void onVoicePacketSet(const PVoicePacketSet& set, u32 now);
    void onMVoicePacketSet(const PVoicePacketSet& set, u32 now);
    void onQVSVoicePacketSet(const PVoicePacketSet& set, bool isFastAccess, u32 now);
    void onStopVoice(u64 uid, u64 topSid);

    // Stream data.
    bool isRequestedResend(u64 streamId, u32 seq, u32 stamp) const;
    /// Receives the packet. With FEC on, the fields that differ from hop to hop are zeroed.
    void addStreamDataToRsFec(PStreamData3& message, u32 now);

    // FEC.
    void onVoiceFEC(const PVoiceFEC& parity, u32 now);
    void onQVSVoiceFEC(const PQVSVoiceFEC& parity, u32 now);
    void onVeXaVoiceRsFEC(const PVeXaMediaRsFEC& block, u32 now, u64 streamId);
    /// The recovery blocks of the QVS family and of the merge link are only counted.
    void onVoiceRsFEC(const PMRSFecData& block);
    void streamDLFecControlReq(u64 streamId);

    // Audio pulled from a CDN or from peers. It comes back through `AudioTrackSwitcher`.
    void onVoicePCDNP2PStreamData2(const P2PCdnStreamDataPacket& slice);
    void onSwitchedAudioPacket(PoolPtr<AudioPacket> packet);
    void onSwitchedAudioPacketDirect(PoolPtr<AudioPacket> packet);

    // What goes to every receiver.
    void setQVSMediaParam(const MediaParams& params);
    void setMergeLinkMediaParam(const MediaParams& params);
    void setMultiResendParams(const PSetMultiResendParams& params);
    void onSwitchMute(bool mute, bool isApp, u32 now);
    void sendReceiversLeaveStatics(u32 now);
    void onAppBackground(bool inBackground);
    void onAudioDiagnose(u32 kind);

    void setCheckSumControl(bool on);
    bool verifiesChecksums() const { return m_verifyChecksums; }
    AudioSwitch& getAudioSwitch() const { return *m_audioSwitch; }

private:
    /// Each is a uri and the message behind it.
    using Recovered = std::vector<std::string>;

    /// `copy` is one of `AudioPacket`'s.
    template <class Copy, class... Args>
    void receive(u32 now, Copy copy, const Args&... args);
    template <class Copy, class... Args>
    void receiveRecovered(u32 now, Copy copy, const Args&... args);
    template <class Voice>
    void receiveFromSet(PacketReader& frame, u32 now,
                        void (AudioPacketHandler::*handle)(const Voice&, u32));
    template <class Parity>
    Recovered addXorParity(const Parity& parity);

    void handleAudioPacket(const AudioPacket& packet, u32 now, AudioStreamMode mode);
    void onQVSVoiceData(const PQVSVoice& message, u32 now);
    Recovered addXorSource(u64 speaker, u32 seq, u32 uri, const Marshallable& message);
    void onRecoveredFromFEC(const Recovered& recovered, u32 now);
    void onRecoveredFromQVSFEC(const Recovered& recovered, u32 now);
    void onRecoveredMChatVoiceFromFEC(const Recovered& recovered, u32 now);
    void onRecoveredFromVexaRsFEC(const Recovered& recovered, u32 now, bool isResent);

    void deleteOutdatedAudioReceivers(u32 now);
    /// Takes the receiver out of the map and stops it. Null when it was not there.
    ReceiverPtr retire(u64 streamId);

    std::unique_ptr<AudioSwitch> m_audioSwitch;
    mutable std::shared_mutex m_lock;
    std::map<u64, ReceiverPtr> m_receivers;
    std::unique_ptr<ReceiverFECBlockMap> m_xorFec;
    std::unique_ptr<AudioRsFecReceiver> m_rsFec;
    std::atomic<bool> m_verifyChecksums = false;
};

}  // namespace VXMediaTrans
