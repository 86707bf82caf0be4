#pragma once

#include <vxmediatrans/types.h>

#include "stats/report/report_key.h"

namespace VXMediaTrans {

class AudioDecodedFrameMgr;
class AudioDisableUserList;
class AudioPullPlay;
class AudioStatics;
class FirstAudioStatics;

}  // namespace VXMediaTrans

/// What the playing side reaches in the rest of the module. Any thread may call, while the audio
/// manager exists.
namespace VXMediaTrans::audio_play {

AudioDecodedFrameMgr& decodedFrames();
AudioPullPlay& pullPlay();
AudioDisableUserList& disabledUsers();
AudioStatics& statics();
FirstAudioStatics& firstAudioStatics();

/// The host's answer to a `SubscribeStreamMsg`.
bool askHost(u32 kind, u64 streamId);
/// Whether all received audio is muted.
bool isMuted();
bool isLowLatency();
/// Whether the host pulls coded frames and decodes them by itself.
bool isPullMode();

/// Play time less capture stamp of the stream's video; 0 without one. An audio pull asks for it,
/// and may come from inside a callback that holds a video holder's lock, so it reads what the
/// video side has published and takes none of the video's locks.
u32 getVideoDelay(u64 streamId);

/// Tells the master audio link that the backlog has been played.
void endFastAccess();

// These do nothing for a stream that has no receiver.
void reportForReceiver(u64 streamId, ReportKey key, u32 value);
void diagnoseEmptyDecode(u64 streamId);
void addAcceleratedTime(u64 streamId, u64 microseconds);

}  // namespace VXMediaTrans::audio_play
