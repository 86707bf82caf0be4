#pragma once

#include <map>

#include <vxmediatrans/events/stream_meta_data.h>

namespace VXMediaTrans {

struct PAudienceStreamConfig;

/// The streams and channels that the server offers a viewer. Used on the transport thread only.
class AudienceStreamConfig {
public:
    static constexpr u32 kNoChannel = 0xFFFFFFFF;

    /// Replaces the table, and tells the host when that changed it.
    void onAudienceStreamConfig(const PAudienceStreamConfig& message);
    /// The original's code rate counts as 0.
    u32 getChannelIdByCodeRate(u32 appId, u32 codeRate) const;
    void clear() { m_streams.clear(); }

private:
    std::map<u64, AudienceStreamInfo> m_streams;
};

}  // namespace VXMediaTrans
