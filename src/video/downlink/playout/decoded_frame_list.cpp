/*
 * Keeps decoded pictures in a map sorted by decode index, so the head is the lowest index. A
 * consumer peeks at the head and then takes it by index; the lock is free between the two calls,
 * so take can come back empty. Pictures discarded here pass through drop, which releases them at
 * the media engine.
 */
#include "video/downlink/playout/decoded_frame_list.h"

#include "foundation/host.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kFullAbove = 60;
constexpr std::size_t kThinOutFrom = 4;

}  // namespace

bool DecodedFrameList::contains(u32 decodeIdx) const {
    const std::lock_guard lock(m_lock);
    return m_pictures.contains(decodeIdx);
}

u32 DecodedFrameList::size() const {
    const std::lock_guard lock(m_lock);
    return static_cast<u32>(m_pictures.size());
}

void DecodedFrameList::insert(const AVFrame& picture) {
    const std::lock_guard lock(m_lock);
    // Checked before adding, so the list can reach 61 pictures.
    if (m_pictures.size() > kFullAbove) {
        drop(m_pictures.begin());
    }
    m_pictures.emplace(picture.m_decodeIdx, picture);
}

void DecodedFrameList::thinOut() {
    const std::lock_guard lock(m_lock);
    if (m_pictures.size() < kThinOutFrom) {
        return;
    }
    for (auto entry = m_pictures.begin(); entry != m_pictures.end();) {
        // Parity of the index decides, not the position: 4, 5, 6, 7 leaves 5 and 7.
        entry = entry->first % 2 == 0 ? drop(entry) : std::next(entry);
    }
}

std::optional<DecodedFrameList::Head> DecodedFrameList::peekFirst() const {
    const std::lock_guard lock(m_lock);
    if (m_pictures.empty()) {
        return std::nullopt;
    }
    const auto& [decodeIdx, picture] = *m_pictures.begin();
    return Head{decodeIdx, picture.m_pts};
}

std::optional<AVFrame> DecodedFrameList::take(u32 decodeIdx) {
    const std::lock_guard lock(m_lock);
    // Extracting skips the release, so the payload passes to the caller.
    const auto node = m_pictures.extract(decodeIdx);
    return node ? std::optional(std::move(node.mapped())) : std::nullopt;
}

u32 DecodedFrameList::clear() {
    const std::lock_guard lock(m_lock);
    const auto count = static_cast<u32>(m_pictures.size());
    while (!m_pictures.empty()) {
        drop(m_pictures.begin());
    }
    return count;
}

// Callers hold the lock already; the mutex is not recursive.
DecodedFrameList::Pictures::iterator DecodedFrameList::drop(Pictures::iterator position) {
    host::mediaEngine().releaseFrame(position->second);
    return m_pictures.erase(position);
}

}  // namespace VXMediaTrans
