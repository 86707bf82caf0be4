#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/messages/audio_detect.h"

namespace VXMediaTrans {

/// The server's last verdict on the audio proxies, which is also the content of "detect.dat".
struct DetectCacheRecord {
    u32 m_version = 1;
    u32 m_tm = 0;     ///< The server's stamp of the detection.
    u32 m_wanIp = 0;  ///< The verdict holds only for this public address.
    std::vector<DetectSortedItem> m_items;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_tm, self.m_wanIp, self.m_items);
    }
};

/// Keeps the record in the host's data directory.
namespace DetectCache {

/// None for damaged bytes.
std::optional<DetectCacheRecord> parse(std::string_view bytes);
/// An empty record when the file is missing or damaged.
DetectCacheRecord load();
void save(const DetectCacheRecord& record);

}  // namespace DetectCache
}  // namespace VXMediaTrans
