#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Cuts an HTTP body into slices, which follow each other with nothing between them:
///
///     u64 sequence, u16 size of the whole slice, one packet of the proxy protocol
///
/// It never holds more than the last block and one unfinished slice.
class SliceCutter {
public:
    static constexpr u32 kHeadBytes = 10;
    static constexpr u32 kMaxSliceBytes = 8192;

    struct Slice {
        u64 m_seq = 0;
        u32 m_size = 0;
        std::string_view m_packet;  ///< Valid until the next append() or reset().
    };

    /// Ignored once a bad size has been met.
    void append(std::string_view bytes);
    /// None when the next slice is not complete yet, or has a bad size.
    std::optional<Slice> next();
    void reset();

    /// The head whose size is out of range. No later slice can be found behind it.
    const std::optional<Slice>& getBadHead() const { return m_badHead; }
    u32 getBufferedBytes() const { return static_cast<u32>(m_buffer.size() - m_cutBytes); }

private:
    std::string m_buffer;
    std::size_t m_cutBytes = 0;  ///< At the front of the buffer.
    std::optional<Slice> m_badHead;
};

}  // namespace VXMediaTrans
