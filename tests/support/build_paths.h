#pragma once

#include <string>

namespace VXMediaTrans {

/// The shared library of the build that the running program belongs to.
std::string builtLibraryPath();

/// Another program of that build, such as "vxhost".
std::string builtProgramPath(const std::string& name);

}  // namespace VXMediaTrans
