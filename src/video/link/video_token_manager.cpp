#include "video/link/video_token_manager.h"

#include "core/link_manager.h"
#include "foundation/log.h"
#include "protocol/messages/video_token.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {

void VideoTokenManager::requestApToken() const {
    PApTokenRequest request;
    request.m_uid = userInfo().getUid();
    request.m_token.m_text = userInfo().getAppToken();
    LinkManager::instance()->getVideoLinkManager()->send(request);
}

void VideoTokenManager::onUpdateApTokenRes(const PUpdateVideoApTokenRes& answer) const {
    const u64 topSid = userInfo().getTopSid();
    if (answer.m_sid != topSid) {
        logMessage(kLogInfo,
                   "VideoTokenManager::onUpdateApTokenRes sid:%llu not match res.sid:%llu", topSid,
                   answer.m_sid);
        return;
    }
    logMessage(kLogInfo,
               "VideoTokenManager::onUpdateApTokenRes uid %lld,sid %lld,appid %u,result %u",
               answer.m_uid, answer.m_sid, answer.m_appId, answer.m_result);
}

void VideoTokenManager::updateVpToken(const StreamGroupId& groupId, const std::string& token) {
    m_vpTokens[groupId] = token;
}

}  // namespace VXMediaTrans
