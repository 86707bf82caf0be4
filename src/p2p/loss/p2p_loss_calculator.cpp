#include "p2p/loss/p2p_loss_calculator.h"

#include "foundation/log.h"
#include "foundation/map_lookup.h"

namespace VXMediaTrans {

void P2PLossCalculator::addStream(u64 streamId, const SeqFlagWindow& window) {
    m_streams.erase(streamId);
    m_streams.try_emplace(streamId, window);
}

void P2PLossCalculator::resetStream(u64 streamId) {
    if (StreamLossCalculater* stream = findValue(m_streams, streamId)) {
        stream->reset();
        logMessage(kLogInfo, "%s reset stream loss calculater streamId %llu", LogTag::kP2p,
                   streamId);
    }
}

void P2PLossCalculator::onRecvSeq(u64 streamId, u32 seq) {
    if (StreamLossCalculater* stream = findValue(m_streams, streamId)) {
        stream->onRecvSeq(seq);
    }
}

void P2PLossCalculator::updateMaxSeq(u64 streamId, u32 seq) {
    if (StreamLossCalculater* stream = findValue(m_streams, streamId)) {
        stream->updateMaxSeq(seq);
    }
}

void P2PLossCalculator::statisticsAll() {
    for (auto& [streamId, stream] : m_streams) {
        stream.statistics(m_rateWindows);
    }
}

void P2PLossCalculator::logLossResult() {
    m_totals = {};
    for (auto& [streamId, stream] : m_streams) {
        const StreamLossCalculater::Counts counts = stream.takeCounts();
        m_totals.m_due += counts.m_due;
        m_totals.m_lost += counts.m_lost;
        m_totals.m_notInServer += counts.m_notInServer;
        m_totals.m_recvLate += counts.m_recvLate;
    }
    logMessage(kLogInfo, "%s p2p loss result, lossRate %u recvLate %u notInServer %u dueRecv %u",
               LogTag::kP2p, getLossRate(), getRecvLate(), getNotInServer(), m_totals.m_due);
}

void P2PLossCalculator::clearTotals() {
    m_totals = {};
    m_rateWindows.fill({});
}

}  // namespace VXMediaTrans
