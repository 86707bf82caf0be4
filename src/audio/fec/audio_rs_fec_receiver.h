#pragma once

#include <map>
#include <mutex>
#include <string_view>

#include <vxmediatrans/types.h>

#include "audio/fec/rebuilt_packets.h"
#include "audio/fec/rs_fec_group.h"

namespace VXMediaTrans {

/// The Reed-Solomon groups of one stream, and its received packets, which may come before the first
/// recovery block of their group.
class RsFecStreamGroups {
public:
    void addSourcePacket(RebuiltPackets& rebuilt, u32 seq, std::string_view packet, bool& resent);
    /// True when a group had to be given up before it could be decoded.
    bool onFecData(RebuiltPackets& rebuilt, const PVeXaMediaRsFEC& message, bool& resent);

    void touch(u32 now) { m_lastActivity = now; }
    u32 getLastActivity() const { return m_lastActivity; }

private:
    static constexpr size_t kGroupLimit = 30;
    static constexpr size_t kCacheLimit = 3000;

    bool makeRoomForGroup(const PVeXaMediaRsFEC& message);

    std::map<u8, RsFecGroup> m_groups;
    RsFecGroup::PacketsBySeq m_cache;
    u32 m_lastActivity = 0;
};

/// Rebuilds lost audio packets from Reed-Solomon recovery blocks. A stream's sources and recovery
/// blocks must come under one key, the stream id as this module knows it. `resent` is as for
/// RsFecGroup. Any thread may call; `m_lock` guards everything.
class AudioRsFecReceiver {
public:
    static bool isStreamDataFecOn();

    void addSourcePacket(RebuiltPackets& rebuilt, u64 streamKey, u32 seq, std::string_view packet,
                         bool& resent);
    /// True when a group had to be given up before it could be decoded.
    bool onFecData(RebuiltPackets& rebuilt, u64 streamKey, const PVeXaMediaRsFEC& message,
                   bool& resent);
    bool hasStream(u64 streamKey) const;
    void clear();

private:
    RsFecStreamGroups& activeStream(u64 streamKey);

    mutable std::mutex m_lock;
    std::map<u64, RsFecStreamGroups> m_streams;
};

}  // namespace VXMediaTrans
