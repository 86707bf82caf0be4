#pragma once

#include <map>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Keys of the RuntimeInfoStore.
struct RuntimeInfoKey {
    static constexpr u32 kVideoUplinkKbps = 100;
    static constexpr u32 kFlvRecvKbps = 101;
    static constexpr u32 kVideoUplinkTotal = 102;
    static constexpr u32 kAudioResendBytes = 103;
    static constexpr u32 kVideoNotifyValue = 104;
    static constexpr u32 kAudioNotifyValue = 105;
};

/// Numbers that the media paths keep up to date and the host may read at any time, on any thread.
class RuntimeInfoStore {
public:
    void set(u32 key, u32 value);
    /// Adds to a running total, which starts at 0.
    void add(u32 key, u32 amount);
    u32 get(u32 key, u32 defaultValue) const;

private:
    mutable std::mutex m_mutex;
    std::map<u32, u32> m_values;
};

}  // namespace VXMediaTrans
