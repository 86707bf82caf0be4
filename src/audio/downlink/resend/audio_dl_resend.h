#pragma once

#include <vector>

#include "audio/downlink/resend/audio_dl_resend_base.h"

namespace VXMediaTrans {

/// Asks for each missing packet on its own, once per RTO.
class AudioDLResend final : public AudioDLResendBase {
public:
    using AudioDLResendBase::AudioDLResendBase;

    u32 recvAudio(u32 seq, bool nakKind, u32 now, bool fast) override;
    void checkResendTimeout(u32 now) override;

private:
    std::vector<ResendRecord> takeDueRecords(u32 now);
    void request(const ResendRecord& record);
    void sendRequest(const ResendRecord& record) const;
};

}  // namespace VXMediaTrans
