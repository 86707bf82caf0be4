#pragma once

namespace VXMediaTrans {

/// Holds a static object that is never destroyed, because the module's threads still run while a
/// process exits without uninit. Unlike one on the heap, it is not leaked when the library unloads.
template <typename T>
union Immortal {
    constexpr Immortal() : m_value() {}
    ~Immortal() {}

    T m_value;
};

}  // namespace VXMediaTrans
