/*
 * Keeps, for each app and sid, the session whose start stamp was the latest new one to be
 * announced, and tells viewers that watch another session of it the group ids its presenters
 * logged in with. Notices and stops change which session is on, while the telling waits for the
 * tick, which compares the clients' logins with what each viewer was last told. A login for
 * another session clears that record, so the next tick tells the viewer again.
 */
#include "standin/proxy/session_service.h"

#include <algorithm>
#include <functional>

#include "protocol/messages/video_link.h"

namespace VXMediaTrans::standin {

SessionService::SessionService(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PNotifyCurrentStream4>(
        [this](const Peer& /*peer*/, const auto& notice) { onNotice(notice); });
    proxy.on<PStopStream3>([this](const Peer& /*peer*/, const auto& stop) { onStop(stop); });
    proxy.on<PLoginVideoProxyUniformly>(std::bind_front(&SessionService::onLogin, this));
}

void SessionService::onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login) {
    const ProxyClient* client = m_proxy.findClient(peer);
    // The record of what was told is kept by TCP channel, so without one there is nothing to
    // clear.
    if (client == nullptr || !client->tcp) {
        return;
    }
    for (const StreamGroupId& groupId : login.m_streamGroupIds) {
        const auto session = m_sessionsOn.find(keyOf(groupId));
        if (session != m_sessionsOn.end() && session->second.startTs != groupId.m_startTs) {
            m_told.erase({*client->tcp, session->first});
        }
    }
}

void SessionService::onNotice(const PNotifyCurrentStream4& notice) {
    const StreamGroupId& groupId = notice.m_streamGroupId;
    if (notice.m_streamName.empty() || notice.m_textMap.contains("streamStatus")) {
        return;
    }
    const NameKey key = keyOf(groupId);
    // The order of arrival decides, not the size of the stamp: after notices with starts 100, 200
    // and 100 again, 200 stays on, as the second 100 inserts nothing.
    if (m_startsSeen[key].insert(groupId.m_startTs).second) {
        m_sessionsOn[key] = {notice.m_streamName, groupId.m_startTs};
    }
}

void SessionService::onStop(const PStopStream3& stop) {
    const auto session = m_sessionsOn.find(keyOf(stop.m_streamGroupId));
    // A stop of an earlier session can come after the next one was announced, and must leave that
    // one on.
    if (session != m_sessionsOn.end() &&
        session->second.startTs == stop.m_streamGroupId.m_startTs) {
        m_sessionsOn.erase(session);
    }
}

void SessionService::onTick() {
    for (const auto& [key, session] : m_sessionsOn) {
        const std::set<StreamGroupId> groupIds = publishedIds(key, session.startTs);
        for (const ProxyClient& client : m_proxy.clients()) {
            if (groupIds.empty() || !client.tcp ||
                !watchesOtherSession(client, key, session.startTs)) {
                continue;
            }
            // A viewer not told before gets an empty set here, which differs from the ids, as
            // those are not empty at this point. When a further id is published later, the sets
            // differ again and the whole new set goes out.
            std::set<StreamGroupId>& told = m_told[{*client.tcp, key}];
            if (told == groupIds) {
                continue;
            }
            told = groupIds;
            PFetchAudienceStreamGroupIdRes answer;
            answer.m_uid = client.uid;
            answer.m_appId = std::get<0>(key);
            answer.m_streamName2StreamIdsMap[session.name] = groupIds;
            m_proxy.send(*client.tcp, answer);
        }
    }
}

std::set<StreamGroupId> SessionService::publishedIds(const NameKey& key, u32 startTs,
                                                     const ProxyClient* only) {
    std::set<StreamGroupId> groupIds;
    for (const ProxyClient& client : m_proxy.clients()) {
        if (only != nullptr && &client != only) {
            continue;
        }
        for (const StreamGroupId& groupId : client.published) {
            if (keyOf(groupId) == key && groupId.m_startTs == startTs) {
                groupIds.insert(groupId);
            }
        }
    }
    return groupIds;
}

bool SessionService::watchesOtherSession(const ProxyClient& client, const NameKey& key,
                                         u32 startTs) {
    return std::ranges::any_of(client.watched, [&](const StreamGroupId& watched) {
        return keyOf(watched) == key && watched.m_startTs != startTs;
    });
}

}  // namespace VXMediaTrans::standin
