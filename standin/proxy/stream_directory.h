#pragma once

// What the signal service knows of who presents what: the group ids under which presenters publish
// each stream name. A stand-in proxy keeps it, as it sees every presenter's login, and answers the
// audience's fetch of group ids from it; a host that stands in for the service asks it the same.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/socket.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans::standin {

/// By stream name. A name that nobody presents at present has no ids.
using PublishedGroups = std::map<std::string, std::set<StreamGroupId>>;

/// The use case of an audience's fetch with which the service asks for the published groups alone.
/// A module's own fetch of a stream that nobody presents yet gets the groups that the service
/// allocates to the name, sound beside video.
inline constexpr u8 kPublishedGroupsUseCase = 0xff;

/// Asks the stand-in proxy at `proxy` (its UDP port) under which group ids these streams of the app
/// are published now, again and again until it answers. Empty when no answer came within `timeout`.
std::optional<PublishedGroups> askPublishedGroups(platform::Endpoint proxy, u32 appId,
                                                  const std::set<std::string>& names,
                                                  std::chrono::milliseconds timeout);

}  // namespace VXMediaTrans::standin
