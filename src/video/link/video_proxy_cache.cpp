/*
 * Keeps a short list of proxy addresses with their ports in memory and in one file, so that it
 * outlives the process. The constructor loads the file, each accepted setCacheIpInfo rewrites it
 * in full, and getCacheIpInfos hands out the list. If the directory can't be used, the list stays
 * empty and nothing is written.
 */
#include "video/link/video_proxy_cache.h"

#include <algorithm>
#include <utility>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/directory_utils.h"
#include "foundation/text/time_text.h"
#include "protocol/wire/pack.h"
#include "protocol/wire/unpack.h"

namespace VXMediaTrans {
namespace {

// Each port is followed by a comma, the last one too, so 80 and 443 give "80,443,".
std::string portsText(const std::set<u16>& ports) {
    std::string text;
    for (const u16 port : ports) {
        text += std::to_string(port) + ",";
    }
    return text;
}

}  // namespace

VideoProxyCache::VideoProxyCache(const std::string& directory)
    : m_cacheFilePath(directory + "/vpCache"), m_dirReady(checkCacheDir(directory)) {
    if (!m_dirReady) {
        return;
    }
    checkCacheIpInfos();
    logMessage(kLogInfo, "VideoProxyCache create success, path = %s, VxCacheIpInfoSet info, %s",
               m_cacheFilePath.c_str(), dumpCacheIpInfos(m_records).c_str());
}

void VideoProxyCache::setCacheIpInfo(u32 ip, std::set<u16> tcpPorts, std::set<u16> udpPorts) {
    // The port sets are moved into the record, so the parameters must not be read after this line.
    CacheIpInfo record{ip, host::tickCount64(), std::move(tcpPorts), std::move(udpPorts)};
    if (!m_dirReady || !record.isValid()) {
        return;
    }
    // A known address is replaced in place: its old ports are dropped, not merged, and it keeps
    // its position in the list.
    const auto known = std::ranges::find(m_records, ip, &CacheIpInfo::m_ip);
    if (known != m_records.end()) {
        *known = std::move(record);
    } else {
        m_records.push_back(std::move(record));
        // Drops the front of the list. As updates don't move a record, that is the one added
        // first, not the one updated longest ago.
        if (m_records.size() > kCapacity) {
            m_records.pop_front();
        }
    }
    writeCacheIpInfos();
}

VxCacheIpInfoSet VideoProxyCache::getCacheIpInfos() const {
    logMessage(kLogInfo, "VideoProxyCache getCacheIpInfos success, VxCacheIpInfoSet info, %s",
               dumpCacheIpInfos(m_records).c_str());
    return m_records;
}

// Nothing means that the content could not be unpacked. An empty set means that it could, but held
// no valid record.
std::optional<VxCacheIpInfoSet> VideoProxyCache::parse(std::string_view content) {
    VxCacheIpInfoSet stored;
    if (!unpackFromString(content, stored)) {
        return std::nullopt;
    }
    VxCacheIpInfoSet valid;
    for (CacheIpInfo& record : stored) {
        if (record.isValid()) {
            valid.push_back(std::move(record));
        } else {
            logMessage(kLogInfo,
                       "VideoProxyCache::checkCacheIpInfos find invalid ip info, erase it");
        }
    }
    return valid;
}

std::string VideoProxyCache::dumpCacheIpInfos(const VxCacheIpInfoSet& records) {
    std::string text = "ip num[" + std::to_string(records.size()) + "]";
    for (const CacheIpInfo& record : records) {
        text += ", [" + ipToString(record.m_ip) + "]";
        text += "[" + dateTimeText(record.m_time) + "]";
        text += "[" + portsText(record.m_tcpPorts) + "][" + portsText(record.m_udpPorts) + "]";
    }
    return text;
}

bool VideoProxyCache::checkCacheDir(const std::string& directory) {
    if (DirectoryUtils::exists(directory) || DirectoryUtils::createDir(directory)) {
        return true;
    }
    logMessage(kLogError, "VideoProxyCache checkCacheDir fail, m_cacheDirectory = %s",
               directory.c_str());
    return false;
}

// Content that can't be unpacked leaves the list empty and returns before the log line. Empty
// content, as from a file that does not exist yet, is no error. Invalid records are dropped in
// memory only and stay in the file until the next write.
void VideoProxyCache::checkCacheIpInfos() {
    std::string content;
    const bool wasRead = DirectoryUtils::readFile(m_cacheFilePath, content, kMaxFileBytes);
    if (!content.empty()) {
        std::optional<VxCacheIpInfoSet> records = parse(content);
        if (!records) {
            return;
        }
        m_records = std::move(*records);
    }
    logMessage(kLogInfo, "VideoProxyCache readFileContent, path = %s, ret = %d, length =%d",
               m_cacheFilePath.c_str(), wasRead, static_cast<int>(content.size()));
}

// Truncates, so that a shorter list leaves no tail of the old content. A failed write is only
// logged, and the list in memory stays as it is.
void VideoProxyCache::writeCacheIpInfos() const {
    const std::string content = packToString(m_records);
    const bool wasWritten =
        DirectoryUtils::writeFile(m_cacheFilePath, content, /*binary=*/true, /*truncate=*/true);
    logMessage(kLogInfo,
               "VideoProxyCache writeCacheIpInfos, m_cacheFilePath = %s, ret = %d, length =%d, "
               "VxCacheIpInfoSet info, %s",
               m_cacheFilePath.c_str(), wasWritten, static_cast<int>(content.size()),
               dumpCacheIpInfos(m_records).c_str());
}

}  // namespace VXMediaTrans
