#include "p2p/receiver/pull_urls.h"

#include <bit>
#include <string_view>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

namespace {

/// Whether a request target may carry the byte as it is. A CR or an LF passes, so that the request
/// that holds it is refused whole, as one whose token has lines in it is.
bool mayStandInTarget(unsigned char byte) {
    constexpr std::string_view kNotInTarget = " \"#<>\\^`{|}";
    if (byte == '\r' || byte == '\n') {
        return true;
    }
    return byte > 0x20 && byte < 0x7f &&
           kNotInTarget.find(static_cast<char>(byte)) == std::string_view::npos;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// The host names the stream: what a request target may not carry is percent-encoded, also a "%"
/// that does not begin an escape already.
std::string targetText(std::string_view name) {
    constexpr std::string_view kHexDigits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool beginsEscape = byte == '%' && i + 2 < name.size() && isHexDigit(name[i + 1]) &&
                                  isHexDigit(name[i + 2]);
        if (byte == '%' ? beginsEscape : mayStandInTarget(byte)) {
            text += name[i];
        } else {
            text += '%';
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0x0f];
        }
    }
    return text;
}

}  // namespace

std::string CdnUrlParts::url(const std::string& query) const {
    return m_cdnUrl + '/' + targetText(m_streamKey) + '.' + targetText(m_suffix) + '?' +
           targetText(m_antiCode) + query;
}

std::string CdnUrlParts::publicUrl(const std::string& query) const {
    return CdnUrlParts{m_cdnUrl, m_streamKey, m_suffix, ""}.url(query);
}

u16 calcRateCode(u32 codeRate, bool h265) {
    struct Codes {
        u32 m_source;
        u32 m_normalBase;
        u32 m_highBase;
    };
    constexpr Codes kH264{0, 400, 1000};
    constexpr Codes kH265{2, 500, 4000};
    constexpr u32 kStepBps = 100000;
    constexpr u32 kHighestNormalBps = 8000000;

    const Codes& codes = h265 ? kH265 : kH264;
    if (codeRate == 0 || codeRate % kStepBps != 0) {
        return static_cast<u16>(codes.m_source);
    }
    const u32 base = codeRate > kHighestNormalBps ? codes.m_highBase : codes.m_normalBase;
    return static_cast<u16>(base + codeRate / kStepBps);
}

u64 calcUrlUid(u64 uid, u64 presenterUid) {
    return std::rotl(uid ^ presenterUid, 8) + presenterUid % 256;
}

std::string subStreamListText(u32 subStreamCount, u64 mask) {
    std::string text;
    for (u32 index = 0; index < std::min(subStreamCount, kMaxSubStreams); ++index) {
        if ((mask >> index & 1) != 0) {
            text += std::to_string(index) + ',';
        }
    }
    return text;
}

std::string sliceRangeText(const std::set<u64>& seqs) {
    std::string text;
    for (auto next = seqs.begin(); next != seqs.end();) {
        const u64 base = *seqs.begin();
        const u64 first = *next;
        u64 last = first;
        while (++next != seqs.end() && *next == last + 1) {
            last = *next;
        }
        text += (text.empty() ? "" : ",") + std::to_string(first - base);
        if (last != first) {
            text += '-' + std::to_string(last - base);
        }
    }
    return text;
}

}  // namespace VXMediaTrans
