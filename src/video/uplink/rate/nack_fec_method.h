#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct ProtectionParameters {
    u32 m_rttMs = 0;
    u8 m_loss = 0;  ///< In 1/255.
    float m_bitRateKbps = 0;
    float m_frameRate = 0;
    float m_packetsPerFrame = 0;
    float m_packetsPerFrameKey = 0;
    u32 m_pixels = 0;
};

/// How much parity to add, in 1/255 of the source packets, and over how many frames at most.
struct Protection {
    u8 m_keyFactor = 0;
    u8 m_deltaFactor = 0;
    u32 m_maxFramesFec = 1;
};

/// Protection by resends and FEC together. It grows with the loss and the size of a frame. Delta
/// frames get none while resends are quick enough, and no frame does when it is too small for it.
namespace NackFecMethod {

Protection updateParameters(const ProtectionParameters& parameters);

}  // namespace NackFecMethod

}  // namespace VXMediaTrans
