#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Whole-file operations. None throws.
namespace VXMediaTrans::DirectoryUtils {

bool exists(const std::string& path);

/// Creates the directory with its missing parents. False also when it was there already.
bool createDir(const std::string& path);

/// Leaves `content` alone when the file cannot be read, is no regular file (a device, a pipe) or
/// holds more than `maxBytes`.
bool readFile(const std::string& path, std::string& content, std::size_t maxBytes);

/// Replaces the file with `truncate`, else appends. A regular file that cannot be replaced whole
/// keeps its old content. Unless `binary`, a line end follows the content.
bool writeFile(const std::string& path, std::string_view content, bool binary, bool truncate);

}  // namespace VXMediaTrans::DirectoryUtils
