#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AudioReceiver;
class JitterBuffer;

/// A receiver's work in each cycle of the media-task thread: it drives the resends, and keeps a
/// stream without video in step with the other audio streams.
class AudioReceiverTick {
public:
    explicit AudioReceiverTick(AudioReceiver& receiver) : m_receiver(receiver) {}

    void tick(u32 now);

private:
    void syncWithOtherAudio(JitterBuffer& buffer, u32 now);

    AudioReceiver& m_receiver;
    u32 m_syncGate = 0;  ///< When it last synced; 0 until the buffer runs.
};

}  // namespace VXMediaTrans
