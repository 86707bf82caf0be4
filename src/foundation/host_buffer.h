#pragma once

#include <span>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Owns a block of host memory and frees it through the host. The host may refuse an allocation,
/// which gives an empty buffer that tests false.
class HostBuffer {
public:
    enum class Use : u32 { kMedia = 0, kText = 1 };

    static HostBuffer allocate(u32 size, Use use = Use::kMedia);
    static HostBuffer copyOf(std::span<const u8> bytes);

    /// Takes over a block that the host allocated.
    static HostBuffer adopt(void* data, u32 size) { return {static_cast<u8*>(data), size}; }

    HostBuffer() = default;
    HostBuffer(HostBuffer&& other) noexcept { swap(other); }
    HostBuffer& operator=(HostBuffer&& other) noexcept {
        HostBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ~HostBuffer() { reset(); }

    explicit operator bool() const { return m_data != nullptr; }
    u8* data() const { return m_data; }
    u32 size() const { return m_size; }
    std::span<u8> bytes() const { return {m_data, m_size}; }

    void reset();

    /// Gives up the block; the caller must see to it that the host frees it.
    [[nodiscard]] u8* release() {
        m_size = 0;
        return std::exchange(m_data, nullptr);
    }

private:
    HostBuffer(u8* data, u32 size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    void swap(HostBuffer& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
    }

    u8* m_data = nullptr;
    u32 m_size = 0;
};

}  // namespace VXMediaTrans
