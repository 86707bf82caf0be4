/*
 * Splits a run of sent frames into parts wherever the proxy state changes, and words those parts
 * as text. Each added frame is counted twice, in the current part and in its second of the clip.
 * The parts feed the gap lines and the report of a lost end, while the seconds feed the running
 * totals. Frames must be added in the order sent, since only the last part is ever extended.
 */
#include "sent_parts.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace vxhost {
namespace {

constexpr double kMsPerSecond = 1000.0;

// Text beyond 199 characters is cut off.
__attribute__((format(printf, 1, 2))) std::string format(const char* format, ...) {
    char line[200];
    std::va_list values;
    va_start(values, format);
    std::vsnprintf(line, sizeof(line), format, values);
    va_end(values);
    return line;
}

}  // namespace

void SentParts::add(bool isPicture, std::uint32_t clipMs, bool hasProxy) {
    if (m_parts.empty() || m_parts.back().m_hasProxy != hasProxy) {
        if (!m_parts.empty()) {
            // The old part is stretched to the first frame of the new one, so the parts adjoin:
            // frames at 1000 with a proxy and 1040 without end the first part at 1040.
            m_parts.back().m_untilMs = clipMs;
        }
        m_parts.push_back({.m_hasProxy = hasProxy, .m_fromMs = clipMs});
    }
    Part& part = m_parts.back();
    part.m_untilMs = clipMs;
    ++(isPicture ? part.m_pictures : part.m_sounds);
    const std::size_t second = clipMs / 1000;
    if (m_bySecond.size() <= second) {
        // Seconds in which nothing was sent get zero counts.
        m_bySecond.resize(second + 1);
    }
    ++(isPicture ? m_bySecond[second].m_pictures : m_bySecond[second].m_sounds);
}

Frames SentParts::given() const {
    return givenUntil(UINT32_MAX);
}

Frames SentParts::givenUntil(std::uint32_t clipMs) const {
    Frames frames;
    // Only whole seconds count: 2500 takes seconds 0 and 1 and leaves out frames stamped from 2000
    // on.
    const std::size_t seconds = std::min<std::size_t>(m_bySecond.size(), clipMs / 1000);
    for (std::size_t second = 0; second < seconds; ++second) {
        frames.m_pictures += m_bySecond[second].m_pictures;
        frames.m_sounds += m_bySecond[second].m_sounds;
    }
    return frames;
}

std::vector<std::string> SentParts::lines(Frames notThrough) const {
    if (!hadGap()) {
        return {};
    }
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < m_parts.size(); ++index) {
        const Part& part = m_parts[index];
        const char* with = !part.m_hasProxy ? "with no proxy"
                           : index == 0     ? "with a proxy"
                                            : "with a proxy again";
        Frames frames{.m_pictures = part.m_pictures, .m_sounds = part.m_sounds};
        if (!part.m_hasProxy) {
            // The limit covers the whole stream and applies to each gap separately: with 40
            // pictures not through, gaps of 50 and 30 show 40 and 30.
            frames = {.m_pictures = std::min(frames.m_pictures, notThrough.m_pictures),
                      .m_sounds = std::min(frames.m_sounds, notThrough.m_sounds)};
        }
        lines.push_back(format("from %.1f s to %.1f s%s, %s: %s", part.m_fromMs / kMsPerSecond,
                               part.m_untilMs / kMsPerSecond, index == 0 ? " of the clip" : "",
                               with, framesOf(frames).c_str()));
    }
    return lines;
}

bool SentParts::hadGap() const {
    // With no parts this is false, so nothing sent means no gap.
    return !std::ranges::all_of(m_parts, &Part::m_hasProxy);
}

std::string SentParts::lostEnd() const {
    if (m_parts.empty() || m_parts.back().m_hasProxy) {
        return {};
    }
    const Part& last = m_parts.back();
    return format("no proxy had the stream from %.1f s of the clip to its end: %s reached nobody",
                  last.m_fromMs / kMsPerSecond,
                  framesOf({.m_pictures = last.m_pictures, .m_sounds = last.m_sounds}).c_str());
}

std::string SentParts::framesOf(Frames frames) {
    return format("%u pictures and %u frames of sound", frames.m_pictures, frames.m_sounds);
}

}  // namespace vxhost
