#pragma once

#include <filesystem>
#include <string>

namespace VXMediaTrans {

/// A fresh folder that is removed, with all in it, when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace VXMediaTrans
