#pragma once

// How a host watches the stand-in CDN's programme, and how a test judges what was played.

#include <optional>
#include <string>
#include <vector>

#include "standin/cdn/slice_cdn.h"
#include "standin/proxy/media_proxy.h"
#include "support/module_harness.h"

namespace VXMediaTrans::p2p_session {

inline constexpr u64 kStreamId = 0x1'0000'0077;
inline constexpr u64 kSignalStreamId = 0x99;
inline constexpr u64 kPresenterUid = 5;
inline constexpr u32 kLineId = 3;
inline constexpr u32 kCodeRate = 1'300'000;
/// No log line or report may show "hush".
inline constexpr const char* kToken = "token=hush";

void openStream(ModuleHarness& module, const std::string& cdnUrl, u32 codeRate = kCodeRate);
void openSignalStream(ModuleHarness& module, const std::string& cdnUrl);
/// The name under which the CDN proxy and the peers know the stream.
CdnGroupId groupId(u32 codeRate = kCodeRate);
void passCdnProxies(ModuleHarness& module, const std::vector<ProxyAddrInfo>& proxies,
                    const CdnGroupId& group = groupId());

/// What a viewer's decoders were given, by the programme's frame numbers.
struct Played {
    std::vector<u32> m_video;
    std::vector<u32> m_audio;
    u32 m_corruptFrames = 0;  ///< Frames that the programme does not have, byte for byte.

    /// Moves the host's recorded frames here.
    void takeFrom(standin::Host& host);
};

/// The numbers from `first` to the last one played that were not played.
std::vector<u32> missingFrames(const std::vector<u32>& played, u32 first);

}  // namespace VXMediaTrans::p2p_session
