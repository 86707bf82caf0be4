#pragma once

namespace VXMediaTrans {

/// A flag as log lines show it.
constexpr const char* boolText(bool flag) {
    return flag ? "true" : "false";
}

}  // namespace VXMediaTrans
