#include "support/p2p_session.h"

#include <algorithm>
#include <set>

#include <vxmediatrans/requests/stream.h>

#include "foundation/byte_io.h"
#include "standin/proxy/proxy_list.h"

namespace VXMediaTrans::p2p_session {
namespace {

namespace programme = standin::programme;

constexpr const char* kStreamName = "room-5-show";
/// Missing slices are pulled only every 400 ms, so a host has to ask for a buffer.
constexpr u32 kBufferMs = 4000;
constexpr std::size_t kAdtsHeaderBytes = 7;

// The number comes from the capture stamp, rounded down to a whole frame, and counts only if the
// payload is the one the programme has for it. A right payload under another frame's stamp is
// therefore corrupt too.
std::optional<u32> videoFrameNumber(const standin::CodedFrame& coded) {
    const u32 frame = (coded.m_frame.m_capStamp - programme::kFirstStamp) / programme::kFrameMs;
    return coded.m_payload == programme::videoPayload(frame) ? std::optional(frame) : std::nullopt;
}

// Audio carries its number in the data, as a little-endian u32 right after the ADTS header. The
// view is taken before that read, so the comparison covers the number as well.
std::optional<u32> audioFrameNumber(const standin::CodedFrame& coded) {
    ByteReader reader(coded.m_payload);
    reader.skip(kAdtsHeaderBytes);
    const std::string_view bytes = asText(reader.rest());
    const u32 frame = reader.readLe<u32>();
    return bytes == programme::audioFrame(frame) ? std::optional(frame) : std::nullopt;
}

}  // namespace

void openStream(ModuleHarness& module, const std::string& cdnUrl, u32 codeRate) {
    // The buffer settings go in before the request, so that they already hold when the module
    // opens the stream.
    module.host().settings().m_minVideoBufferMs = kBufferMs;
    module.host().settings().m_minAudioBufferMs = kBufferMs;
    OpenStreamRequest request;
    request.m_streamKind = StreamKind::kP2P;
    request.m_uid = kPresenterUid;
    request.m_publishId = kLineId;
    request.m_streamId = kStreamId;
    request.m_codeRate = codeRate;
    // One string carries four fields parted by commas: the CDN address, the stream name, the word
    // slice and the token.
    request.m_url = cdnUrl + ',' + kStreamName + ",slice," + kToken;
    module.call(request);
}

void openSignalStream(ModuleHarness& module, const std::string& cdnUrl) {
    StartSignalStreamRequest request;
    request.m_presenterUid = kPresenterUid;
    request.m_streamId = kSignalStreamId;
    request.m_streamName = "room-5-chat";
    request.m_antiCode = kToken;
    request.m_cdnUrl = cdnUrl;
    request.m_rate = "1";
    request.m_cdnBrand = "0";
    module.call(request);
}

// The division drops the remainder: the default rate of 1,300,000 gives 400 + 13 = 413, and so
// does 1,350,000. Use the rate given to openStream, or the group names another stream.
CdnGroupId groupId(u32 codeRate) {
    // The CDN's number for an H.264 code rate of up to 8 Mbit/s.
    return {kStreamName, static_cast<u16>(400 + codeRate / 100'000), 0};
}

void passCdnProxies(ModuleHarness& module, const std::vector<ProxyAddrInfo>& proxies,
                    const CdnGroupId& group) {
    // The app id is that of a default TestUser, so this suits a module that joined as one.
    module.call(standin::makeCdnProxyList(TestUser().m_appId, group, proxies));
}

// Appends to what earlier calls took, so a test may call it repeatedly while the stream plays.
void Played::takeFrom(standin::Host& host) {
    const auto note = [this](std::vector<u32>& frames, std::optional<u32> frame) {
        if (frame) {
            frames.push_back(*frame);
        } else {
            ++m_corruptFrames;
        }
    };
    for (const standin::CodedFrame& coded : host.videoFrames().take()) {
        note(m_video, videoFrameNumber(coded));
    }
    for (const standin::CodedFrame& coded : host.audioFrames().take()) {
        note(m_audio, audioFrameNumber(coded));
    }
}

// Order and duplicates in the input do not matter. With 3, 5, 6 and 9 played and first at 4, the
// result is 4, 7 and 8. Frames lost after the last one played cannot show up, and with nothing
// played the result is empty, so a test has to check separately that enough was played.
std::vector<u32> missingFrames(const std::vector<u32>& played, u32 first) {
    const std::set<u32> present(played.begin(), played.end());
    std::vector<u32> missing;
    for (u32 frame = first; !present.empty() && frame < *present.rbegin(); ++frame) {
        if (!present.contains(frame)) {
            missing.push_back(frame);
        }
    }
    return missing;
}

}  // namespace VXMediaTrans::p2p_session
