/*
 * Serves heap blocks from malloc and keeps a ledger of address and size, from which the live
 * counts are read. allocate can be made to fail, by the exhausted flag or by a refusal plan, while
 * copyOf goes straight to allocateBlock and skips both. The plan and the ledger have separate
 * locks, which are never held together.
 */
#include "standin/counted_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace VXMediaTrans::standin {

void* CountedMemory::allocate(u32 size) {
    // While the exhausted flag is set no draw is made, so the plan's sequence stands still.
    if (m_exhausted || isRefused()) {
        ++m_refusedCount;
        return nullptr;
    }
    return allocateBlock(size);
}

void CountedMemory::refuseNowAndThen(std::optional<Refusals> plan) {
    const std::scoped_lock lock(m_refusalLock);
    m_refusals = plan;
    m_refusalDraws.seed(plan ? plan->seed : 0);
    m_refusalsLeftInRun = 0;
}

bool CountedMemory::isRefused() {
    const std::scoped_lock lock(m_refusalLock);
    if (!m_refusals) {
        return false;
    }
    // With oneIn 10 and runLength 3, a draw divisible by 10 refuses this call and the next two,
    // which draw nothing.
    if (m_refusalsLeftInRun == 0 && m_refusalDraws() % m_refusals->oneIn == 0) {
        m_refusalsLeftInRun = m_refusals->runLength;
    }
    if (m_refusalsLeftInRun == 0) {
        return false;
    }
    --m_refusalsLeftInRun;
    return true;
}

void CountedMemory::free(void* block) {
    if (block == nullptr) {
        return;
    }
    const std::scoped_lock lock(m_lock);
    const auto found = m_sizes.find(block);
    if (found == m_sizes.end()) {
        std::fprintf(stderr, "host memory %p was freed twice or never allocated\n", block);
        std::abort();
    }
    // The entry goes before the block does: malloc may hand out the address again, and emplace
    // would not replace an old size.
    m_liveBytes -= found->second;
    m_sizes.erase(found);
    std::free(block);
}

u8* CountedMemory::copyOf(std::span<const u8> bytes) {
    auto* const block = static_cast<u8*>(allocateBlock(static_cast<u32>(bytes.size())));
    std::ranges::copy(bytes, block);
    return block;
}

std::size_t CountedMemory::liveBlocks() const {
    const std::scoped_lock lock(m_lock);
    return m_sizes.size();
}

std::size_t CountedMemory::liveBytes() const {
    const std::scoped_lock lock(m_lock);
    return m_liveBytes;
}

void* CountedMemory::allocateBlock(u32 size) {
    void* const block = std::malloc(size);
    const std::scoped_lock lock(m_lock);
    m_sizes.emplace(block, size);
    m_liveBytes += size;
    return block;
}

}  // namespace VXMediaTrans::standin
