// The manager's operations that only pass a call on to a stream's receiver.

#include <functional>

#include "p2p/p2p_manager.h"
#include "p2p/receiver/p2p_receiver.h"

namespace VXMediaTrans {

// Looks the receiver up, calls the member function on it and returns its result by value. The
// return type is deduced, so this body must stand above its callers, and a file that sees just the
// declaration in the header can't call it. Arguments keep their value category: a caller's
// variable arrives as a reference that the operation can fill, and a moved one arrives as an
// rvalue. Being const costs nothing, since the shared pointer gives a non-const receiver.
template <typename Operation, typename... Args>
auto P2PManager::forward(u64 streamId, Operation operation, Args&&... args) const {
    using Result = std::decay_t<std::invoke_result_t<Operation, P2PReceiver&, Args...>>;
    // This copy of the shared pointer keeps the receiver alive until the call returns, even if the
    // stream is removed from the map meanwhile. Each forwarded call looks it up anew, so two calls
    // in a row may meet different receivers, or none the second time.
    const auto receiver = getP2PReceiver(streamId);
    if (!receiver) {
        // Value-initialised, so numbers are 0 and flags false rather than indeterminate. For an
        // operation without a result this is void(), which may be returned.
        return Result();
    }
    // The conversion copies a result that the operation returns by reference, while the receiver
    // still lives. It also lets the same line serve void operations.
    return Result(std::invoke(operation, *receiver, std::forward<Args>(args)...));
}

void P2PManager::startPullSubStream(u64 streamId, u64 baseIndex, u32 subStreamCount, u64 mask) {
    forward(streamId, &P2PReceiver::startPullSubStream, baseIndex, subStreamCount, mask);
}

void P2PManager::stopPullSubStream(u64 streamId, u64 mask) {
    forward(streamId, &P2PReceiver::stopPullSubStream, mask);
}

void P2PManager::stopPullFullStream(u64 streamId) {
    forward(streamId, &P2PReceiver::stopPullFullStream);
}

void P2PManager::onP2pCdnHttpParseHost(u64 streamId, u64 key, u32 ip) {
    forward(streamId, &P2PReceiver::onP2pCdnHttpParseHost, key, ip);
}

// Nothing is kept here for later: a token that comes before the receiver exists is dropped, so it
// must be set again once there is one.
void P2PManager::setP2PToken(u64 streamId, const std::string& token) {
    forward(streamId, &P2PReceiver::setP2PToken, token);
}

void P2PManager::notifyP2pHttpStatus(u64 streamId, u32 status, u32 httpCode,
                                     const std::string& text) {
    forward(streamId, &P2PReceiver::notifyP2pHttpStatus, status, httpCode, text);
}

void P2PManager::setLinkStatus(u64 streamId, u32 status, const std::string& text) {
    forward(streamId, &P2PReceiver::setLinkStatus, status, text);
}

void P2PManager::syncServerTime(u64 streamId, u32 serverTime, u32 sendStamp, u32 recvStamp) {
    forward(streamId, &P2PReceiver::syncServerTime, serverTime, sendStamp, recvStamp);
}

// Both outputs reach the receiver as references to the caller's own variables. Give them a value
// beforehand, as a missing receiver can't be told from the call.
void P2PManager::getServerTime(u64 streamId, u32& localStamp, u32& serverTime) const {
    forward(streamId, &P2PReceiver::getServerTime, localStamp, serverTime);
}

void P2PManager::handleSliceTimer(u64 streamId, bool on, u32 kind) {
    forward(streamId, &P2PReceiver::handleSliceTimer, on, kind);
}

// The set is taken by value and moved on, so a caller that moves its set in pays for no copy here.
bool P2PManager::pullSlices(u64 streamId, std::set<u64> seqs) {
    return forward(streamId, &P2PReceiver::pullSlices, std::move(seqs));
}

// False covers both a slice that was not pulled and a stream without a receiver.
bool P2PManager::isSlicePulled(u64 streamId, u64 seq) const {
    return forward(streamId, &P2PReceiver::isSlicePulled, seq);
}

bool P2PManager::isSliceHttpBusy(u64 streamId) const {
    return forward(streamId, &P2PReceiver::isSliceHttpBusy);
}

u32 P2PManager::getRequestSliceNum(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getRequestSliceNum);
}

// A 0 may also mean that there is no receiver, so it is no proof of a fast answer.
u32 P2PManager::getRequestSliceRtt(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getRequestSliceRtt);
}

bool P2PManager::checkVideoFastAccess(u64 streamId, u32 frameType, u32 captureStamp) {
    return forward(streamId, &P2PReceiver::checkVideoFastAccess, frameType, captureStamp);
}

bool P2PManager::isInFastAccess(u64 streamId) const {
    return forward(streamId, &P2PReceiver::isInFastAccess);
}

u64 P2PManager::getFirstSliceSeq(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getFirstSliceSeq);
}

u32 P2PManager::getLongHttpLinkCount(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getLongHttpLinkCount);
}

bool P2PManager::isPullingFullStream(u64 streamId) const {
    return forward(streamId, &P2PReceiver::isPullingFullStream);
}

bool P2PManager::isSupportH265(u64 streamId) const {
    return forward(streamId, &P2PReceiver::isSupportH265);
}

bool P2PManager::isFreeLine(u64 streamId) const {
    return forward(streamId, &P2PReceiver::isFreeLine);
}

u32 P2PManager::getAverageHttpResponseTime(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getAverageHttpResponseTime);
}

// Reaches the present receiver alone; a receiver made later does not learn the type from here.
void P2PManager::updateVideoDecoderType(u64 streamId, u32 type) {
    forward(streamId, &P2PReceiver::updateVideoDecoderType, type);
}

u32 P2PManager::getVideoDecoderType(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getVideoDecoderType);
}

u32 P2PManager::getAppId(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getAppId);
}

u64 P2PManager::getAnchorUid(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getAnchorUid);
}

u32 P2PManager::getStreamType(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getStreamType);
}

void P2PManager::getCdnIpPort(u64 streamId, u32& ip, u16& port) const {
    forward(streamId, &P2PReceiver::getCdnIpPort, ip, port);
}

std::string P2PManager::getStreamKey(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getStreamKey);
}

std::string P2PManager::getStreamName(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getStreamName);
}

std::string P2PManager::getCdnUrl(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getCdnUrl);
}

std::string P2PManager::getStreamUrl(u64 streamId) const {
    return forward(streamId, &P2PReceiver::getStreamUrl);
}

// Does not use forward(), whose default result would be 0 and not kNoValue.
u32 P2PManager::getLineId(u64 streamId) const {
    const auto receiver = getP2PReceiver(streamId);
    return receiver ? receiver->getLineId() : kNoValue;
}

// Has its own lookup for the same reason as getLineId(): the fallback is 255, not 0.
u32 P2PManager::getCodeRate(u64 streamId) const {
    const auto receiver = getP2PReceiver(streamId);
    return receiver ? receiver->getCodeRate() : kNoValue;
}

}  // namespace VXMediaTrans
