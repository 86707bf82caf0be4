#pragma once

// Short ways from the P2P classes to the rest of the module. All of it exists for as long as the
// worker threads run.

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class MediaTransConfig;
class P2PManager;
class ReportCallbackManager;
class VideoAppManager;
class VXUserInfo;

namespace p2p {

P2PManager& manager();
VideoAppManager& app();
VXUserInfo& user();
MediaTransConfig& config();
ReportCallbackManager& reports();

u64 myUid();
/// The number of sub-streams, which all streams share.
u32 subStreamCount();
/// Only on Wi-Fi does a viewer serve others, compete for sub-streams or map a port.
bool isOnUnmeteredNetwork();

/// The switch for log lines that would come with every slice or frame. Off unless a developer
/// turns it on.
bool isDebugLogOn();
void setDebugLog(bool on);

}  // namespace p2p
}  // namespace VXMediaTrans
