#pragma once

#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The key under which the servers know one audio or video stream. 18 bytes on the wire.
struct StreamGroupId {
    /// Values of m_streamType. Everything from kAudio up is audio.
    static constexpr u8 kVideo = 0;
    static constexpr u8 kAudio = 32;
    static constexpr u8 kAudioOnly = 41;  ///< The audio of a stream that has no video.

    u8 m_appId = 0;
    u8 m_streamType = 0;
    u16 m_codecType = 0;
    u64 m_sid = 0;
    u32 m_startTs = 0;
    u16 m_serverGenSeq = 0;

    bool isAudio() const { return m_streamType >= kAudio; }
    bool isVideo() const { return !isAudio(); }

    /// The six fields in decimal, joined by "-".
    std::string toString() const;

    bool operator==(const StreamGroupId&) const = default;

    /// The order of the wire bytes, which is not the numeric one. Sets travel in this order.
    bool operator<(const StreamGroupId& other) const;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_streamType, self.m_codecType, self.m_sid, self.m_startTs,
           self.m_serverGenSeq);
    }
};

}  // namespace VXMediaTrans
