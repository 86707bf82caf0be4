#pragma once

// The admitting and accounting steps that more than one family of messages uses.

#include "protocol/handlers/route_table.h"

namespace VXMediaTrans {

class PeerStreamManager;

void markLinkActive(const InboundPacket& packet);
/// The audio statistics mark the link a second time.
void markMergeLinkActive(const InboundPacket& packet);
/// These two count the bytes in the video statistics, which mark the link as active.
void countSignalFlow(const InboundPacket& packet);
void countMediaFlow(const InboundPacket& packet);
/// Counts a P2P message that is not going to be read.
void countUnreadP2pSignal(const InboundPacket& packet);
/// Counts a P2P message in the statistics of its stream, if that has any.
void countP2pSignalOfStream(u64 streamId, const InboundPacket& packet);
/// The manager that takes a slice or a sub-stream message. Null unless it comes from a peer of the
/// stream or, in the CDN's name, from the proxy's address.
PeerStreamManager* admitPeerSender(u64 uid, u64 streamId, const InboundPacket& packet);

/// Admits a successful packet in the CDN P2P mode; outside it the packet is only counted.
bool admitInP2pMode(const InboundPacket& packet);

inline constexpr Handling kUncounted{};
inline constexpr Handling kAudio{.m_account = markLinkActive};
inline constexpr Handling kMergeLink{.m_account = markMergeLinkActive};
inline constexpr Handling kVideoSignal{.m_account = countSignalFlow};
inline constexpr Handling kVideoMedia{.m_account = countMediaFlow};
inline constexpr Handling kP2pModeOnly{.m_admit = admitInP2pMode};

}  // namespace VXMediaTrans
