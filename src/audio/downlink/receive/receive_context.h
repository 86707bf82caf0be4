#pragma once

// Short ways from the receiving side to its neighbours. They exist as long as any receiver does.

#include <memory>

#include <vxmediatrans/types.h>

#include "stats/report/report_key.h"

namespace VXMediaTrans {

class AudioDecodedFrameMgr;
class AudioDLLinkStatus;
class AudioFrameHandler;
class AudioPacketHandler;
class AudioPullPlay;
class AudioStatics;
class AudioTrackSwitcher;
class FirstAudioStatics;
class Marshallable;
class MultiAudioSyncer;
class RttEstimator;
class VideoAppManager;
class VxStreamGroupIdBooks;

namespace audioRecv {

AudioPacketHandler& packetHandler();
AudioTrackSwitcher& trackSwitcher();
AudioPullPlay& pullPlay();
AudioDecodedFrameMgr& decodedFrames();
/// Null when the stream has none.
std::shared_ptr<AudioFrameHandler> frameHandler(u64 streamId);
MultiAudioSyncer& syncer();
RttEstimator& rttEstimator();
AudioStatics& statics();
FirstAudioStatics& firstStatics();
AudioDLLinkStatus& linkStatus();
VideoAppManager& app();
VxStreamGroupIdBooks& books();

u64 myUid();
bool isLowLatency();
bool isPullPlay();
bool isMuted();
/// Whether the P2P and CDN paths are to log each frame.
bool tracesSlices();
bool isDownlinkFecOn();
bool isMergeLinkMode();

void report(u64 streamId, ReportKey key, u64 value);
void sendToAudioProxy(u32 uri, const Marshallable& message);
void sendToMediaProxy(u32 uri, const Marshallable& message);
/// Like sendToMediaProxy, and counts `flowBytes` as audio sent.
void sendCounted(u32 uri, const Marshallable& message, u32 flowBytes);

}  // namespace audioRecv
}  // namespace VXMediaTrans
