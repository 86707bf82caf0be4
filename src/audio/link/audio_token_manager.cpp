#include "audio/link/audio_token_manager.h"

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "foundation/log.h"
#include "protocol/messages/audio_link.h"

namespace VXMediaTrans {

void AudioTokenManager::setMpToken(const PSignalStringMsg& token) {
    logMessage(kLogInfo, "AudioTokenManager::setMpToken token size %u",
               static_cast<u32>(token.m_text.size()));
    m_mpToken = token;
}

void AudioTokenManager::sendUpdateApToken() const {
    PUpdateAudioApToken update;
    update.m_token.m_text = audio::user().getAppToken();
    update.m_appId = audio::user().getAppId();
    update.m_uid = audio::user().getUid();
    update.m_sid = audio::topSid();
    audio::audioLinks().sendPacket(PUpdateAudioApToken::kUri, update);
}

void AudioTokenManager::onUpdateApTokenRes(const PUpdateAudioApTokenRes& answer) const {
    logMessage(kLogInfo, "onUpdateApTokenRes uid %lld, sid %lld, appid %u, result %u", answer.m_uid,
               u64{answer.m_sid}, answer.m_appId, answer.m_result);
}

}  // namespace VXMediaTrans
