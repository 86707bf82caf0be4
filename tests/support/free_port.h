#pragma once

#include <string>

namespace VXMediaTrans {

/// A loopback port that the system has just given out, and that is free again: for a program that
/// the test starts, and may start again on the same port.
std::string freePort();

}  // namespace VXMediaTrans
