#pragma once

#include <map>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Moves the numbered video quality statistics that have a name into the named fields of a report.
/// Keys without a name stay in `statistics`. Of several streams' delays the last one's are
/// reported.
void buildVideoQualityReport(std::map<u32, u32>& statistics,
                             const std::map<u64, std::map<u32, u32>>& streamStatistics,
                             std::map<std::string, std::string>& textFields,
                             std::map<std::string, int>& numberFields);

}  // namespace VXMediaTrans
