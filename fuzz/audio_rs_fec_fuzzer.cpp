// Reads the input as a series of recovery messages, each behind a byte that says whether its block
// is handed in as a recovery block or as the packet of its first sequence number.

#include <cstdint>

#include "audio/fec/audio_rs_fec_receiver.h"
#include "protocol/messages/voice_repair.h"

using namespace VXMediaTrans;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Unpack input(std::string_view(reinterpret_cast<const char*>(data), size));
    AudioRsFecReceiver receiver;
    RebuiltPackets rebuilt;
    bool resent = false;
    for (;;) {
        bool isRecovery = false;
        PVeXaMediaRsFEC message;
        input(isRecovery, message);
        if (input.hasError()) {
            return 0;
        }
        if (isRecovery) {
            receiver.onFecData(rebuilt, message.m_streamId, message, resent);
        } else {
            receiver.addSourcePacket(rebuilt, message.m_streamId, message.m_firstSeq,
                                     message.m_block, resent);
        }
    }
}
