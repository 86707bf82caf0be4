// Reads the input as a series of parity messages, each behind a byte that says whether its data is
// handed in as a parity or as a packet.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "audio/fec/receiver_fec_block_map.h"
#include "protocol/messages/voice_repair.h"

using namespace VXMediaTrans;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Unpack input(std::string_view(reinterpret_cast<const char*>(data), size));
    ReceiverFECBlockMap receiver;
    RebuiltPackets rebuilt;
    for (;;) {
        bool isParity = false;
        PVoiceFEC message;
        input(isParity, message);
        if (input.hasError()) {
            break;
        }
        const auto speaker = static_cast<u32>(message.m_speaker);
        if (isParity) {
            receiver.onFecData(rebuilt, speaker, message.m_geometry, message.m_seq, message.m_data);
        } else {
            receiver.onPacket(rebuilt, speaker, message.m_seq, message.m_data);
        }
    }
    if (std::ranges::any_of(rebuilt, &std::string::empty)) {
        std::abort();
    }
    return 0;
}
