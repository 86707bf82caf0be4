/*
 * Finds the server timing message among a frame's SEI texts, keeps the last one that parsed, and
 * derives the server stages of the following frames from it. read() first sets the frame's arrival
 * in absolute time, then accepts a new message if there is one, and fills the stages while the
 * kept message is valid. expire() only ends that validity, so the uploader fields of the last
 * message go on being copied. Nothing here locks, so calls on one reader must not overlap.
 */
#include "video/downlink/playout/sei_delay_reader.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/media_manager.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "foundation/sequence.h"
#include "foundation/text/base64_codec.h"
#include "foundation/text/text_utils.h"
#include "protocol/wire/packet_reader.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

constexpr std::string_view kSeiPrefix = "VEXA:";
constexpr std::size_t kTypeDigits = 8;
constexpr std::size_t kLengthDigits = 16;
constexpr u64 kServerDelayType = 200;
constexpr u32 kValidForMs = 60000;

/// Reads so many decimal digits and the colon behind them.
std::optional<u64> readNumberField(ByteReader& reader, std::size_t digits) {
    const std::string_view field = reader.readText(digits);
    if (reader.readU8() != ':') {
        return std::nullopt;
    }
    u64 value = 0;
    const char* const end = field.data() + field.size();
    // The conversion must stop exactly at the end of the field: 00000200 gives 200, while 000002x0
    // gives nothing. Sixteen decimal digits still fit in a u64.
    return std::from_chars(field.data(), end, value).ptr == end ? std::optional(value)
                                                                : std::nullopt;
}

/// The text is "VEXA:%08d:%016d:" with a type and a length, then a protocol frame in base64.
std::optional<PSeiServerDelayInfo> parseServerDelayInfo(std::string_view text) {
    ByteReader reader(text);
    if (reader.readText(kSeiPrefix.size()) != kSeiPrefix ||
        readNumberField(reader, kTypeDigits) != kServerDelayType) {
        return std::nullopt;
    }
    const std::optional<u64> length = readNumberField(reader, kLengthDigits);
    // A failed read leaves length empty, and an empty optional is unequal to any number, so this
    // one test rejects both a bad field and a wrong length. After 0000000000000064 exactly 64
    // base64 characters must follow.
    if (length != reader.remaining()) {
        return std::nullopt;
    }

    const std::string bytes = Base64Codec::decode(asText(reader.rest()));
    PacketReader packet(bytes);
    packet.readHeader();
    if (packet.uri() != PSeiServerDelayInfo::kUri) {
        return std::nullopt;
    }
    PSeiServerDelayInfo info;
    info.unmarshal(packet.body());
    return packet.body().hasError() ? std::nullopt : std::optional(std::move(info));
}

void appendItem(std::string& list, const std::string& item) {
    list += (list.empty() ? "" : ",") + item;
}

}  // namespace

void SeiDelayReader::read(AVFrame& frame, u32 now) {
    if (u64 absoluteMs = 0; host::callback().getTime64(&absoluteMs)) {
        frame.m_hasNetTime = true;
        // Takes the wait since arrival off the absolute time: at 1000050 ms, with now 530 and
        // m_recvStamp 500, the frame arrived at 1000020.
        frame.m_netRecvTime = absoluteMs - (now - frame.m_recvStamp);
        for (const std::string& text : frame.m_seiList) {
            if (auto info = parseServerDelayInfo(text)) {
                accept(std::move(*info), now);
                break;
            }
        }
        if (m_valid) {
            fillStages(frame);
        }
    }
    frame.m_uploaderType = m_info.m_uploader.m_uploaderType;
    frame.m_encoderSource = m_info.m_uploader.m_encoderSource;
    frame.m_seiLastPStamp = m_info.m_path.m_lastPStamp;
}

void SeiDelayReader::expire(u32 now) {
    if (seqNewer(now, m_acceptStamp + kValidForMs)) {
        m_valid = false;
    }
}

void SeiDelayReader::accept(PSeiServerDelayInfo info, u32 now) {
    m_info = std::move(info);
    m_acceptStamp = now;
    m_valid = true;
    reportServerPath();
}

void SeiDelayReader::reportServerPath() const {
    std::string servers;
    std::string delays;
    std::string lastPDelays;
    for (const SeiServerNode& node : m_info.m_path.m_nodes) {
        // Invalid nodes are left out of all three lists, which keeps entries at the same position
        // about the same server. Nodes 1 and 2 with delays 20 and 35 give "1:20,2:35".
        if (node.m_valid != 0) {
            const u32 index = node.m_index;
            appendItem(servers, formatText("%llx:%u", node.m_serverId, index));
            appendItem(delays, formatText("%u:%u", index, node.m_delay));
            appendItem(lastPDelays, formatText("%u:%u", index, node.m_lastPDelay));
        }
    }

    ReportCallbackManager& reports = *MediaManager::instance()->getReportCallbackManager();
    const SeiUploaderInfo& uploader = m_info.m_uploader;
    reports.addReportDimension(m_streamId, DimensionKey::kUploaderType,
                               u32{uploader.m_uploaderType});
    reports.addReportDimension(m_streamId, DimensionKey::kEncoderSource,
                               u32{uploader.m_encoderSource});
    reports.addReportDimension(m_streamId, DimensionKey::kServerInfo, servers);
    reports.addReportDimension(m_streamId, DimensionKey::kServerDelayInfos, delays);
    reports.addReportDimension(m_streamId, DimensionKey::kServerLastPDelay, lastPDelays);
}

// Each stage is taken to have seen this frame as much later as it was captured later.
void SeiDelayReader::fillStages(AVFrame& frame) const {
    const auto& stamps = m_info.m_uploader.m_stamps;
    frame.m_hasSeiDelay = true;
    frame.m_seiDtsOffset = frame.m_capStamp - static_cast<u32>(m_info.m_path.m_baseStamp);
    // The difference is taken as signed and then widened, so that a frame captured earlier moves
    // the stages back. With m_seiDtsOffset 5040 and stamps[0] 5000 the stages move 40 ms later;
    // with 4960 the addition wraps in u64 and takes 40 off.
    const auto laterMs = static_cast<u64>(static_cast<i32>(frame.m_seiDtsOffset - stamps[0]));
    frame.m_seiStage1 = stamps[1] + laterMs;
    frame.m_seiStage2 = stamps[2] + laterMs;
    frame.m_seiStage3 = stamps[3] + laterMs;
}

}  // namespace VXMediaTrans
