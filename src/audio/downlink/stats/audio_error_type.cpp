/*
 * Turns audio problem types into names for text and into a 64-bit set, split into two halves, for
 * reports.
 */
#include "audio/downlink/stats/audio_error_type.h"

#include <iterator>

namespace VXMediaTrans {
namespace {

// Indexed by the enum's value, so the order must match it. A type without an entry here is named
// "unknown" and also left out of the bits.
constexpr const char* kNames[] = {
    "noaudio",        "badaudio",    "firstlate",  "pubfailure",    "tcpdiscon",    "udpdiscon",
    "tcpnodata",      "udpnodata",   "dnlinkloss", "highrtt",       "pubdelay",     "totaldelay",
    "additionjitter", "playtaked",   "avunsync",   "muteaudio",     "unmuteaudio",  "highretrans",
    "recvloss",       "highnaks",    "duprecv",    "lossframe",     "memfailure",   "highsysmem",
    "highspent",      "netchange",   "resetaudio", "uplinkloss",    "playdelay",    "sysplay",
    "appbackgroup",   "mediadelete", "unfullpub",  "noplaytimeout", "pubmuteframe",
};

}  // namespace

const char* audioErrorTypeName(AudioErrorType type) {
    const auto index = static_cast<u32>(type);
    return index < std::size(kNames) ? kNames[index] : "unknown";
}

AudioErrorBits audioErrorBits(const std::set<AudioErrorType>& types) {
    u64 bits = 0;
    for (const AudioErrorType type : types) {
        if (static_cast<u32>(type) < std::size(kNames)) {
            // The shift must be done in 64 bits: kPubMuteFrame is bit 34, which ends up as 4 in
            // the high half.
            bits |= u64{1} << static_cast<u32>(type);
        }
    }
    return {static_cast<u32>(bits), static_cast<u32>(bits >> 32)};
}

}  // namespace VXMediaTrans
