/*
 * Finds the build's files from the running program's own path, not the working directory:
 * /b/bin/test gives /b/lib/libvxmediatrans.so and, for "vxhost", /b/bin/vxhost.
 */
#include "support/build_paths.h"

#include <filesystem>

namespace VXMediaTrans {
namespace {

std::filesystem::path programDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

std::string builtLibraryPath() {
    return programDir().parent_path() / "lib" / "libvxmediatrans.so";
}

std::string builtProgramPath(const std::string& name) {
    return programDir() / name;
}

}  // namespace VXMediaTrans
