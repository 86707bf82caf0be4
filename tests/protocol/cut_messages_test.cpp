/*
 * Every message type is packed, cut short at every possible length and read again, to find out
 * which cuts the reader accepts. The accepted ones must match a table by type exactly, so both a
 * new tolerance and a lost one fail. A type that is not in the table must refuse every cut. The
 * list of types comes from the shared layouts, so a type added there is tested here too.
 */
#include <typeindex>

#include <gtest/gtest.h>

#include "support/message_layouts.h"
#include "support/sample_message.h"

namespace VXMediaTrans {
namespace {

using ByteCounts = std::set<size_t>;

// For messages that accept any loss within their tail: anyUpTo(3) gives 1, 2 and 3. Zero is left
// out, because a whole message is not a cut.
ByteCounts anyUpTo(size_t most) {
    ByteCounts counts;
    for (size_t count = 1; count <= most; ++count) {
        counts.insert(count);
    }
    return counts;
}

/// How many bytes may be missing from the end of a sample message. Those not listed must be whole.
const std::map<std::type_index, ByteCounts> kMayBeMissing = {
    {typeid(PIAmSpeaking2), {4}},
    {typeid(PIAmSpeaking3), {12}},
    {typeid(PIAmSpeaking4), {12}},
    {typeid(PAudienceGetProxyListRsp), {2, 6}},
    {typeid(PPresenterGetProxyListRsp), {2}},
    {typeid(PCDNGetProxyListRsp), {4, 8}},
    {typeid(PLoginVideoProxyUniformly), {4, 6}},
    {typeid(PLoginVideoProxy), {4, 12, 16, 17, 19, 27}},
    {typeid(PVideoProxyPing3), {6}},
    {typeid(PVideoProxyPingRes4), anyUpTo(15)},
    {typeid(PNotifyUplinkSendCount4), {4}},
    {typeid(PResponceUplinkRecvCount4), {4}},
    {typeid(PStreamDataAck3), {8, 9, 17}},
    {typeid(PReSendStreamData3), {4, 8}},
    {typeid(PReSendFastAcceesStreamData), {4}},
    {typeid(PNotifyCurrentStream4), {12, 16}},
    {typeid(PSubscribeStream3), {4, 8}},
    {typeid(PSubscribeStreamRes3), {8, 16}},
    {typeid(PSyncSpeakerTime), {9, 15}},
    {typeid(PSpeakerStreamConfigRes), {1}},
    {typeid(PAudienceStreamConfig), {1}},
    {typeid(PLoginMediaProxyRes2), anyUpTo(20)},
    {typeid(PMediaForceReconnect), {5}},
    {typeid(PFetchWQAudioProxy), {8, 9, 45, 53}},
    {typeid(PFetchQVSAudioProxy), {16, 52}},
    {typeid(PSetMultiResendParams), anyUpTo(5)},
    {typeid(PMVoiceP2PPing), {12}},
    {typeid(PVeXaMediaRsFEC), {4}},
    {typeid(PMRSFecData), {1}},
    {typeid(PCdnP2PUserRegister), {4, 6, 7, 8, 12, 13, 14, 18}},
    {typeid(PCdnP2PUserRegisterRes), {4, 10, 14, 15, 29}},
    {typeid(PCdnProxyPing), {8, 17, 18}},
    {typeid(PCdnProxyPingRes), {8, 17, 26}},
    {typeid(PCdnP2PGetNodes), {4}},
    {typeid(PCdnP2PGetNodesRes), {4}},
    {typeid(PCdnP2PNodePunchThroughProxy), {4}},
    {typeid(PCDNP2PSubscribeReq), {4}},
    {typeid(PSubscribeRes), {4}},
    {typeid(PCDNP2PCompeteSubscribeReq), {4}},
    {typeid(PCDNP2PCompeteSubscribeRes), {4}},
    {typeid(PP2PNodePunch), {8, 9, 10, 18}},
    {typeid(PP2PNodePunchRes), {8, 9, 10}},
    {typeid(PP2PPartnerLeaveNet), {8, 9}},
    {typeid(PP2PNodePing), {8, 16, 20, 24, 32, 40, 48}},
    {typeid(PP2PSubscribeStream3), {4, 24}},
    {typeid(PP2PRemoveSubscribeStream3), {20}},
    {typeid(PP2PSubscribeStreamRes3), {4, 8, 12}},
    {typeid(P2PCdnStreamDataPacket), {1, 2}},
    {typeid(PAudioUploadStatics), {4}},
    {typeid(PAudioPlayStatics), {4}},
    {typeid(PAudioStatPer15M), {24, 36}},
    {typeid(PQVSUserStaticInfo), {32}},
};

using MessageMaker = std::function<std::unique_ptr<Marshallable>()>;

// The sample must survive a full round trip first, since otherwise the results of the cuts would
// say nothing about its real layout. The factory is needed because the type is known here only
// through its base class.
void checkEveryCut(const Marshallable& sample, const MessageMaker& makeEmpty) {
    SCOPED_TRACE(typeid(sample).name());
    const std::string whole = packToString(sample);

    const auto copy = makeEmpty();
    Unpack unpack(whole);
    copy->unmarshal(unpack);
    EXPECT_FALSE(unpack.hasError());
    // Bytes left over would mean that the reader knows fewer fields than the writer.
    EXPECT_TRUE(unpack.empty());
    // Comparing the bytes again catches a field that is read into the wrong place, without needing
    // an equality operator on each message.
    EXPECT_EQ(packToString(*copy), whole);

    ByteCounts tolerated;
    // The last round removes everything, so the empty body is tried as well.
    for (size_t missing = 1; missing <= whole.size(); ++missing) {
        // A block of exactly this size, so that the sanitizer sees a read past its end.
        const std::vector<char> cut(whole.begin(), whole.end() - missing);
        // A fresh message for each cut keeps fields from a longer read out of the next one. The
        // temporary lives until the whole condition has been evaluated.
        if (unpackFromString({cut.data(), cut.size()}, *makeEmpty())) {
            tolerated.insert(missing);
        }
    }
    // The lookup uses the type of the object itself, not the base class of the reference.
    const auto listed = kMayBeMissing.find(typeid(sample));
    EXPECT_EQ(tolerated, listed == kMayBeMissing.end() ? ByteCounts() : listed->second);
}

TEST(CutMessages, AreRefusedUnlessTheyEndBeforeATrailingGroup) {
    // The argument serves only to give the lambda its type T; its value is ignored. The sample is
    // a temporary that lives until the check returns.
    MessageLayouts::forEach([]<class T>(const T&) {
        checkEveryCut(sampleMessage<T>(), [] { return std::make_unique<T>(); });
    });
}

}  // namespace
}  // namespace VXMediaTrans
