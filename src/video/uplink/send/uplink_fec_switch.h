#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoSender;

/// The adaptive FEC mode: parity goes on when acknowledgements come late or the link scores badly,
/// and off when that has not happened for a while.
class UplinkFecSwitch {
public:
    explicit UplinkFecSwitch(VideoSender& sender) : m_sender(sender) {}

    /// Once a second.
    void update();
    /// The parity packets that make up for the measured loss in a group.
    u32 redundancy(u32 dataCount) const;
    void reset() { m_isOn = false; }

private:
    void updateByAckDelay();
    void updateByLinkScore();

    VideoSender& m_sender;
    bool m_isOn = false;
};

}  // namespace VXMediaTrans
