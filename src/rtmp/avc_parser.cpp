/*
 * Opens libobs at run time and converts H.264 through the function pointers found there. load()
 * fills g_obs and then sets g_loaded; the parse functions test that flag first and do nothing
 * useful without it. What libobs allocates is copied into vectors and released before they return.
 */
#include "rtmp/avc_parser.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <obs-avc.h>
#include <obs.h>

#include "platform/shared_library.h"
#include "rtmp/encoder_packet.h"
#include "rtmp/rtmp_log.h"

namespace VXMediaTrans::AvcParser {
namespace {

constexpr char kLibraryName[] = "libobs.so.0";

// The decltype of each declaration in the libobs headers keeps the pointer's signature equal to
// the real one, without linking to the library.
struct Functions {
    decltype(&obs_parse_avc_packet) parsePacket = nullptr;
    decltype(&obs_encoder_packet_release) releasePacket = nullptr;
    decltype(&obs_parse_avc_header) parseHeader = nullptr;
    decltype(&bfree) release = nullptr;
};

// Lets one thread at a time fill g_obs. The parse functions do not take it; they rely on g_loaded.
std::mutex g_loadMutex;
std::atomic<bool> g_loaded = false;
Functions g_obs;  // constant once g_loaded is set

}  // namespace

bool load() {
    const std::lock_guard lock(g_loadMutex);
    if (g_loaded) {
        return true;
    }
    platform::SharedLibrary library(kLibraryName);
    // The flag is stored after the last lookup, so a thread that reads true also sees all the
    // pointers. The first missing symbol ends the chain and leaves it false, so a later call tries
    // again.
    g_loaded = library.find("obs_parse_avc_packet", g_obs.parsePacket) &&
               library.find("obs_encoder_packet_release", g_obs.releasePacket) &&
               library.find("obs_parse_avc_header", g_obs.parseHeader) &&
               library.find("bfree", g_obs.release);
    if (!g_loaded) {
        rtmpLog().error("%s cannot load %s: %s", kRtmpUploadTag, kLibraryName,
                        library.error().c_str());
    }
    return g_loaded;
}

void parseFrame(std::span<const u8> annexB, EncoderPacket& packet) {
    if (!g_loaded || annexB.empty()) {
        return;
    }
    encoder_packet source{};
    // The cast is needed because encoder_packet holds a non-const pointer, though the frame is
    // only input here.
    source.data = const_cast<u8*>(annexB.data());
    source.size = annexB.size();
    source.type = OBS_ENCODER_VIDEO;
    source.keyframe = packet.m_keyframe;

    encoder_packet parsed{};
    g_obs.parsePacket(&parsed, &source);
    // The struct itself is on the stack; the deleter gives back the payload that libobs allocated
    // for it, even if the copy below throws.
    const std::unique_ptr<encoder_packet, decltype(g_obs.releasePacket)> owner(&parsed,
                                                                               g_obs.releasePacket);
    packet.m_data.assign(parsed.data, parsed.data + parsed.size);
    packet.m_keyframe = parsed.keyframe;
    packet.m_priority = parsed.priority;
    packet.m_dropPriority = parsed.drop_priority;
}

std::vector<u8> parseHeader(std::span<const u8> annexB) {
    if (!g_loaded) {
        return {};
    }
    u8* record = nullptr;
    const std::size_t size = g_obs.parseHeader(&record, annexB.data(), annexB.size());
    // Memory from libobs must go back through bfree. A null record is not passed to it, and with
    // size 0 gives an empty vector.
    const std::unique_ptr<u8, decltype(g_obs.release)> owner(record, g_obs.release);
    return {record, record + size};
}

}  // namespace VXMediaTrans::AvcParser
