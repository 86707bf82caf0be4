#pragma once

#include <string_view>

#include <vxmediatrans/types.h>

#include "foundation/host_buffer.h"
#include "foundation/object_pool.h"

namespace VXMediaTrans {

/// Assembles a log line in a block of host memory that never grows: what does not fit is cut. When
/// the host has no memory to give, the text stays empty. Belongs to one thread at a time.
class StringBuilder {
public:
    static constexpr u32 kDefaultCapacity = 2048;

    /// `capacity` includes the terminating zero.
    explicit StringBuilder(u32 capacity = kDefaultCapacity);

    StringBuilder& appendString(std::string_view piece);
    StringBuilder& appendUint8(u8 value) { return appendUint64(value); }
    StringBuilder& appendUint16(u16 value) { return appendUint64(value); }
    StringBuilder& appendUint32(u32 value) { return appendUint64(value); }
    StringBuilder& appendUint64(u64 value) { return appendFormat("%llu", value); }
    StringBuilder& appendInt(i32 value) { return appendFormat("%d", value); }
    StringBuilder& appendFloat(float value) { return appendFormat("%0.2f", double{value}); }
    [[gnu::format(printf, 2, 3)]] StringBuilder& appendFormat(const char* format, ...);

    void clear();
    void reset() { clear(); }

    const char* c_str() const;
    bool empty() const { return m_length == 0; }

    /// Equals the capacity, one more than the characters held, once the text has been cut.
    u32 length() const { return m_length; }

private:
    char* text() { return reinterpret_cast<char*>(m_block.data()); }
    void advance(std::size_t wantedLength);

    HostBuffer m_block;
    u32 m_capacity;  ///< 0 without a block.
    u32 m_length = 0;
};

/// `auto line = StringStreamPool::acquire();` gives an empty builder of the default capacity.
using StringStreamPool = ObjectPool<StringBuilder>;

}  // namespace VXMediaTrans
