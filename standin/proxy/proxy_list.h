#pragma once

// Stands in for the signal service, which allocates stream groups and names their proxies.

#include <set>
#include <string>
#include <vector>

#include <vxmediatrans/requests/stream.h>

#include "protocol/wire/proxy_addr_info.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans::standin {

/// The id that the service gives a presenter's stream, which the host names it by and a proxy
/// tells the presenter of it by.
inline constexpr u64 kPresenterStreamId = 1;

/// The wait that the service asks for before the next request for a stream's proxies, in seconds.
inline constexpr u8 kRefetchSeconds = 2;

/// A stream as presenter, audience and proxy all know it.
struct LiveStream {
    u32 appId = 0;  ///< From 1 to 255, and the same as in the user record.
    std::string name = {};
    bool hasVideo = true;
    bool hasAudio = true;
    /// The start stamp of the presenter's session, which the service gives each session anew; 0
    /// for the one that follows from the name. A viewer that watches a session of the name when
    /// another begins is told of it by the proxy (SessionService).
    u32 startTs = 0;
};

/// The video id, then the audio id. They follow from the stream alone, so that separate processes
/// agree on them; all ids of one name share the sid.
std::vector<StreamGroupId> groupIdsOf(const LiveStream& stream);

/// Whether the service allocated the group to a stream of this app and name, whatever its kind.
bool isGroupOf(const StreamGroupId& groupId, u32 appId, const std::string& name);

/// A start stamp for a presenter's new session, unlike those of the sessions before it.
u32 newSessionStart();

/// The request with which a host names the stream that it will publish or watch.
SetStreamInfosRequest makeStreamInfos(const LiveStream& stream, u64 streamId, bool isPresenter);

/// The service's answer, as the request with which a host passes it in.
VideoProxyListRequest makeProxyList(const LiveStream& stream, u64 streamId, bool isPresenter,
                                    const std::vector<ProxyAddrInfo>& proxies);

/// The service's answer to an audience of one stream: the groups under which its presenter
/// publishes it, as the stand-in proxy tells them (stream_directory.h). A stream that nobody
/// presents has no group to watch yet, and the answer names none.
VideoProxyListRequest makeAudienceProxyList(u32 appId, const std::string& name, u64 streamId,
                                            const std::set<StreamGroupId>& groupIds,
                                            const std::vector<ProxyAddrInfo>& proxies);

/// The same for the CDN proxies of a P2P stream.
VideoProxyListRequest makeCdnProxyList(u32 appId, const CdnGroupId& groupId,
                                       const std::vector<ProxyAddrInfo>& proxies);

}  // namespace VXMediaTrans::standin
