/*
 * Keeps the received audio packets and the Reed-Solomon groups of each stream, and lets RsFecGroup
 * do the decoding. A packet goes into the stream's cache and then to its groups; a recovery block
 * finds or sets up its group, which takes earlier packets from that cache. Either path may append
 * rebuilt packets. Both pass through activeStream under m_lock, which stamps the activity time
 * that new groups take as their setup time.
 */
#include "audio/fec/audio_rs_fec_receiver.h"

#include <algorithm>

#include "core/config/vx_dynamic_configs.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxIdleMs = 300;

constexpr const char* kTag = LogTag::kAudioRsFec;

// The Cauchy decoder works on multiples of 8 bytes and on 8-bit row numbers, so 250 sources with 6
// recovery blocks pass and 250 with 7 do not.
bool isDecodable(const PVeXaMediaRsFEC& message) {
    constexpr size_t kBlockAlignment = 8;
    constexpr int kMaxBlocks = 256;
    const size_t size = message.m_block.size();
    return size >= RsFecGroup::kMinBlockBytes && size % kBlockAlignment == 0 &&
           message.m_sourceCount + message.m_recoveryCount <= kMaxBlocks;
}

}  // namespace

void RsFecStreamGroups::addSourcePacket(RebuiltPackets& rebuilt, u32 seq, std::string_view packet,
                                        bool& resent) {
    if (m_cache.contains(seq)) {
        return;
    }
    // Tested before the insertion, so the cache can reach 3001 packets.
    if (m_cache.size() > kCacheLimit) {
        m_cache.erase(m_cache.begin());
    }
    m_cache.emplace(seq, packet);
    for (auto& [groupId, group] : m_groups) {
        group.addSource(rebuilt, seq, packet, resent);
    }
}

bool RsFecStreamGroups::onFecData(RebuiltPackets& rebuilt, const PVeXaMediaRsFEC& message,
                                  bool& resent) {
    if (!isDecodable(message)) {
        logMessage(kLogInfo, "%s rsfec onFecData bad data,size:%u,groupSize:%u,blockCount:%u", kTag,
                   static_cast<u32>(message.m_block.size()), message.m_sourceCount,
                   message.m_recoveryCount);
        return false;
    }
    bool groupLost = false;
    RsFecGroup* group = findValue(m_groups, message.m_groupId);
    // A block that does not match the group under its id starts that group afresh in place. The
    // old one counts as lost only if it was still open.
    if (group == nullptr || !group->matches(message)) {
        groupLost = group == nullptr ? makeRoomForGroup(message) : !group->isClosed();
        group = &m_groups[message.m_groupId];
        // Setup only fills in cached sources; the decoding attempt follows in addRecoveryBlock.
        group->setupBlock(message, m_cache, resent, m_lastActivity);
    }
    group->addRecoveryBlock(rebuilt, message, resent);
    return groupLost;
}

bool RsFecStreamGroups::makeRoomForGroup(const PVeXaMediaRsFEC& message) {
    if (m_groups.size() <= kGroupLimit) {
        logMessage(kLogInfo, "%s create new block seq:%u,groupid:%u,size:%u", kTag,
                   message.m_firstSeq, message.m_groupId, static_cast<u32>(m_groups.size()));
        return false;
    }
    // Unsigned ages survive a wrap of the clock: activity at 5 and setup at 0xFFFFFFFB give 10.
    const auto oldest = std::ranges::max_element(m_groups, {}, [this](const auto& entry) {
        return m_lastActivity - entry.second.getSetupTime();
    });
    const bool wasOpen = !oldest->second.isClosed();
    m_groups.erase(oldest);
    return wasOpen;
}

bool AudioRsFecReceiver::isStreamDataFecOn() {
    return VxDynamicConfigsWrapper::isMediaFecSwitchOn(VxDynamicConfigsWrapper::kAudioDownlinkFec);
}

void AudioRsFecReceiver::addSourcePacket(RebuiltPackets& rebuilt, u64 streamKey, u32 seq,
                                         std::string_view packet, bool& resent) {
    const std::lock_guard lock(m_lock);
    activeStream(streamKey).addSourcePacket(rebuilt, seq, packet, resent);
}

bool AudioRsFecReceiver::onFecData(RebuiltPackets& rebuilt, u64 streamKey,
                                   const PVeXaMediaRsFEC& message, bool& resent) {
    // With 10 sources and 4 recovery blocks, indexes 0 to 13 pass here; decodeInPlace later
    // refuses those below 10.
    if (message.m_index >= message.m_sourceCount + message.m_recoveryCount) {
        logMessage(kLogInfo, "%s onFecData error group:%d index:%d, oriSize:%d, rddSize:%d ", kTag,
                   message.m_groupId, message.m_index, message.m_sourceCount,
                   message.m_recoveryCount);
        return false;
    }
    const std::lock_guard lock(m_lock);
    return activeStream(streamKey).onFecData(rebuilt, message, resent);
}

bool AudioRsFecReceiver::hasStream(u64 streamKey) const {
    const std::lock_guard lock(m_lock);
    return m_streams.contains(streamKey);
}

void AudioRsFecReceiver::clear() {
    const std::lock_guard lock(m_lock);
    m_streams.clear();
}

// The caller must hold m_lock, also while it uses the returned reference. Idle streams are swept
// only when an unknown key arrives: one last touched at 1000 goes once the clock is past 1300.
RsFecStreamGroups& AudioRsFecReceiver::activeStream(u64 streamKey) {
    const u32 now = host::lastTickCount();
    if (!m_streams.contains(streamKey)) {
        std::erase_if(m_streams, [now](const auto& entry) {
            return seqNewer(now, entry.second.getLastActivity() + kMaxIdleMs);
        });
    }
    RsFecStreamGroups& stream = m_streams[streamKey];
    stream.touch(now);
    return stream;
}

}  // namespace VXMediaTrans
