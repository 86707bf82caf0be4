#include "foundation/system/directory_utils.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <utility>

#include "foundation/log.h"

namespace VXMediaTrans::DirectoryUtils {

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool createDir(const std::string& path) {
    if (path.empty()) {
        logMessage(kLogError, "DirectoryUtils createDir fail, path is empty");
        return false;
    }
    std::error_code error;
    if (!std::filesystem::create_directories(path, error) || error) {
        logMessage(kLogInfo, "DirectoryUtils createDir fail, path = %s", path.c_str());
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& content, std::size_t maxBytes) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes;
    std::array<char, 4096> chunk{};
    while (file && bytes.size() <= maxBytes) {
        file.read(chunk.data(), chunk.size());
        bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (!file.eof() || file.bad() || bytes.size() > maxBytes) {
        return false;
    }
    content = std::move(bytes);
    return true;
}

bool writeFile(const std::string& path, std::string_view content, bool binary, bool truncate) {
    std::ofstream file(path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    file << content;
    if (!binary) {
        file << '\n';
    }
    file.close();
    return file.good();
}

}  // namespace VXMediaTrans::DirectoryUtils
