#include "audio/downlink/receive/audio_dump.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "core/state/vx_user_info.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "foundation/immortal.h"
#include "foundation/log.h"

namespace VXMediaTrans::AudioDump {
namespace {

constexpr u32 kDumpAudioFlag = 1;

struct Files {
    std::mutex m_mutex;
    std::map<u64, std::ofstream> m_bySpeaker;  ///< One that failed to open stays, and stays shut.
};

Files& files() {
    static Immortal<Files> s_files;
    return s_files.m_value;
}

std::ofstream open(u64 speakerUid, u32 flags, u32 frameFormat) {
    std::string path;
    host::callback().getDataDirectory(path);
    path += "audio-" + std::to_string(speakerUid) + ".bin";
    std::ofstream file(path, std::ios::binary);
    if (file) {
        logMessage(kLogInfo, "AudioParser Parse dump success, dFlag:%u, transmode:%u, path:%s",
                   flags, frameFormat, path.c_str());
    } else {
        logMessage(kLogInfo,
                   "AudioParser Parse dump failed, dFlag:%u, transmode:%u, path:%s, errno:%d",
                   flags, frameFormat, path.c_str(), errno);
    }
    return file;
}

}  // namespace

void write(u64 speakerUid, u32 frameFormat, std::span<const u8> frame) {
    const u32 flags = VXUserInfo::instance()->getDumpFlags();
    if ((flags & kDumpAudioFlag) == 0) {
        return;
    }
    const std::lock_guard lock(files().m_mutex);
    const auto [entry, isNew] = files().m_bySpeaker.try_emplace(speakerUid);
    if (isNew) {
        entry->second = open(speakerUid, flags, frameFormat);
    }
    entry->second << asText(frame) << std::flush;
}

void closeAll() {
    const std::lock_guard lock(files().m_mutex);
    files().m_bySpeaker.clear();
}

}  // namespace VXMediaTrans::AudioDump
