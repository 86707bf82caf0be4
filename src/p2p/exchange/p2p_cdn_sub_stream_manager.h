#pragma once

#include <optional>
#include <set>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

class P2PManager;

/// Collects which sub-streams of one stream must come from the CDN, and turns that into long pulls:
/// one for all of them, or with the force-link setting a lasting one for the fixed sub-streams and
/// one for the others. Transport thread only.
class P2PCdnSubStreamManager {
public:
    P2PCdnSubStreamManager(P2PManager& manager, u64 streamId)
        : m_manager(manager), m_streamId(streamId) {}

    // These only take note.
    bool pullSubStream(u32 index, SubStreamSource source);
    void stopSubStream(u32 index);

    /// Replaces the pull if the wanted sub-streams have changed. A new one starts at `baseIndex`.
    void refresh(u64 baseIndex);

private:
    /// What the wanted sub-streams add up to.
    struct Plan {
        u64 m_fixedMask = 0;
        u64 m_normalMask = 0;
        std::set<u8> m_newlyForced;
        std::set<u8> m_fixed;
    };

    Plan makePlan();
    void replacePull(const Plan& plan, u64 baseIndex);

    P2PManager& m_manager;
    const u64 m_streamId;
    bool m_hasDemands = false;
    /// A forced sub-stream turns to `kUnknown` once the proxy has been told of it.
    PerSubStream<std::optional<SubStreamSource>> m_wanted;
    u64 m_pulledMask = 0;
    bool m_fixedPulled = false;
};

}  // namespace VXMediaTrans
