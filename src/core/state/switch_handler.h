#pragma once

#include <vxmediatrans/types.h>

/// The module-wide switches that the host asks for. Each is a fixed sequence of calls into the
/// audio side, the video side, the links and the threads, and the order is part of the design.
/// All run on the transport thread.
namespace VXMediaTrans::SwitchHandler {

void onJoinChannel();
void onLeaveChannel();
/// Leaves one sub-channel for another; the threads and the tick keep running.
void onSubSidChange(u32 subSid);
/// Moves the video side to the app and channel, and fetches proxies if either is new.
void checkGroupId(u32 appId, u32 channelId);
void setCurAppId(u32 appId, bool bStart);
void setCurChannelId(u32 channelId);

void onAppBackground(bool background);
void onNetworkTypeChange(u32 netState);
void onUiBeginStatus(bool isBegin, u64 timestamp, u64 streamId);

void onNotifyAutoLowlateEvent(bool on, bool bAudio);
void enableFastHighQuatliyMode(bool on);

/// Closes the links and fetches proxies anew.
void reopenMedia();
void stopMedia();
void startMedia();
void restartMedia();
void onApConnetecd(bool refetch);

}  // namespace VXMediaTrans::SwitchHandler
