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
    // Opening a pipe would wait for a writer, so only a regular file (or a link to one) is read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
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

namespace {

bool writeStream(const std::string& path, std::ios::openmode mode, std::string_view content,
                 bool binary) {
    std::ofstream file(path, std::ios::binary | mode);
    file << content;
    if (!binary) {
        file << '\n';
    }
    file.close();
    return file.good();
}

}  // namespace

bool writeFile(const std::string& path, std::string_view content, bool binary, bool truncate) {
    if (!truncate) {
        return writeStream(path, std::ios::app, content, binary);
    }
    // A regular file is replaced only once its successor is whole, so that a full disk keeps the
    // old content. Anything else, such as a link or a device, is written where it is.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::not_found) {
        return writeStream(path, std::ios::trunc, content, binary);
    }
    const std::string successor = path + ".new";
    if (!writeStream(successor, std::ios::trunc, content, binary)) {
        std::filesystem::remove(successor, error);
        return false;
    }
    std::filesystem::rename(successor, path, error);
    if (error) {
        std::filesystem::remove(successor, error);
        return false;
    }
    return true;
}

}  // namespace VXMediaTrans::DirectoryUtils
