#pragma once

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {
struct StaticsViaSigItem;
}

/// Single metrics for the statistics servers, which travel through the host's signal channel
/// instead of a media link. They keep no state and run on their caller's thread.
namespace VXMediaTrans::StaticsViaSig {

/// `item.m_value` is in hundredths.
void sendMetric(StaticsViaSigItem item);

/// `diagnosis` is the result of the search for why a speaker is not heard.
void reportAudioNoAudio(u64 speakerUid, i32 diagnosis, u32 lineId, u64 transVersion);
void reportAudioFrameStats(u64 speakerUid, const std::map<u32, u32>& statistics, u64 transVersion);
void reportP2PSave(i32 sdkVersion);
/// Tells the host too. Transport thread only.
void reportP2PError(u64 streamId, u32 errorType, u32 lineId);

/// 100 for a diagnosis that means a fault, 0 for the harmless ones and for none.
u32 scoreAudioDiagnosis(u32 diagnosis);

}  // namespace VXMediaTrans::StaticsViaSig
