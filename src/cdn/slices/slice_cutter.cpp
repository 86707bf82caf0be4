/*
 * Bytes join at the back and slices leave at the front by moving an offset, so earlier views
 * survive further next() calls, and append() erases the cut part.
 */
#include "cdn/slices/slice_cutter.h"

#include "foundation/byte_io.h"

namespace VXMediaTrans {

void SliceCutter::append(std::string_view bytes) {
    if (m_badHead) {
        return;
    }
    m_buffer.erase(0, m_cutBytes);
    m_cutBytes = 0;
    m_buffer += bytes;
}

std::optional<SliceCutter::Slice> SliceCutter::next() {
    if (getBufferedBytes() <= kHeadBytes) {
        return std::nullopt;
    }
    ByteReader reader(std::string_view(m_buffer).substr(m_cutBytes));
    Slice slice;
    slice.m_seq = reader.readLe<u64>();
    slice.m_size = reader.readLe<u16>();
    if (slice.m_size < kHeadBytes || slice.m_size > kMaxSliceBytes) {
        m_badHead = slice;
        return std::nullopt;
    }
    // The size counts the head too: 30 means a packet of 20 bytes.
    slice.m_packet = reader.readText(slice.m_size - kHeadBytes);
    if (!reader.ok()) {
        return std::nullopt;
    }
    m_cutBytes += slice.m_size;
    return slice;
}

void SliceCutter::reset() {
    m_buffer.clear();
    m_cutBytes = 0;
    m_badHead.reset();
}

}  // namespace VXMediaTrans
