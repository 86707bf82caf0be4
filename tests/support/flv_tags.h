#pragma once

#include <algorithm>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vxmediatrans/types.h>

#include "support/media_clip.h"

namespace VXMediaTrans {

/// The tags of an FLV file, read in place.
class FlvTags {
public:
    static constexpr u8 kAudio = 8;
    static constexpr u8 kVideo = 9;

    struct Tag {
        u8 m_type;
        std::size_t m_offset;  ///< Of its header.
        std::size_t m_end;     ///< Of its data, before the size of the tag that follows it.
        u32 m_stampMs;
        bool m_isPicture;  ///< A coded picture, not the decoder configuration.
    };

    explicit FlvTags(const std::string& path) : m_bytes(fileContent(path)) { parse(); }

    const std::vector<Tag>& tags() const { return m_tags; }

    /// Takes out the tags of sound from `fromMs` until `untilMs`.
    void dropSound(u32 fromMs, u32 untilMs) {
        std::string kept = m_bytes.substr(0, readBe(5, 4) + 4);
        for (const Tag& tag : m_tags) {
            if (tag.m_type != kAudio || tag.m_stampMs < fromMs || tag.m_stampMs >= untilMs) {
                kept += m_bytes.substr(tag.m_offset, tag.m_end + 4 - tag.m_offset);
            }
        }
        m_bytes = std::move(kept);
        parse();
    }

    /// The longest time between two tags of sound that follow each other.
    u32 longestSoundGapMs() const {
        u32 longestMs = 0;
        std::optional<u32> lastMs;
        for (const Tag& tag : m_tags) {
            if (tag.m_type == kAudio) {
                longestMs = std::max(longestMs, lastMs ? tag.m_stampMs - *lastMs : 0);
                lastMs = tag.m_stampMs;
            }
        }
        return longestMs;
    }

    /// What follows the tag's header.
    std::span<const u8> data(const Tag& tag) const {
        const auto* bytes = reinterpret_cast<const u8*>(m_bytes.data());
        return {bytes + tag.m_offset + kHeaderSize, bytes + tag.m_end};
    }

    /// Moves the stamp of every tag of sound or pictures from `fromMs` on by `byMs`.
    void shift(u32 fromMs, i64 byMs) {
        for (const Tag& tag : m_tags) {
            if ((tag.m_type == kAudio || tag.m_type == kVideo) && tag.m_stampMs >= fromMs) {
                const auto stampMs = static_cast<u32>(tag.m_stampMs + byMs);
                for (std::size_t index = 0; index < 3; ++index) {
                    m_bytes[tag.m_offset + 4 + index] =
                        static_cast<char>(stampMs >> (16 - 8 * index));
                }
                m_bytes[tag.m_offset + 7] = static_cast<char>(stampMs >> 24);
            }
        }
    }

    /// Appends every tag once more, stamps and all, as a server that sends a file in a loop does.
    void repeat() {
        const std::size_t tagsBegin = readBe(5, 4) + 4;
        m_bytes += m_bytes.substr(tagsBegin);
        parse();
    }

    void write(const std::string& path, std::size_t size = std::string::npos) const {
        std::ofstream(path, std::ios::binary) << m_bytes.substr(0, size);
    }

private:
    static constexpr std::size_t kHeaderSize = 11;

    void parse() {
        m_tags.clear();
        std::size_t offset = readBe(5, 4) + 4;
        while (offset + kHeaderSize <= m_bytes.size()) {
            const std::size_t end = offset + kHeaderSize + readBe(offset + 1, 3);
            const auto type = static_cast<u8>(m_bytes[offset]);
            const u32 stampMs = readBe(offset + 4, 3) | readBe(offset + 7, 1) << 24;
            const bool isPicture = type == kVideo && end > offset + kHeaderSize + 1 &&
                                   m_bytes[offset + kHeaderSize + 1] == 1;
            m_tags.push_back({type, offset, end, stampMs, isPicture});
            offset = end + 4;
        }
    }

    u32 readBe(std::size_t offset, std::size_t size) const {
        u32 value = 0;
        for (std::size_t index = 0; index < size; ++index) {
            value = value << 8 | static_cast<u8>(m_bytes[offset + index]);
        }
        return value;
    }

    std::string m_bytes;
    std::vector<Tag> m_tags;
};

}  // namespace VXMediaTrans
