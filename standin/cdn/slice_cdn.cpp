#include "standin/cdn/slice_cdn.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"
#include "foundation/text/time_text.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u32 kBacklogMs = 8000;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

u64 toNumber(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

/// What stands between the two marks; empty without the first.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
    const std::size_t found = text.find(open);
    if (found == std::string::npos) {
        return {};
    }
    const std::size_t start = found + open.size();
    return text.substr(start, text.find(close, start) - start);
}

CdnRequest parseRequest(const Peer& peer, const std::string& header) {
    CdnRequest request{peer, between(header, "GET ", " "), between(header, "Cookie: ", "\r\n"), {}};
    for (const std::string& pair : splitString(between(request.target, "?", "#"), "&")) {
        const std::size_t equals = pair.find('=');
        request.query[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return request;
}

std::string okHeader(const std::string& moreLines) {
    std::ostringstream header;
    header << "HTTP/1.1 200 OK\r\nSet-Cookie: " << SliceCdn::kCookie << "\r\n"
           << moreLines << "\r\n";
    return header.str();
}

}  // namespace

u64 CdnRequest::number(const std::string& name) const {
    return toNumber(valueOr(query, name));
}

std::vector<u64> CdnRequest::rangeSeqs() const {
    std::vector<u64> seqs;
    for (const std::string& run : splitString(valueOr(query, "wsRange"), ",")) {
        const u64 last = toNumber(run.substr(run.find('-') + 1));
        for (u64 offset = toNumber(run); offset <= last; ++offset) {
            seqs.push_back(number("baseIndex") + offset);
        }
    }
    return seqs;
}

SliceCdn::SliceCdn(const Clock& clock, programme::Kind kind, u64 streamId)
    : LoopbackServer({.encrypted = false}),
      m_clock(clock),
      m_startMs(clock.now64() - kBacklogMs),
      m_kind(kind),
      m_streamId(streamId) {
    catchUp();
    start();
}

SliceCdn::~SliceCdn() {
    stop();
}

std::string SliceCdn::baseUrl() const {
    return "http://" + ipToString(ip()) + ':' + std::to_string(tcpPort()) + "/live";
}

u32 SliceCdn::frameCount() const {
    const auto guard = lock();
    return static_cast<u32>(m_firstSeqOfFrame.size());
}

u64 SliceCdn::endSeq() const {
    const auto guard = lock();
    return kFirstSeq + m_slices.size();
}

u32 SliceCdn::fullPullCount() const {
    const auto guard = lock();
    return static_cast<u32>(std::ranges::count_if(
        m_longPulls, [](const auto& entry) { return entry.second.subStreamCount == 0; }));
}

u32 SliceCdn::subStreamPullCount() const {
    const auto guard = lock();
    return static_cast<u32>(m_longPulls.size()) - fullPullCount();
}

std::set<u64> SliceCdn::holes() const {
    const auto guard = lock();
    return m_holes;
}

void SliceCdn::answerNextWith(std::vector<std::string> answers) {
    const auto guard = lock();
    m_cannedAnswers.assign(answers.begin(), answers.end());
}

void SliceCdn::catchUp() {
    const auto guard = lock();
    const u64 dueFrames = (m_clock.now64() - m_startMs) / programme::kFrameMs;
    const auto stamp = static_cast<u32>(unixTimeMs());
    for (u32 frame = frameCount(); frame < dueFrames; ++frame) {
        m_firstSeqOfFrame.push_back(endSeq());
        for (const std::string& packet : programme::packetsOf(m_kind, m_streamId, frame, stamp)) {
            m_slices.push_back(programme::makeSlice(endSeq(), packet));
            m_streamBytes += m_slices.back().size();
        }
    }
    for (auto& [peer, pull] : m_longPulls) {
        feed(peer, pull);
    }
}

void SliceCdn::feed(const Peer& peer, LongPull& pull) {
    const u32 holeSpacing = m_holeSpacing;
    std::string bytes;
    for (; pull.nextSeq < endSeq(); ++pull.nextSeq) {
        const u64 seq = pull.nextSeq;
        if (pull.subStreamCount != 0 && !pull.subStreams.contains(seq % pull.subStreamCount)) {
            continue;
        }
        if (holeSpacing != 0 && seq % holeSpacing == 0) {
            m_holes.insert(seq);
        } else {
            bytes += m_slices[seq - kFirstSeq];
        }
    }
    m_sentBytes += bytes.size();
    sendBytes(peer, bytes);
}

bool SliceCdn::takeUnframed(const Peer& peer, std::string& input) {
    for (std::size_t end = 0; (end = input.find(kHeaderEnd)) != std::string::npos;) {
        const std::size_t size = end + kHeaderEnd.size();
        const CdnRequest request = parseRequest(peer, input.substr(0, size));
        input.erase(0, size);
        answer(request);
        m_requests.add(request);
    }
    return true;
}

void SliceCdn::answer(const CdnRequest& request) {
    if (!m_cannedAnswers.empty()) {
        sendBytes(request.peer, m_cannedAnswers.front());
        m_cannedAnswers.pop_front();
    } else if (request.isRangePull()) {
        answerRangePull(request);
    } else {
        startLongPull(request);
    }
}

void SliceCdn::answerRangePull(const CdnRequest& request) {
    std::string body;
    for (const u64 seq : request.rangeSeqs()) {
        if (seq >= kFirstSeq && seq < endSeq()) {
            body += m_slices[seq - kFirstSeq];
        }
    }
    m_sentBytes += body.size();
    sendBytes(request.peer,
              okHeader("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
}

void SliceCdn::startLongPull(const CdnRequest& request) {
    LongPull pull{endSeq(), request.number("baseSubs")};
    if (const u64 baseIndex = request.number("baseIndex"); baseIndex != 0) {
        pull.nextSeq = std::max(baseIndex, kFirstSeq);
    } else if (const u64 quickMs = request.number("quickTime"); quickMs != 0) {
        const u64 frame = frameCount() - std::min<u64>(quickMs / programme::kFrameMs, frameCount());
        pull.nextSeq = m_firstSeqOfFrame.at(frame - frame % programme::kFramesPerGop);
    }
    for (const std::string& index : splitString(valueOr(request.query, "sub"), ",")) {
        if (!index.empty()) {
            pull.subStreams.insert(toNumber(index));
        }
    }
    sendBytes(request.peer, okHeader(""));
    feed(request.peer, m_longPulls[request.peer] = pull);
}

}  // namespace VXMediaTrans::standin
