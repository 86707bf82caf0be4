#pragma once

// The report stamps from which a stream's load time is broken down into the steps of its login.

#include <set>

#include "net/proxy_link_info.h"
#include "protocol/wire/stream_group_id.h"
#include "stats/report/report_key.h"

namespace VXMediaTrans {

/// Writes the present time under the key, once for each stream that has one of the ids.
void stampStreams(const std::set<StreamGroupId>& groupIds, ReportKey key);
void stampLoginSent(const std::set<StreamGroupId>& groupIds, Channel channel);
void stampLoginAnswered(const std::set<StreamGroupId>& groupIds, Channel channel);
/// The moment at which the host was told of the login.
void stampLoginAnnounced(u64 streamId, const StreamGroupId& groupId, u32 role);
/// Notes that the stream's group ids came from a proxy and not through the host.
void reportDirectFetch(u64 streamId, const char* step);

}  // namespace VXMediaTrans
