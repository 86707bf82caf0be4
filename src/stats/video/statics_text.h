#pragma once

// The statistics maps as log lines. Operators read and grep them, so labels, order and separators
// are fixed. A key that nobody set prints as 0.

#include <string>

#include "stats/video/metrics.h"

namespace VXMediaTrans {

struct DownlinkLineHead {
    u64 streamId = 0;
    u64 speakerUid = 0;
    u32 publisherId = 0;
    bool isP2P = false;
    bool isFlv = false;
};

void printVideoDownlinkStatics(const DownlinkLineHead& head, const Metrics& primary,
                               const Metrics& secondary);
void printVideoExtStatics(const Metrics& ext, u8 subType);
void printVideoDownlink5Min(const Metrics& ext);
/// Gives the items for the caller's own line.
std::string printVideoUplinkStatics(const Metrics& primary, const Metrics& secondary,
                                    const Metrics& ext);

void printP2pDownlinkStatics(const Metrics& flow, const Metrics& loss);
void printP2pStaticsToApp(const std::map<std::string, i32>& values,
                          const std::map<std::string, i32>& bases,
                          const std::map<u32, u64>& counters);

}  // namespace VXMediaTrans
