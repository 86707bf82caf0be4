/*
 * Builds the message in plain form first, then copies it behind the start code and header, adding
 * escape bytes on the way. The size bytes therefore count the message as it was before escaping.
 */
#include "video/uplink/sei/sei_codec.h"

namespace VXMediaTrans::SeiCodec {
namespace {

constexpr std::string_view kH264Header = "\x06";
constexpr std::string_view kH265Header = "\x4E\x01";
constexpr std::string_view kIdentifier =
    "\x2C\xA2\xDE\x09\xB5\x17\x47\xDB\xBB\x55\xA4\xFE\x7F\xC2\xFC\x4E";
constexpr char kUserDataUnregistered = 5;
constexpr char kTrailingBits = '\x80';
constexpr std::size_t kSizeStep = 255;
constexpr char kEmulationPrevention = 3;

std::string makeRbsp(std::string_view identifier, std::string_view data) {
    const std::size_t size = identifier.size() + data.size();
    std::string rbsp(1, kUserDataUnregistered);
    // Each 0xFF counts 255 and the last byte is below 255: a size of 300 gives FF 2D, and 255
    // gives FF 00.
    rbsp.append(size / kSizeStep, '\xFF');
    rbsp += static_cast<char>(size % kSizeStep);
    return rbsp.append(identifier).append(data) + kTrailingBits;
}

}  // namespace

std::string encodeUserDataSei(Codec codec, std::string_view data) {
    const bool isH264 = codec == Codec::kH264;
    std::string unit(kStartCode);
    unit += isH264 ? kH264Header : kH265Header;
    for (const char byte : makeRbsp(isH264 ? "" : kIdentifier, data)) {
        // Data of 00 00 01 goes out as 00 00 03 01, so it cannot pass for a start code. The test
        // reads the output, so an inserted 3 ends the run of zeros.
        if (byte >= 0 && byte <= kEmulationPrevention && unit.ends_with(kStartCode.substr(0, 2))) {
            unit += kEmulationPrevention;
        }
        unit += byte;
    }
    return unit;
}

}  // namespace VXMediaTrans::SeiCodec
