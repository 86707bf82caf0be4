#include <algorithm>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <vxmediatrans/requests.h>

#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "foundation/host.h"
#include "protocol/messages/audio_statics.h"
#include "protocol/wire/pack.h"
#include "support/eventually.h"
#include "support/proxy_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using namespace std::string_literals;

/// The body of a downlink status report as it reached the proxy.
struct RawDownlinkStatus {
    static constexpr u32 kUri = PLiveDownlinkStatus::kUri;
    std::string m_body;

    void unmarshal(Unpack& body) { m_body = body.fetch(body.size()); }
};

std::string le32(u32 value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

class AudioLinkStatusTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.logIn(m_proxy));
        SetDynamicConfigsRequest fecOn;
        fecOn.m_params["transDynamicConfigs"] = R"([{"mediaFecSwitchMask": 2}])";
        m_module.call(fecOn);
        // The video link's UDP pings and its UDP test measure an RTT too. The tests start from
        // none once the link has its answers to all it asked, as it asks nothing more until the
        // clock has moved by its 3 s between pings.
        ASSERT_TRUE(eventually([this] {
            return m_module.onTransportThread([this] {
                if (!videoLinkHasAllAnswers()) {
                    return false;
                }
                audioRecv::linkStatus().reset();
                return true;
            });
        }));
    }

    /// On the transport thread, which sends the video link's questions and runs the handlers of
    /// their answers: between two pieces of its work, the lines of both are counted as they stand.
    bool videoLinkHasAllAnswers() {
        // An answer may ask again: each UDP login answered pings, and the UDP test and each TCP
        // login answered while UDP is up log in on UDP once more. So the first ping answered tells
        // nothing of the pings still to come.
        static constexpr std::pair<std::string_view, std::string_view> kQuestions[] = {
            {"send video tcp login", "recv tcp PLoginVideoProxyUniformlyRes firstLinkReady"},
            {"send video udp login", "recv udp PLoginVideoProxyUniformlyRes firstLinkReady"},
            {"send udp test to video proxy", "recv udp test response"},
            {"send video tcp ping", "PVideoProxyPingRes4 tcp"},
            {"send video udp ping", "PVideoProxyPingRes4 udp"},
        };
        const standin::Host& host = m_module.host();
        return host.countLogLines("send video udp ping") != 0 &&
               std::ranges::all_of(kQuestions, [&host](const auto& question) {
                   return host.countLogLines(question.second) == host.countLogLines(question.first);
               });
    }

    template <typename Action>
    void withStatus(Action action) {
        m_module.onTransportThread(
            [&action] { action(audioRecv::linkStatus(), host::tickCount()); });
    }

    /// Waits for so many reports in all, and gives the last one's body.
    std::string waitForReports(size_t count) {
        EXPECT_TRUE(eventually([&] { return m_reports.size() >= count; }));
        EXPECT_EQ(m_reports.size(), count);
        return m_reports.size() != 0 ? m_reports.all().back().message.m_body : "";
    }

    StreamGroupId audioGroupId() const {
        for (const StreamGroupId& groupId : groupIdsOf(m_session.stream())) {
            if (groupId.isAudio()) {
                return groupId;
            }
        }
        return {};
    }

    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<RawDownlinkStatus>>& m_reports =
        m_proxy.record<RawDownlinkStatus>();
    RunningModule m_module;
    ProxySession m_session{m_module, ProxySession::kAudience};
};

TEST_F(AudioLinkStatusTest, ReportsAChangedLossAtOnceAndOtherwiseAtMostEveryFiftyMs) {
    const u64 stream = m_session.streamId();
    withStatus([stream](AudioDLLinkStatus& status, u32 now) {
        status.setPacketDuration(40);
        status.onStreamData(stream, 10, now, 0, 1);
        EXPECT_EQ(status.getDownlinkLoss(now), 0U);
        status.reportStatus(now);  // No RTT yet: nothing, and the next 50 ms stay quiet.
        for (int sample = 0; sample < 8; ++sample) {
            status.addRtt(35, now);  // Counted as 40.
        }
        status.addRtt(895, now);
        // The proxy says it sent 18 to 12 too: a run of four lost.
        status.onStreamData(stream, 20, now, 0xF, 1);
    });
    const std::string head = "\xE9\x03\0\0\0\0\0\0"s + le32(1) + packToString(audioGroupId());
    EXPECT_EQ(waitForReports(1), head + le32(20) +
                                     le32(0x10) +  // newest; of 18 to -42 only 10 came
                                     le32(900) +   // nine samples: none left out
                                     le32(4) +     // the longest run lost
                                     le32(142) +   // smoothed: (7 x 35 + 895) / 8
                                     "\x28");      // 40 ms a packet

    withStatus([stream](AudioDLLinkStatus& status, u32 now) {
        status.onStreamData(stream, 22, now, 0, 1);     // Still four at most.
        status.onStreamData(stream, 60, now, 0x3F, 1);  // Six lost: told though within 50 ms.
        status.reportStatus(now - 1);  // The media cycle's clock, read a moment before: quiet.
        for (int sample = 0; sample < 11; ++sample) {
            status.addRtt(35, now);
        }
    });
    const std::string second = waitForReports(2);
    // Of the 32 before 60, only 22, 20 and 10 came.
    EXPECT_EQ(second.substr(head.size()),
              le32(60) + le32(0x010C0000) + le32(900) + le32(6) + le32(142) + "\x28");

    m_module.advance(30);
    withStatus([](AudioDLLinkStatus& status, u32 now) { status.reportStatus(now); });
    m_module.advance(20);  // Now the media cycle reports, as it does every 50 ms.
    const std::string third = waitForReports(3);
    // Twenty samples: the one far above the rest is left out.
    EXPECT_EQ(third.substr(head.size()),
              le32(60) + le32(0x010C0000) + le32(40) + le32(6) + le32(57) + "\x28");
}

TEST_F(AudioLinkStatusTest, SaysNothingWithoutRttOrWithoutStreams) {
    const u64 stream = m_session.streamId();
    withStatus([stream](AudioDLLinkStatus& status, u32 now) {
        status.onStreamData(stream, 10, now, 0, 1);
        status.onStreamData(stream, 20, now, 0xF, 1);
        EXPECT_EQ(status.getDownlinkLoss(now), 4U);
        status.addRtt(600000, now);  // Not a sample.
        EXPECT_EQ(status.getMaxRtt(now), 10U);
        status.addRtt(20, now);
        status.deleteStream(stream);
    });
    m_module.advance(50);
    withStatus([stream](AudioDLLinkStatus& status, u32 now) {
        status.reportStatus(now);
        status.onStreamData(stream, 30, now, 0x1, 1);  // A new status: one lost.
    });
    // Only the last is told: the stream starts afresh, the minute's loss and RTT stay.
    EXPECT_EQ(waitForReports(1).substr(12 + packToString(audioGroupId()).size()),
              le32(30) + le32(0) + le32(20) + le32(4) + le32(20) + '\0');
}

}  // namespace
}  // namespace VXMediaTrans
