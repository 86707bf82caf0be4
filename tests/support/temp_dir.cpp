/*
 * Creates the folder with mkdtemp, which writes the unique name into the pattern in place, and
 * removes it on destruction.
 */
#include "support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace VXMediaTrans {

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "vxtest-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // Taking the error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace VXMediaTrans
