#include "standin/proxy/takeover_service.h"

#include <algorithm>
#include <functional>

#include "protocol/messages/stream_config.h"
#include "standin/proxy/proxy_list.h"
#include "standin/proxy/relay_service.h"

namespace VXMediaTrans::standin {

TakeoverService::TakeoverService(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PNotifyCurrentStream4>(std::bind_front(&TakeoverService::onNotice, this));
}

void TakeoverService::onDisconnected(const Peer& peer) {
    std::erase_if(m_told, [&peer](const auto& told) { return told.first == peer; });
}

void TakeoverService::onNotice(const Peer& peer, const PNotifyCurrentStream4& notice) {
    const StreamGroupId& groupId = notice.m_streamGroupId;
    // As for the audience's word of a session: a notice without a name, or one that tells of a
    // stream's status, such as its stop, begins none.
    if (notice.m_streamName.empty() || notice.m_textMap.contains("streamStatus")) {
        return;
    }
    const NameKey key = keyOf(groupId);
    // A presenter that has stopped its stream has nothing left to be told of.
    const std::set<StreamGroupId> onNow =
        m_proxy.service<RelayService>().keptGroupsOf(groupId.m_appId, notice.m_streamName);
    if (m_startsSeen[key].insert(groupId.m_startTs).second) {
        m_latest[key] = groupId.m_startTs;
        for (const ProxyClient& client : m_proxy.clients()) {
            if (presentsEarlierSession(client, key, onNow)) {
                tell(client, key);
            }
        }
    } else if (const ProxyClient* client = m_proxy.findClient(peer);
               client != nullptr && presentsEarlierSession(*client, key, onNow)) {
        tell(*client, key);
    }
}

bool TakeoverService::presentsEarlierSession(const ProxyClient& client, const NameKey& key,
                                             const std::set<StreamGroupId>& onNow) const {
    const u32 latest = m_latest.at(key);
    return std::ranges::any_of(client.published, [&](const StreamGroupId& published) {
        return keyOf(published) == key && published.m_startTs != latest &&
               onNow.contains(published);
    });
}

void TakeoverService::tell(const ProxyClient& client, const NameKey& key) {
    if (!client.tcp || !m_told.emplace(*client.tcp, key).second) {
        return;
    }
    PSpeakerStreamConfigRes refusal;
    refusal.m_appId = std::get<0>(key);
    refusal.m_streamId = kPresenterStreamId;
    refusal.m_status = kTakenByAnother;
    refusal.m_auth = 0;
    m_proxy.send(*client.tcp, refusal);
}

}  // namespace VXMediaTrans::standin
