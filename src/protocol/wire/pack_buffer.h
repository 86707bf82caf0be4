#pragma once

#include <cstddef>
#include <memory>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// A byte buffer that grows by whole blocks and keeps its memory until it is destroyed, so that a
/// writer that is reused stops allocating. Used by one thread at a time.
///
/// The operations that can grow it return false, and change nothing, when it cannot grow.
class PackBuffer {
public:
    static constexpr size_t kBlockBytes = 4096;
    static constexpr size_t kMaxBytes = 65536 * kBlockBytes;

    const char* data() const { return m_data.get(); }
    u32 size() const { return m_size; }

    bool append(const void* bytes, size_t count);

    /// Sets the size to exactly `size`: cuts the end off, or fills up with zeros.
    bool reserve(size_t size);

    /// Overwrites the bytes at `pos`, growing when they reach past the end. A position past the
    /// end appends.
    bool replace(size_t pos, const void* bytes, size_t count);

private:
    bool makeRoom(size_t extraBytes);

    std::unique_ptr<char[]> m_data;
    u32 m_size = 0;
    u32 m_capacity = 0;
};

}  // namespace VXMediaTrans
