#pragma once

#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Describes one long HTTP pull to the link that carries it out.
struct P2PCdnParam {
    enum class Type : u32 {
        kFullStream = 1,
        kSubStreams = 2,
    };

    u32 m_appId = 0;
    u64 m_uid = 0;  ///< The viewer.
    u64 m_streamId = 0;
    Type m_type = Type::kFullStream;
    bool m_subscribe = false;  ///< False stops the pull.
    u32 m_codeRate = 0;
    u64 m_baseIndex = 0;  ///< The slice to go on from; 0 for the newest.
    u32 m_baseSubs = 0;   ///< The number of sub-streams that the mask refers to.
    u64 m_subStream = 0;  ///< The sub-stream mask, or kFullStreamKey.
    std::string m_streamKey;
    std::string m_url;                  ///< Holds the access token.
    std::vector<std::string> m_ipList;  ///< Addresses to use instead of resolving the host.
};

}  // namespace VXMediaTrans
