/*
 * Gathers serialized packets and turns them into equally long parity blocks with a Cauchy
 * Reed-Solomon code. Each add extends the open group, and encode closes it whatever the outcome,
 * so the next add starts a new one.
 */
#include "video/uplink/send/video_rs_fec_encoder.h"

#include <algorithm>
#include <utility>

#include "foundation/fec/cauchy_codec.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSeqStep = 2;
constexpr u32 kRestartStep = 1002;
constexpr std::size_t kMaxBlocks = 255;
constexpr std::size_t kBlockAlignment = 8;

}  // namespace

void VideoRsFecEncoder::add(u32 seq, std::string block, u32 now) {
    // Neighbouring packets are 2 apart, and a jump of 1002 is accepted as well. After 10, 12
    // continues the group, while 14 or a repeated 10 discards it and starts again with that
    // packet. Zero means that nothing was added yet.
    const u32 step = seq - m_lastSeq;
    if (m_lastSeq != 0 && step != kSeqStep && step != kRestartStep) {
        logMessage(kLogInfo, "%s fec bad lastSeq: %u seq:%u", LogTag::kVULFEC, m_lastSeq, seq);
        m_group.clear();
    }
    m_lastSeq = seq;
    if (m_group.empty()) {
        m_firstSeq = seq;
        m_groupStart = now;
    }
    m_group.push_back(std::move(block));
}

VideoRsFecEncoder::Parity VideoRsFecEncoder::encode(u32 parityCount) {
    // The group is taken out before the checks, so a refused one does not linger. The last
    // sequence number stays, and gaps are noticed across groups too.
    std::vector<std::string> group = std::exchange(m_group, {});
    // Data and parity together may fill 255 blocks, which also lets the data count fit its 8-bit
    // field.
    if (group.empty() || parityCount == 0 || group.size() + parityCount > kMaxBlocks) {
        return {};
    }
    // The code needs blocks of one length that is a multiple of 8. Shorter ones are padded with
    // zero bytes: a longest block of 1001 makes all of them 1008.
    const std::size_t longest = std::ranges::max_element(group, {}, &std::string::size)->size();
    const std::size_t blockSize =
        (longest + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    std::vector<const u8*> blocks;
    for (std::string& block : group) {
        block.resize(blockSize);
        blocks.push_back(reinterpret_cast<const u8*>(block.data()));
    }
    std::string recovery(blockSize * parityCount, '\0');
    if (cauchy_256_encode(static_cast<int>(group.size()), static_cast<int>(parityCount),
                          blocks.data(), reinterpret_cast<u8*>(recovery.data()),
                          static_cast<int>(blockSize)) != 0) {
        logMessage(kLogInfo, "%s fec encode failed", LogTag::kVULFEC);
        return {};
    }
    Parity parity{m_firstSeq, static_cast<u8>(group.size()), {}};
    for (u32 i = 0; i < parityCount; ++i) {
        parity.m_blocks.push_back(recovery.substr(i * blockSize, blockSize));
    }
    return parity;
}

}  // namespace VXMediaTrans
