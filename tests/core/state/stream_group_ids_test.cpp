/*
 * Tests the records that tie stream ids and names to stream group ids, through AppIdInfo and the
 * books it owns. The fixture registers one presenter stream, "cam", and one watched stream,
 * "show". The tests then feed in presenter or audience answers and look the results up by stream
 * id, or by group id together with a role. Registration has to come first, because an answer is
 * matched against the streams already known. The last test checks how the fields of an id are
 * packed into 64-bit keys.
 */
#include <gmock/gmock.h>

#include "core/state/app_id_info.h"
#include "protocol/messages/proxy_list.h"
#include "support/user_record_test.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr u64 kMine = 10;
constexpr u64 kTheirs = 20;
constexpr StreamGroupId kVideo{.m_appId = 5, .m_streamType = StreamGroupId::kVideo, .m_sid = 1};
constexpr StreamGroupId kAudio{.m_appId = 5, .m_streamType = StreamGroupId::kAudio, .m_sid = 1};
// The stream type is left at its default, which counts as video: together with kVideo it gives
// media type 2.
constexpr StreamGroupId kOtherVideo{.m_appId = 5, .m_sid = 2};

class StreamGroupIds : public UserRecordTest {
protected:
    StreamGroupIds() {
        m_books.addStreamMetaData(kMine, "cam", StreamRole::kPresenter);
        m_books.addStreamMetaData(kTheirs, "show", StreamRole::kAudience);
    }

    bool present(const std::set<StreamGroupId>& groupIds) {
        return m_app.setVpPresenterInfo(groupIds, "cam", kMine, "ext");
    }

    AppIdInfo m_app;
    // Refers into m_app, so it must be declared after it.
    VxStreamGroupIdBooks& m_books = m_app.getStreamGroupIdBooks();
    std::vector<std::string> m_deleteNames;
};

TEST_F(StreamGroupIds, AStreamIdIsTakenUntilItsStreamIsDeleted) {
    // The id alone decides: another name and another role do not make 10 available while "cam"
    // holds it.
    EXPECT_FALSE(m_books.addStreamMetaData(kMine, "other", StreamRole::kAudience));
    EXPECT_EQ(m_books.getStreamIdByName("cam", StreamRole::kPresenter), kMine);

    m_books.deleteStreamMetaData(kMine);
    EXPECT_FALSE(m_books.hasPresenterStream());
    EXPECT_TRUE(m_books.hasAudienceStream());
    // An unknown id gives an empty name and one log line.
    EXPECT_EQ(m_books.getStreamName(kMine), "");
    EXPECT_EQ(m_host.countLogLines("VxStreamGroupIdBooks::getStreamName no find streamId 10"), 1U);
    EXPECT_TRUE(m_books.addStreamMetaData(kMine, "other", StreamRole::kAudience));
}

TEST_F(StreamGroupIds, TheMediaTypeFollowsTheIds) {
    // Audio contributes 1 and video 2, so both give 3 and an empty set gives 0. Each case replaces
    // the ids of the one before, and the last one clears them.
    const std::pair<std::set<StreamGroupId>, u32> cases[] = {
        {{kAudio}, 1}, {{kVideo, kOtherVideo}, 2}, {{kAudio, kVideo}, 3}, {{}, 0}};
    for (const auto& [groupIds, mediaType] : cases) {
        ASSERT_TRUE(present(groupIds));
        EXPECT_EQ(m_books.getStreamMediaType(kMine), mediaType);
        EXPECT_EQ(m_books.isAudioOnly(kMine), mediaType == 1);
        EXPECT_EQ(m_books.isHasAudioUploadStreamGroupId(), groupIds.contains(kAudio));
        // With two video ids the result is kVideo, the one with the lower sid; without a video id
        // it is a default StreamGroupId.
        EXPECT_EQ(m_books.getStreamGroupId(kMine, true),
                  groupIds.contains(kVideo) ? kVideo : StreamGroupId{});
    }
}

TEST_F(StreamGroupIds, APresenterAnswerIsFoundByGroupIdAndRole) {
    PPresenterGetProxyListRsp answer;
    answer.m_appId = 5;
    answer.m_allocatedStreams = {{kVideo, {}, "v"}, {kAudio, {}, "a"}};
    // "show" is registered as an audience stream, so a presenter answer for it is refused.
    EXPECT_FALSE(m_app.setVpPresenterInfo(answer, "show", kTheirs, "")) << "a watched stream";
    ASSERT_TRUE(m_app.setVpPresenterInfo(answer, "cam", kMine, "ext"));

    EXPECT_EQ(m_books.getStreamIdBySgid(kAudio, StreamRole::kPresenter), kMine);
    // The same group id is unknown under the other role, and an unknown id gives 0.
    EXPECT_EQ(m_books.getStreamIdBySgid(kAudio, StreamRole::kAudience), 0U);
    EXPECT_EQ(m_books.getAppIdBySgid(kVideo, StreamRole::kPresenter), 5U);
    EXPECT_EQ(m_books.getSgidTextBySgid(kAudio, StreamRole::kPresenter), "a");
    EXPECT_EQ(m_books.getStreamNameBySgid(kVideo, StreamRole::kPresenter), "cam");
    EXPECT_EQ(m_books.getExtParamBy(kMine), "ext");
}

TEST_F(StreamGroupIds, AnAudienceAnswerNamesTheStreamsNobodyAskedFor) {
    PAudienceGetProxyListRsp answer;
    // An answer without streams is refused, and "show" is not reported for deletion although the
    // answer does not mention it.
    EXPECT_FALSE(m_app.setVpAudienceInfo(answer, m_deleteNames));
    EXPECT_THAT(m_deleteNames, IsEmpty());

    answer.m_allocatedStreams = {{"show", {{kVideo, {}, ""}}}, {"stray", {{kOtherVideo, {}, ""}}}};
    EXPECT_TRUE(m_app.setVpAudienceInfo(answer, m_deleteNames));
    // "stray" was never registered, so its name is returned and its group id stays out of the
    // audience list.
    EXPECT_THAT(m_deleteNames, ElementsAre("stray"));
    EXPECT_THAT(m_app.getAudienceStreamGroupIdList(), ElementsAre(kVideo));
    EXPECT_EQ(m_books.getStreamIdBySgid(kVideo, StreamRole::kAudience), kTheirs);
}

TEST_F(StreamGroupIds, AViewerDoesNotLeaveAGroupThatItAlsoPresents) {
    ASSERT_TRUE(present({kVideo}));
    ASSERT_TRUE(m_app.setVpAudienceInfo({{"show", {kVideo, kAudio}}}, m_deleteNames));

    // kVideo is also presented by "cam", so leaving it would cut off the user's own stream's
    // group; kAudio alone remains. The count below is 2 because kVideo is counted once for both
    // roles.
    EXPECT_THAT(m_books.getAudienceLeaveStreamGroupIds(kTheirs), ElementsAre(kAudio));
    EXPECT_EQ(m_books.getStreamGroupIdCount(), 2U);
}

TEST_F(StreamGroupIds, SomeAppsKeepAPresentersIdsWhileItsMediaTypeStays) {
    // For app 70, replacing one video id by another leaves the media type at 2, so the old id
    // stays although the call returns true. Adding audio changes the type to 3, and the new ids
    // are taken.
    user().setAppId(70);
    ASSERT_TRUE(present({kVideo}));
    ASSERT_TRUE(present({kOtherVideo}));
    EXPECT_THAT(m_books.getStreamGroupIds(kMine), ElementsAre(kVideo));

    ASSERT_TRUE(present({kOtherVideo, kAudio}));
    EXPECT_THAT(m_books.getStreamGroupIds(kMine), ElementsAre(kOtherVideo, kAudio));

    // For app 72 the ids are replaced even though the media type stays at 3.
    user().setAppId(72);
    ASSERT_TRUE(present({kVideo, kAudio}));
    EXPECT_THAT(m_books.getStreamGroupIds(kMine), ElementsAre(kVideo, kAudio));
}

TEST(StreamGroupKeys, PackTheIdsFields) {
    // The fifth field fills the low 32 bits of both keys. The first key has the sixth field,
    // 0x0304, above it; the second has the third field, 0x0102, and then the second field, 6. The
    // fourth field, 9, appears in neither.
    const StreamGroupId video{1, 6, 0x0102, 9, 0xA0B0C0D0, 0x0304};
    const StreamGroupId unplain{1, 4, 0, 9, 1, 0};

    EXPECT_EQ(AppIdInfo::makeStreamGroupKey(video), 0x0702'0304'A0B0'C0D0U);
    EXPECT_EQ(AppIdInfo::findVideoStreamGroupKey({kAudio, unplain, video}), 0x0006'0102'A0B0'C0D0U);
    // Neither the audio id nor the one whose second field is 4 qualifies, and 0 means that no key
    // was found.
    EXPECT_EQ(AppIdInfo::findVideoStreamGroupKey({kAudio, unplain}), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
