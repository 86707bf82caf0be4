// Gives the input, as the body of every kind of voice message, to live audio receivers.

#include <cstdint>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_slices.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "protocol/messages/slice.h"
#include "support/running_module.h"

using namespace VXMediaTrans;

namespace {

/// The voice messages name no stream, so they all reach this one.
constexpr u64 kStreamId = 0;

// Returns whatever unmarshal left in the message without asking the Unpack for an error, so
// handlers also meet messages from input that was too short.
template <class Kind>
Kind read(std::string_view input) {
    Kind message;
    Unpack body(input);
    message.unmarshal(body);
    return message;
}

// Kinds is deduced from the handlers' own parameter types, so adding a handler to a call is enough
// to have its message read. The comma fold runs them left to right, each with a newly read
// message.
template <class... Kinds>
void feedEach(std::string_view input, void (AudioPacketHandler::*... handle)(const Kinds&, u32)) {
    ((audioRecv::packetHandler().*handle)(read<Kinds>(input), host::tickCount()), ...);
}

void feed(std::string_view input) {
    using Handler = AudioPacketHandler;
    Handler& handler = audioRecv::packetHandler();
    const u32 now = host::tickCount();
    // Comes before the messages, so that a receiver has been added by the time they are handled.
    handler.addAudioReceiver(1, now, true, AudioStreamMode::kProxy, kStreamId);
    feedEach(input, &Handler::onVoice, &Handler::onBroadcastVoice2, &Handler::onMBroadcastVoice,
             &Handler::onQualityVoice, &Handler::onQualityVoiceRes, &Handler::onQualityVoiceEx,
             &Handler::onQualityVoiceExRes, &Handler::onFastAccessVoice,
             &Handler::onFastAccessVoice2, &Handler::onMChatVoice, &Handler::onMFastVoice,
             &Handler::onVoicePacketSet, &Handler::onMVoicePacketSet, &Handler::onVoiceFEC,
             &Handler::onQVSVoiceFEC);
    // These two take more than the message and tick count that feedEach passes, so they are called
    // on their own.
    handler.onQVSVoicePacketSet(read<PVoicePacketSet>(input), false, now);
    handler.onVeXaVoiceRsFEC(read<PVeXaMediaRsFEC>(input), now, kStreamId);
    auto data = read<PStreamData3>(input);
    handler.addStreamDataToRsFec(data, now);

    // Filled by hand instead of unpacked: the whole input becomes the payload, and the codec is
    // fixed to FLAC. The same bytes then go straight to the frame parser as well.
    P2PCdnStreamDataPacket slice;
    slice.m_word = AudioCodec::kFlac;
    slice.m_payload = input;
    handler.onVoicePCDNP2PStreamData2(slice);
    parseFlacFrame(asBytes(input), slice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    constexpr u32 kMsPerInput = 20;
    // Built on the first input and kept, so what one input leaves in the receivers is still there
    // for the next.
    static RunningModule s_module;

    s_module.host().stopRecording();
    s_module.onTransportThread([&] { feed(asText({data, size})); });
    // Host time moves on only a little per input: 50 inputs add up to one second.
    s_module.host().clock().advance(kMsPerInput);
    return 0;
}
