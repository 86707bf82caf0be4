#include "audio/link/probing/detect_cache.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"

namespace VXMediaTrans::DetectCache {
namespace {

constexpr const char* kTag = LogTag::kAudiodetect;
/// Room for 36 proxies. A longer verdict does not load.
constexpr size_t kMaxReadBytes = 1024;

std::string filePath() {
    std::string directory;
    host::callback().getDataDirectory(directory);
    return directory + "detect.dat";
}

void logDone(const char* action, const std::string& path, const DetectCacheRecord& record) {
    logMessage(kLogInfo, "%s %s filename:%s size:%u wanip:%s", kTag, action, path.c_str(),
               static_cast<u32>(record.m_items.size()), ipToString(record.m_wanIp).c_str());
}

}  // namespace

std::optional<DetectCacheRecord> parse(std::string_view bytes) {
    DetectCacheRecord record;
    if (!unpackFromString(bytes, record)) {
        return std::nullopt;
    }
    return record;
}

DetectCacheRecord load() {
    const std::string path = filePath();
    // Only a regular file holds a verdict: a device would read as one, and a pipe would wait.
    std::error_code error;
    std::ifstream file;
    if (std::filesystem::is_regular_file(path, error)) {
        file.open(path, std::ios::binary);
    }
    if (!file.is_open()) {
        logMessage(kLogInfo, "%s file:%s open for read failed", kTag, path.c_str());
        return {};
    }
    // A longer file is read only up to the bound; its first bytes decide whether it loads.
    char bytes[kMaxReadBytes];
    const auto size = static_cast<u32>(file.read(bytes, sizeof bytes).gcount());
    if (size == 0) {
        logMessage(kLogInfo, "%s file:%s failed read list size:%u", kTag, path.c_str(), size);
        return {};
    }
    const std::optional<DetectCacheRecord> record = parse({bytes, size});
    if (!record) {
        logMessage(kLogInfo, "%s loadCache file:%s unmarshal failed", kTag, path.c_str());
        return {};
    }
    logDone("loadCache", path, *record);
    return *record;
}

void save(const DetectCacheRecord& record) {
    const std::string path = filePath();
    std::filebuf file;
    file.pubsetbuf(nullptr, 0);  // Unbuffered, so that the count below is what reached the file.
    if (file.open(path, std::ios::out | std::ios::binary) == nullptr) {
        logMessage(kLogInfo, "%s file:%s open for write failed", kTag, path.c_str());
        return;
    }
    const std::string bytes = packToString(record);
    const std::streamsize written = file.sputn(bytes.data(), std::ssize(bytes));
    if (written != std::ssize(bytes)) {
        logMessage(kLogInfo, "%s file:%s failed write list size:%u", kTag, path.c_str(),
                   static_cast<u32>(written));
        return;
    }
    logDone("saveCache", path, record);
}

}  // namespace VXMediaTrans::DetectCache
