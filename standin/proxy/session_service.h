#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "protocol/messages/video_link.h"
#include "protocol/messages/video_stream.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Stands in for the signal service's word to the audience that a stream is on in a new session.
/// Each presenter's session has group ids of its own, which a viewer's list cannot know (see
/// LiveStream::startTs): the ids of one name share their app and sid, and differ in the start
/// stamp. A viewer that watches a session of a name other than the one on now is told the ids with
/// which its presenter logged in, in the answer to a fetch of the audience's stream group ids.
class SessionService final : public ProxyService {
public:
    explicit SessionService(MediaProxy& proxy);

    void onTick() override;

private:
    /// What the ids of all sessions of one name share.
    using NameKey = std::tuple<u8, u64>;

    /// The session of a name that a presenter's notice named last.
    struct Session {
        std::string name;
        u32 startTs = 0;
    };

    static NameKey keyOf(const StreamGroupId& groupId) { return {groupId.m_appId, groupId.m_sid}; }

    /// A viewer that logs in for another session again, as its host's list may name, is told
    /// again.
    void onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login);
    void onNotice(const PNotifyCurrentStream4& notice);
    void onStop(const PStopStream3& stop);
    /// Those of the clients' logins, or of this client's alone.
    std::set<StreamGroupId> publishedIds(const NameKey& key, u32 startTs,
                                         const ProxyClient* only = nullptr);
    static bool watchesOtherSession(const ProxyClient& client, const NameKey& key, u32 startTs);

    MediaProxy& m_proxy;
    std::map<NameKey, Session> m_sessionsOn;
    /// Those that have been on, by name: a late notice of one of them starts nothing.
    std::map<NameKey, std::set<u32>> m_startsSeen;
    /// What each viewer, by its TCP channel, has been told of each name.
    std::map<std::pair<Peer, NameKey>, std::set<StreamGroupId>> m_told;
};

}  // namespace VXMediaTrans::standin
