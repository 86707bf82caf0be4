#pragma once

// Short ways from a handler to the objects that own its message. All of them exist for as long as
// the transport thread runs.

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AppIdInfo;
class PeerNodeManager;
class PeerStreamManager;
class ReportCallbackManager;
class PublishManager;
class SubscribeManager;
class VideoAppManager;
class VideoLinkManager;
class VideoStatics;
class VxStreamGroupIdBooks;
struct StreamGroupId;

namespace owners {

VideoAppManager& app();
AppIdInfo& appIdInfo();
VxStreamGroupIdBooks& books();
ReportCallbackManager& reports();
PublishManager& publishers();
SubscribeManager& subscriptions();
VideoLinkManager& videoLinks();
VideoStatics& videoStatics();

u64 myUid();
/// The id of the stream that the user publishes under this key, or 0.
u64 publishedStreamId(const StreamGroupId& groupId);
/// The id of the stream that the user watches under this key, or 0.
u64 watchedStreamId(const StreamGroupId& groupId);
bool isCdnP2PMode();
/// Null for a stream that has none.
PeerNodeManager* peerNodes(u64 streamId);
PeerStreamManager* peerStreams(u64 streamId);

}  // namespace owners
}  // namespace VXMediaTrans
