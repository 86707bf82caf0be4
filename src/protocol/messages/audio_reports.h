#pragma once

// What the audio statistics send: reports for the statistics service, and counts for the proxy.

#include <map>
#include <string>
#include <vector>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

struct PAudioUploadStatics : Message<PAudioUploadStatics> {
    static constexpr u32 kUri = makeUri(13607, ServerType::kStatistics);

    u64 m_uid = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    u32 m_seq = 0;
    std::map<u32, u32> m_keys;
    std::string m_clientDesc;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_subSid, self.m_seq, self.m_keys);
        io.trailing(self.m_clientDesc);
    }
};

struct PAudioPlayStatics : Message<PAudioPlayStatics> {
    static constexpr u32 kUri = makeUri(13606, ServerType::kStatistics);

    u64 m_uid = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    u32 m_seq = 0;
    std::map<u32, u32> m_keys;
    /// The figures of each window, by the low half of the speaker's uid.
    std::map<u32, std::vector<std::map<u32, u32>>> m_speakers;
    std::string m_clientDesc;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_subSid, self.m_seq, self.m_keys, self.m_speakers);
        io.trailing(self.m_clientDesc);
    }
};

/// One minute's runs of lost frames: how many there were, by their length less one.
using PAudioContLossMap = std::map<u32, u32>;

/// One minute's frames and packets.
struct PAudioFrameStat {
    u32 m_played = 0;
    u32 m_lost = 0;
    u32 m_discarded = 0;
    u32 m_serverSent = 0;
    u32 m_received = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_played, self.m_lost, self.m_discarded, self.m_serverSent, self.m_received);
    }
};

struct PAudioContLossStatics : Message<PAudioContLossStatics> {
    static constexpr u32 kUri = makeUri(1620, ServerType::kStatistics);

    u64 m_uid = 0;
    u64 m_topSid = 0;
    u32 m_wanIsp = 0;
    u32 m_version = 4;
    bool m_hasVideo = false;
    std::vector<PAudioContLossMap> m_lossRuns;
    std::vector<u32> m_reserved1;
    std::vector<PAudioFrameStat> m_frameStats;
    u32 m_proxyIp = 0;
    u32 m_userIp = 0;
    u32 m_voiceType = 0;
    std::string m_versionText;
    std::vector<u32> m_reserved2;
    u32 m_userMediaIp = 0;
    u32 m_userMediaIsp = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_wanIsp, self.m_version, self.m_hasVideo,
           self.m_lossRuns, self.m_reserved1);
        io.since(self.m_version >= 1, self.m_frameStats, self.m_proxyIp, self.m_userIp);
        io.since(self.m_version >= 2, self.m_voiceType);
        io.since(self.m_version >= 3, self.m_versionText);
        io.since(self.m_version >= 4, self.m_reserved2, self.m_userMediaIp, self.m_userMediaIsp);
    }
};

/// How often a speaker was announced and not heard.
struct PAudioStatPer15M : Message<PAudioStatPer15M> {
    static constexpr u32 kUri = makeUri(1621, ServerType::kStatistics);

    u64 m_uid = 0;
    u64 m_topSid = 0;
    std::string m_versionText;
    std::vector<u32> m_counts;
    std::vector<u32> m_reserved;
    std::map<u32, u32> m_keys;
    std::map<u64, std::map<u32, u32>> m_speakers;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_versionText, self.m_counts, self.m_reserved);
        io.trailing(self.m_keys);
        io.trailing(self.m_speakers);
    }
};

/// Asks the proxy for a `PRecvServerPkgStatRes`.
struct PRecvServerPkgStatReq : Message<PRecvServerPkgStatReq> {
    static constexpr u32 kUri = makeUri(870, ServerType::kMediaProxy);
    static constexpr u32 kMergeLinkUri = makeUri(27, ServerType::kMergeLink);

    u32 m_version = 0;
    u64 m_uid = 0;
    u32 m_linkSent = 0;
    u32 m_voiceSent = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_uid, self.m_linkSent, self.m_voiceSent);
    }
};

/// A minute's counts for the proxy.
struct PUserStaticInfo : Message<PUserStaticInfo> {
    static constexpr u32 kUri = makeUri(868, ServerType::kMediaProxy);

    u32 m_packetsSent = 0;
    u64 m_uid = 0;
    u32 m_voicePlayed = 0;
    u32 m_voiceLost = 0;
    u32 m_voiceSent = 0;
    u32 m_framesPlayed = 0;
    u32 m_framesLost = 0;
    u32 m_framesDiscarded = 0;
    bool m_hasVideo = false;

    static void fields(auto& io, auto& self) {
        io(self.m_packetsSent, self.m_uid, self.m_voicePlayed, self.m_voiceLost, self.m_voiceSent,
           self.m_framesPlayed, self.m_framesLost, self.m_framesDiscarded, self.m_hasVideo);
    }
};

/// The same with the FEC counts. The merge link sends version 2.
struct PQVSUserStaticInfo : Message<PQVSUserStaticInfo> {
    static constexpr u32 kUri = makeUri(27, ServerType::kQvsAudio);
    static constexpr u32 kMergeLinkUri = makeUri(16, ServerType::kMergeLink);

    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_voicePlayed = 0;
    u32 m_voiceLost = 0;
    u32 m_voiceSent = 0;
    u32 m_packetsSent = 0;
    u32 m_framesPlayed = 0;
    u32 m_framesLost = 0;
    u32 m_framesDiscarded = 0;
    bool m_hasVideo = false;
    u32 m_jitterAverage = 0;
    u32 m_version = 0;
    u32 m_fecSent = 0;
    u32 m_fecReceived = 0;
    u32 m_fecRecovered = 0;
    u32 m_fecFailed = 0;
    std::map<u32, u32> m_extras;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_voicePlayed, self.m_voiceLost, self.m_voiceSent,
           self.m_packetsSent, self.m_framesPlayed, self.m_framesLost, self.m_framesDiscarded,
           self.m_hasVideo, self.m_jitterAverage);
        io.trailing(self.m_version);
        io.since(self.m_version >= 1, self.m_fecSent, self.m_fecReceived, self.m_fecRecovered,
                 self.m_fecFailed);
        io.since(self.m_version >= 2, self.m_extras);
    }
};

using PMUserStaticInfo = PQVSUserStaticInfo;

}  // namespace VXMediaTrans
