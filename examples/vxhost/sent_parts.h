#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhost {

/// A count of pictures and of sound frames.
struct Frames {
    std::uint32_t m_pictures = 0;
    std::uint32_t m_sounds = 0;
};

/// What a presenter sent, in parts cut where it lost its proxy or had one again, so that its
/// summary says what went out before, during and after each gap. Used on one thread.
class SentParts {
public:
    /// Counts one frame, sent at `clipMs` of the clip while a proxy had the stream or not.
    void add(bool isPicture, std::uint32_t clipMs, bool hasProxy);

    /// One line for each part, or none when a proxy had the stream all along. A part without a
    /// proxy tells what of it reached nobody: what it was given, but no more than `notThrough`,
    /// what did not get through of the whole stream, as what went out while the proxy was gone
    /// may yet have reached it, through the resends, once it was back.
    std::vector<std::string> lines(Frames notThrough) const;

    /// All that was given, and what was given up to `clipMs`.
    Frames given() const;
    Frames givenUntil(std::uint32_t clipMs) const;

    /// Whether a proxy lost the stream at some time: a viewer's delay grows at such a gap.
    bool hadGap() const;

    /// Empty when a proxy had the stream at the end; otherwise what reached nobody, to report
    /// the publish as failed.
    std::string lostEnd() const;

private:
    struct Part {
        bool m_hasProxy = true;
        std::uint32_t m_fromMs = 0;
        std::uint32_t m_untilMs = 0;  ///< The stamp of the last frame, or where the next begins.
        std::uint32_t m_pictures = 0;
        std::uint32_t m_sounds = 0;
    };
    /// Frames given by the second of the clip, for the progress.
    std::vector<Frames> m_bySecond;

    static std::string framesOf(Frames frames);

    std::vector<Part> m_parts;
};

}  // namespace vxhost
