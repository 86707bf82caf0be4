#pragma once

#include <map>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Whether each discarded frame held speech, by frame id.
using DiscardedIds = std::map<u32, bool>;

/// The ids for a log line, each after a comma.
std::string listFrameIds(const auto& ids) {
    std::string text;
    for (const u32 id : ids) {
        text += ',' + std::to_string(id);
    }
    return text;
}

}  // namespace VXMediaTrans
