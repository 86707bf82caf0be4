#pragma once

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// A named set of metrics for the host to pass on to its reporting service. Sent only while host
/// setting 407 is on.
struct NewReportEvent : Record<1053> {
    std::string m_name;
    std::map<std::string, std::string> m_dims;  ///< What the metrics may be grouped by.
    std::map<std::string, i32> m_values;
    std::map<std::string, i32> m_bases;  ///< The denominators of the values that are ratios.
};

}  // namespace VXMediaTrans
