#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/fec/rebuilt_packets.h"

namespace VXMediaTrans {

struct PVeXaMediaRsFEC;

/// One Reed-Solomon group as its recovery blocks announce it. As soon as sources and recovery
/// blocks together are as many as the sources should be, it is decoded, once, and closes.
///
/// `resent` tells whether a packet came as a resend; a decode sets it to whether any source did.
class RsFecGroup {
public:
    using PacketsBySeq = std::map<u32, std::string>;

    /// The shortest block that holds a packet up to and including its sequence number.
    static constexpr u32 kMinBlockBytes = 40;

    /// Starts anew, with those of the announced sources that are in `received`.
    void setupBlock(const PVeXaMediaRsFEC& message, const PacketsBySeq& received, bool resent,
                    u32 now);
    bool matches(const PVeXaMediaRsFEC& message) const { return m_shape == shapeOf(message); }
    bool isClosed() const { return m_closed; }
    u32 getSetupTime() const { return m_setupTime; }

    void addSource(RebuiltPackets& rebuilt, u32 seq, std::string_view packet, bool& resent);
    /// The message must match.
    void addRecoveryBlock(RebuiltPackets& rebuilt, const PVeXaMediaRsFEC& message, bool& resent);

private:
    struct Shape {
        u32 m_sourceCount = 0;
        u32 m_recoveryCount = 0;
        u32 m_firstSeq = 0;
        u32 m_blockBytes = 0;
        u8 m_setupValue = 0;

        bool operator==(const Shape&) const = default;
    };

    static Shape shapeOf(const PVeXaMediaRsFEC& message);
    void fecDecode(RebuiltPackets& rebuilt, bool& resent);
    /// Turns the recovery blocks into the blocks of the missing packets.
    bool decodeInPlace();
    void extractPacket(RebuiltPackets& rebuilt, const std::string& block) const;
    void logForeignPacket(u32 uri, u32 seq) const;

    Shape m_shape;
    PacketsBySeq m_sources;  ///< Empty while missing.
    std::map<u8, std::string> m_recoveryBlocks;
    u32 m_sourcesReceived = 0;
    u32 m_setupTime = 0;
    u8 m_seqType = 0;
    bool m_closed = false;
    bool m_resent = false;
};

}  // namespace VXMediaTrans
