#pragma once

#include <atomic>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Notices when frames keep going into the decoder but no picture comes out, or none is shown.
/// Any thread may call.
class VideoRenderWatch {
public:
    /// The values go to the host as the status of a P2P stream.
    enum class Failure : i32 { kNothingDecoded = 302, kNothingRendered = 303 };

    void onDecodeInput(u32 now) { m_decodeInput.note(now); }
    void onDecoded(u32 now) { m_decoded.note(now); }
    void onRendered(u32 now) { m_rendered.note(now); }

    /// Measures from now.
    void start(u32 now);
    /// When the host shows the pictures by itself, only decoding is checked.
    std::optional<Failure> check(bool hostPlaysPictures, u32 renderStatus, u32 now);

private:
    struct Stage {
        std::atomic<u32> m_count = 0;
        std::atomic<u32> m_lastStamp = 0;

        void note(u32 now) {
            ++m_count;
            m_lastStamp = now;
        }
    };

    bool lagsBehindInput(const Stage& stage) const;

    Stage m_decodeInput;
    Stage m_decoded;
    Stage m_rendered;
};

}  // namespace VXMediaTrans
