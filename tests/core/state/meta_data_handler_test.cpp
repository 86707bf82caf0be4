#include "core/state/meta_data_handler.h"

#include <gtest/gtest.h>

#include <vxmediatrans/events/stream_meta_data.h>

#include "support/running_module.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using Key = MetaDataKey;
using Event = PublisherMetaDataEvent;

constexpr u64 kUid = 100;
constexpr u64 kStream = kUid << 32 | 1;
constexpr u64 kOtherUid = 200;
constexpr u64 kOtherStream = kOtherUid << 32 | 1;

class MetaDataHandlerTest : public testing::Test {
protected:
    void receive(const MetaData& metaData, bool newStream = false) {
        m_handler.onRecvPublisherMetaData(kUid, kStream, false, newStream, metaData);
    }

    RunningModule m_running;
    standin::Recording<Event>& m_events = m_running.host().record<Event>();
    MetaDataHandler& m_handler = VideoManager::instance()->getMyAppManager().getMetaDataHandler();
};

TEST_F(MetaDataHandlerTest, OnlyAListedPublishersMetaDataIsKept) {
    receive({{Key::kBitRate, 5}});
    EXPECT_EQ(m_handler.getBitRate(kUid), 100000U);
    EXPECT_EQ(m_handler.getFrameRate(kUid), 30U);
    EXPECT_EQ(m_events.size(), 0U);

    m_handler.updatePublisherExtraMetaData({{kStream, {}}});
    receive({{Key::kBitRate, 5}, {Key::kAliveTime, 5}});
    m_handler.updatePublisherExtraMetaData({{kStream, {}}, {kOtherStream, {}}});
    EXPECT_EQ(m_handler.getBitRate(kUid), 5U);
    EXPECT_EQ(m_handler.getFrameRate(kUid), 10U);
    EXPECT_EQ(m_handler.getAliveTime(kUid), m_running.host().clock().now());

    m_handler.updatePublisherExtraMetaData({{kOtherStream, {}}});
    EXPECT_EQ(m_handler.getAliveTime(kUid), kMetaDataUnset);
}

TEST_F(MetaDataHandlerTest, ANoticeListsItsPublisherOnlyWithAnExtraKey) {
    m_handler.updatePublisherExtraMetaDataEx(kOtherUid, {{61, 1}});
    m_handler.updatePublisherExtraMetaDataEx(kUid, {{80, 1}});
    EXPECT_EQ(m_handler.getFrameRate(kUid), 10U);

    m_handler.updatePublisherExtraMetaDataEx(kUid, {{79, 1}, {112, 1}});
    EXPECT_EQ(m_handler.getFrameRate(kUid), 30U);
    EXPECT_EQ(m_handler.getFrameRate(kOtherUid), 10U);
}

TEST_F(MetaDataHandlerTest, TheHostHearsOfChangesButNotOfANewStream) {
    m_handler.updatePublisherExtraMetaData({{kStream, {}}});
    EXPECT_EQ(m_handler.getMetaDataByUid(kUid), (MetaData{{255, kMetaDataUnset}}));
    receive({{Key::kBitRate, 800}, {Key::kPublishId, 3}, {61, 1}}, true);
    receive({{Key::kBitRate, 800}, {Key::kResendJitter, 40}});
    EXPECT_EQ(m_events.size(), 0U);

    receive({{Key::kFrameRate, 25}, {Key::kAudioSubscribe, 0}, {111, 2}});
    ASSERT_EQ(m_events.size(), 1U);
    const Event event = m_events.all()[0];
    const MetaData expected = {
        {1, 0}, {2, 5}, {3, 320 << 16 | 240}, {4, 800}, {5, 25}, {6, 0}, {7, 1}, {61, 1}, {111, 2}};
    EXPECT_EQ(event.m_publishId, 3U);
    EXPECT_EQ(event.m_streamId, kStream);
    EXPECT_EQ(event.m_bitRate, 800U);
    EXPECT_EQ(event.m_frameRate, 25U);
    EXPECT_EQ(event.m_metaData, expected);
    EXPECT_EQ(m_handler.getMetaDataByUid(kUid), expected);
}

TEST_F(MetaDataHandlerTest, OnePublisherWithoutAResendLimitLiftsIt) {
    EXPECT_EQ(m_handler.getMaxResendLimit(), kMetaDataUnset);
    EXPECT_EQ(m_handler.getMaxFrameRate(), 0U);
    m_handler.updatePublisherExtraMetaData({{kStream, {}}});
    receive({{Key::kResendLimit, 4}, {Key::kFrameRate, 25}});
    EXPECT_EQ(m_handler.getMaxResendLimit(), 4U);

    m_handler.updatePublisherExtraMetaDataEx(kOtherUid, {{61, 1}});
    EXPECT_EQ(m_handler.getMaxResendLimit(), kMetaDataUnset);
    EXPECT_EQ(m_handler.getMaxFrameRate(), 25U);
}

TEST_F(MetaDataHandlerTest, TheHostsOwnDataIsFilteredAndOutlivesTheChannel) {
    SetExtraMetaDataRequest metaData;
    metaData.m_metaData = {{7, 1}, {61, 2}};
    m_running.call(metaData);
    SetExtraBroadcastDataRequest broadcast;
    broadcast.m_numbers = {{126, 1}, {127, 2}};
    broadcast.m_texts = {{1, "a"}, {200, "b"}};
    m_running.call(broadcast);
    m_running.join();
    m_running.leave();

    std::map<u32, u32> numbers;
    std::map<u32, std::string> texts;
    m_handler.getMyExtraBroadcastData(numbers, texts);
    EXPECT_EQ(m_handler.getMyExtraMetaData(), (MetaData{{61, 2}}));
    EXPECT_EQ(numbers, (decltype(numbers){{126, 1}}));
    EXPECT_EQ(texts, (decltype(texts){{1, "a"}}));
}

}  // namespace
}  // namespace VXMediaTrans
