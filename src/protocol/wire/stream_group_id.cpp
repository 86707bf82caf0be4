/*
 * Formats a stream's key for reading and orders keys as their wire bytes compare, field by field.
 */
#include "protocol/wire/stream_group_id.h"

#include <cstdio>
#include <tuple>

namespace VXMediaTrans {
namespace {

/// Little-endian bytes compare as the byte-swapped numbers do.
auto wireOrderKey(const StreamGroupId& id) {
    // Codec types 1 and 256 travel as 01 00 and 00 01, so 256 sorts first. One-byte fields need no
    // swap.
    return std::tuple(id.m_appId, id.m_streamType, __builtin_bswap16(id.m_codecType),
                      __builtin_bswap64(id.m_sid), __builtin_bswap32(id.m_startTs),
                      __builtin_bswap16(id.m_serverGenSeq));
}

}  // namespace

std::string StreamGroupId::toString() const {
    // The longest text is 46 characters of numbers and 5 dashes, so it fits with its terminator.
    char text[100];
    std::snprintf(text, sizeof text, "%u-%u-%u-%lld-%u-%d", m_appId, m_streamType, m_codecType,
                  static_cast<long long>(m_sid), m_startTs, m_serverGenSeq);
    return text;
}

bool StreamGroupId::operator<(const StreamGroupId& other) const {
    return wireOrderKey(*this) < wireOrderKey(other);
}

}  // namespace VXMediaTrans
