// The send thread of an upload.

#include <exception>
#include <optional>
#include <utility>

#include "foundation/host.h"
#include "platform/blocking_socket.h"
#include "rtmp/avc_parser.h"
#include "rtmp/flv_tags.h"
#include "rtmp/rtmp_helpercb.h"
#include "rtmp/rtmp_log.h"
#include "rtmp/rtmp_upload.h"

namespace VXMediaTrans {
namespace {

// The fields not named here keep their defaults. The keyframe mark is set for audio configurations
// too, as one helper serves both kinds.
EncoderPacket headerPacket(EncoderPacket::Type type, std::vector<u8> payload) {
    return {.m_data = std::move(payload), .m_type = type, .m_keyframe = true};
}

}  // namespace

void RtmpUpload::runSendThread() {
    // One guard for the thread's life spares each write the system calls of a guard of its own.
    const platform::BrokenPipeGuard brokenPipeGuard;
    std::optional<RtmpResult> failure;
    // An exception that leaves a thread function terminates the process, so a `std::exception`
    // from connecting, sending or the host's callback is turned into an ordinary send error.
    try {
        failure = connect();
        if (!failure) {
            // Set before the report, so that media sent in response to `kConnectSuccess` is not
            // refused.
            m_connected = true;
            report(RtmpResult::kConnectSuccess);
            failure = sendUntilStopped();
        }
    } catch (const std::exception& error) {
        rtmpLog().error("%s send thread failed: %s", kRtmpUploadTag, error.what());
        failure = RtmpResult::kSendError;
    }
    // Nobody empties the queue any more, so it must take no more media.
    m_connected = false;
    // Comes after `m_connected` is cleared, so a host that asks from its callback sees the push as
    // not connected. An ordinary stop leaves `failure` empty and reports nothing.
    if (failure) {
        report(*failure);
    }
}

std::optional<RtmpResult> RtmpUpload::connect() {
    if (!AvcParser::load()) {
        return RtmpResult::kInvalidStream;  // the server is not at fault, nor is the URL
    }
    // A copy, so that `m_paramMutex` is free while the connection is being made.
    const RtmpStartParams startParams = getStartParams();
    const RtmpResult result = m_connection.connect(startParams.m_url, startParams.m_playPath);
    return result == RtmpResult::kConnectSuccess ? std::nullopt : std::optional(result);
}

std::optional<RtmpResult> RtmpUpload::sendUntilStopped() {
    while (!m_stopFlag) {
        const std::chrono::milliseconds waitPeriod = m_waitPeriod;
        // Every wakeup begins a new period, so only an unbroken silence ends the push. The log
        // line rounds down to whole seconds: 1500 ms appears as 1s.
        if (!m_wakeup.timedWait(waitPeriod.count())) {
            rtmpLog().error("%s no wakeup in %ds", kRtmpUploadTag,
                            static_cast<int>(waitPeriod / std::chrono::seconds(1)));
            return RtmpResult::kWaitTimeout;
        }
        const Batch batch = takeBatch();
        if (batch.m_headerParams) {
            if (!sendHeaders(*batch.m_headerParams)) {
                rtmpLog().error("%s send headers failed.", kRtmpUploadTag);
                return RtmpResult::kSendError;
            }
            rtmpLog().info("%s send headers", kRtmpUploadTag);
        }
        // Unlike failed headers, a failed packet does not end the thread. The rest of its batch is
        // lost and the loop waits for the next wakeup.
        sendPackets(batch.m_packets);
    }
    return std::nullopt;
}

// Packets and parameters are taken in one lock, so the headers describe exactly the media that
// follows them. After the wakeup from `stop` the batch is empty.
RtmpUpload::Batch RtmpUpload::takeBatch() {
    const std::lock_guard lock(m_paramMutex);
    Batch batch;
    if (m_processor && !m_stopFlag) {
        batch.m_packets = m_processor->pop();
    }
    // The order of the two tests matters: an empty batch must not clear `m_headersNeeded`, or the
    // first real packets would go out without headers.
    if (!batch.m_packets.empty() && std::exchange(m_headersNeeded, false)) {
        batch.m_headerParams = m_params;
    }
    return batch;
}

// The first negative result ends the sequence, and the remaining headers are not sent.
bool RtmpUpload::sendHeaders(const RtmpStreamParams& params) {
    return sendScriptTag(params) >= 0 && sendAudioHeader(params.m_audio) >= 0 &&
           sendVideoHeader(params) >= 0;
}

int RtmpUpload::sendScriptTag(const RtmpStreamParams& params) {
    const int result = m_connection.write(buildMetaDataTag(params));
    rtmpLog().info("%s sendScriptTag result %d.", kRtmpUploadTag, result);
    return result;
}

int RtmpUpload::sendAudioHeader(const RtmpAudioParams& audio) {
    auto config = buildAudioSpecificConfig(audio.m_sampleRate, audio.m_channels);
    const int result =
        sendPacket(headerPacket(EncoderPacket::Type::kAudio, std::move(config)), true);
    rtmpLog().info("%s sendAudioHeader result %d.", kRtmpUploadTag, result);
    return result;
}

int RtmpUpload::sendVideoHeader(const RtmpStreamParams& params) {
    // 0 counts as success in `sendHeaders`, so a push without video passes with the script tag and
    // audio header alone.
    if (params.isAudioOnly()) {
        return 0;
    }
    std::vector<u8> header(params.m_videoHeader.begin(), params.m_videoHeader.end());
    // Only the H.264 header is converted, by the parser that `connect` has loaded; the H.265 one
    // is already in the form that is sent.
    const EncoderPacket packet =
        params.m_video.m_encodeType == RtmpEncodeType::kH264Encode
            ? headerPacket(EncoderPacket::Type::kH264, AvcParser::parseHeader(header))
            : headerPacket(EncoderPacket::Type::kH265, std::move(header));
    const int result = sendPacket(packet, true);
    rtmpLog().info("%s sendVideoHeader result %d.", kRtmpUploadTag, result);
    return result;
}

void RtmpUpload::sendPackets(const force::PacketList& packets) {
    for (const EncoderPacket& packet : packets) {
        // Checked before each packet, so `stop` does not have to wait for the rest of a long
        // batch.
        if (m_stopFlag) {
            return;
        }
        // Must be followed by `onWritten` or `onWriteFailed`; otherwise the write seems to be
        // still under way and `getTotalSendTime` keeps growing.
        m_statics.onWriteStarted(host::tickCount());
        if (sendPacket(packet, false) < 0) {
            m_statics.onWriteFailed();
            rtmpLog().error("%s sendPacket error %d %llu", kRtmpUploadTag,
                            static_cast<int>(packet.m_type), static_cast<u64>(packet.m_dtsMs));
            report(RtmpResult::kSendError);
            return;
        }
        m_statics.onWritten(packet, host::tickCount());
        onPacketSent(packet);
    }
}

int RtmpUpload::sendPacket(const EncoderPacket& packet, bool isHeader) {
    const FlvTagBytes tag = muxPacketTag(packet, isHeader);
    // A packet that yields no tag gives the same negative result as a failed write, so callers
    // handle both alike.
    if (tag.empty()) {
        rtmpLog().error(
            "%s sendPacket fail %d %p %d %d %d", kRtmpUploadTag, static_cast<int>(packet.m_type),
            static_cast<const void*>(packet.m_data.data()), packet.size(), packet.m_keyframe, 0);
        return -1;
    }
    return m_connection.write(tag);
}

void RtmpUpload::onPacketSent(const EncoderPacket& packet) {
    if (packet.isVideo()) {
        // The lock has to end before `getCallback`, which takes the same non-recursive mutex. The
        // policy is tested under it because a parameter change may replace or remove it.
        const std::lock_guard lock(m_paramMutex);
        if (m_policy) {
            m_policy->onSent(packet.size());
        }
    }
    if (const auto callback = getCallback()) {
        callback->notify(packet);
    }
}

// Runs the callback on the send thread without a mutex. The callback must not call `stop`
// directly, since that joins this very thread.
void RtmpUpload::report(RtmpResult result) {
    const auto callback = getCallback();
    if (callback && !m_stopFlag) {
        callback->onCallback(result);
    }
}

}  // namespace VXMediaTrans
