#include "standin/proxy/session_service.h"

#include <algorithm>

#include "protocol/messages/video_link.h"

namespace VXMediaTrans::standin {

SessionService::SessionService(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PNotifyCurrentStream4>(
        [this](const Peer& /*peer*/, const auto& notice) { onNotice(notice); });
    proxy.on<PStopStream3>([this](const Peer& /*peer*/, const auto& stop) { onStop(stop); });
}

void SessionService::onNotice(const PNotifyCurrentStream4& notice) {
    const StreamGroupId& groupId = notice.m_streamGroupId;
    if (notice.m_streamName.empty() || notice.m_textMap.contains("streamStatus")) {
        return;
    }
    const NameKey key = keyOf(groupId);
    Session& session = m_sessionsOn[key];
    if (session.startTs != groupId.m_startTs) {
        if (!m_startsSeen[key].insert(groupId.m_startTs).second) {
            return;
        }
        session = {notice.m_streamName, groupId.m_startTs, {}};
    }
    session.groupIds.insert(groupId);
}

void SessionService::onStop(const PStopStream3& stop) {
    const auto session = m_sessionsOn.find(keyOf(stop.m_streamGroupId));
    if (session != m_sessionsOn.end() &&
        session->second.groupIds.erase(stop.m_streamGroupId) != 0 &&
        session->second.groupIds.empty()) {
        m_sessionsOn.erase(session);
    }
}

void SessionService::onTick() {
    for (const auto& [key, session] : m_sessionsOn) {
        for (const ProxyClient& client : m_proxy.clients()) {
            if (!client.tcp || !watchesOtherSession(client, session) ||
                !m_told.emplace(*client.tcp, key, session.startTs).second) {
                continue;
            }
            PFetchAudienceStreamGroupIdRes answer;
            answer.m_uid = client.uid;
            answer.m_appId = std::get<0>(key);
            answer.m_streamName2StreamIdsMap[session.name] = session.groupIds;
            m_proxy.send(*client.tcp, answer);
        }
    }
}

bool SessionService::watchesOtherSession(const ProxyClient& client, const Session& session) {
    const NameKey key = keyOf(*session.groupIds.begin());
    const bool watchesName = std::ranges::any_of(client.watched, [&](const StreamGroupId& watched) {
        return keyOf(watched) == key && watched.m_startTs != session.startTs;
    });
    const bool watchesSession = std::ranges::all_of(
        session.groupIds,
        [&](const StreamGroupId& groupId) { return client.watched.contains(groupId); });
    return watchesName && !watchesSession;
}

}  // namespace VXMediaTrans::standin
