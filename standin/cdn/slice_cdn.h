#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "standin/cdn/slice_programme.h"
#include "standin/clock.h"
#include "standin/loopback_server.h"
#include "standin/recording.h"

namespace VXMediaTrans::standin {

/// A GET as the CDN has read it.
struct CdnRequest {
    Peer peer;
    std::string target;  ///< Path and query.
    std::string cookie;
    std::map<std::string, std::string> query;

    bool isRangePull() const { return query.contains("wsRange"); }
    bool isSubStreamPull() const { return query.contains("sub"); }
    /// 0 when the query lacks it.
    u64 number(const std::string& name) const;
    /// The slices that a range pull asks for.
    std::vector<u64> rangeSeqs() const;
};

/// Stands in for the CDN of one P2P stream, under any path. It broadcasts the programme as the
/// clock runs, and has some seconds of it from the start.
///
///     &quickTime=MS                 everything from the key frame before MS ago, without end
///     &baseIndex=S                  everything from slice S, or from now when S is 0
///     &baseSubs=N&sub=0,2,          of that, the slices whose numbers leave 0 or 2 over N
///     &baseIndex=S&wsRange=0-2,5    just S, S+1, S+2 and S+5, with a Content-Length
///
/// Any thread may call it.
class SliceCdn final : public LoopbackServer {
public:
    static constexpr u64 kFirstSeq = 5'000'000'000;
    static constexpr const char* kCookie = "session=hush-cookie";

    SliceCdn(const Clock& clock, programme::Kind kind, u64 streamId);
    ~SliceCdn() override;

    /// Scheme, host and directory.
    std::string baseUrl() const;

    /// Sends all that is due by the clock now, as the next tick would.
    void catchUp();
    /// The number of video frame times broadcast so far.
    u32 frameCount() const;
    /// The number that the next slice will have.
    u64 endSeq() const;
    /// The size of all slices so far, and what viewers have been sent of them.
    u64 streamBytes() const { return m_streamBytes; }
    u64 sentBytes() const { return m_sentBytes; }
    u32 fullPullCount() const;
    u32 subStreamPullCount() const;

    /// The next requests get these bytes, one each, in place of their answers.
    void answerNextWith(std::vector<std::string> answers);
    Recording<CdnRequest>& requests() { return m_requests; }
    /// The slices that long pulls have been denied.
    std::set<u64> holes() const;

    /// Not 0: long pulls leave out each slice whose number is a multiple of this.
    std::atomic<u32> m_holeSpacing{0};

private:
    struct LongPull {
        u64 nextSeq = 0;
        u64 subStreamCount = 0;  ///< 0 for the whole stream.
        std::set<u64> subStreams = {};
    };

    bool takeUnframed(const Peer& peer, std::string& input) override;
    void onFrame(const Peer&, std::string_view) override {}
    void onDisconnected(const Peer& peer) override { m_longPulls.erase(peer); }
    void onTick() override { catchUp(); }

    void answer(const CdnRequest& request);
    void answerRangePull(const CdnRequest& request);
    void startLongPull(const CdnRequest& request);
    void feed(const Peer& peer, LongPull& pull);

    const Clock& m_clock;
    const u64 m_startMs;
    const programme::Kind m_kind;
    const u64 m_streamId;

    // Under lock().
    std::vector<std::string> m_slices;
    std::vector<u64> m_firstSeqOfFrame;
    std::map<Peer, LongPull> m_longPulls;
    std::deque<std::string> m_cannedAnswers;
    std::set<u64> m_holes;

    Recording<CdnRequest> m_requests;
    std::atomic<u64> m_streamBytes{0};
    std::atomic<u64> m_sentBytes{0};
};

}  // namespace VXMediaTrans::standin
