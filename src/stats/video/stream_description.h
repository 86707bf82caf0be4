#pragma once

// How the reports name a watched stream and the road that it takes. Transport thread only.

#include <map>
#include <optional>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoAppManager;
class VideoPlayout;

/// Null for a stream that is not watched.
const VideoPlayout* findPlayout(VideoAppManager& app, u64 streamId);

/// Where a stream comes from. What its kind of source does not know stays empty.
struct StreamSource {
    static constexpr u32 kProxyLine = 4;
    static constexpr u32 kUnknownLine = 255;

    u32 line = kUnknownLine;
    u32 codeRate = 0;  ///< In bit/s; 0 is the publisher's original.
    std::optional<u64> anchorUid;
    std::string name;
    std::string host;
    std::string url;  ///< Without its query, which carries the access token.
    std::optional<u32> cdnIp;
};

/// `kind` is a StreamKind.
StreamSource describeSource(VideoAppManager& app, u64 streamId, u32 kind);

using Dimensions = std::map<std::string, std::string>;

/// The decoder, the client and the source of a stream. Nothing for a stream that is not watched,
/// which is logged with `caller`.
std::optional<Dimensions> describeStream(VideoAppManager& app, u64 streamId, const char* caller,
                                         bool withCdnIp = false);

inline const char* flagText(bool flag) {
    return flag ? "1" : "0";
}

/// Delivers the numbered quality statistics that have a name as a NewReportEvent.
void deliverQualityReport(const char* name, Dimensions dimensions, std::map<u32, u32> statistics,
                          const std::map<u64, std::map<u32, u32>>& streamStatistics);

}  // namespace VXMediaTrans
