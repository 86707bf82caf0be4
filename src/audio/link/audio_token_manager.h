#pragma once

#include "protocol/messages/signal_channel.h"

namespace VXMediaTrans {

struct PUpdateAudioApTokenRes;

/// Keeps the audio proxy's token for the next login, and presents the app's. Transport thread only.
class AudioTokenManager {
public:
    void setMpToken(const PSignalStringMsg& token);
    const PSignalStringMsg& getMpToken() const { return m_mpToken; }
    void sendUpdateApToken() const;
    void onUpdateApTokenRes(const PUpdateAudioApTokenRes& answer) const;

private:
    PSignalStringMsg m_mpToken;
};

}  // namespace VXMediaTrans
