#pragma once

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// How many sub-streams each publisher serves to this viewer. It reports how many come from peers.
/// Transport thread only.
class PublisherRefs {
public:
    explicit PublisherRefs(u64 streamId) : m_streamId(streamId) {}

    void addRef(u64 uid);
    /// False for a uid that serves nothing.
    bool release(u64 uid, u32 ssid);
    void erase(u64 uid);
    void clear() { m_refs.clear(); }

    bool contains(u64 uid) const { return m_refs.contains(uid); }
    u32 size() const { return static_cast<u32>(m_refs.size()); }

private:
    void reportPeerRefs(u64 changedUid) const;

    const u64 m_streamId;
    std::map<u64, u32> m_refs;
};

}  // namespace VXMediaTrans
