#pragma once

#include <string>
#include <vector>

namespace VXMediaTrans {

/// What an FEC receiver appends to: lost packets in the form in which their neighbours were handed
/// in. They stem from outside bytes and are parsed like any others.
using RebuiltPackets = std::vector<std::string>;

}  // namespace VXMediaTrans
