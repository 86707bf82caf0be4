#pragma once

#include <optional>
#include <set>
#include <string>

#include "net/link/link_handler.h"
#include "net/link/udp_link.h"
#include "protocol/messages/audio_detect.h"

namespace VXMediaTrans {

/// One proxy of a detection round.
struct DetectEntry {
    /// `m_upB` counts the numbered pings sent, `m_upA` and `m_downB` those that the proxy says it
    /// received, and `m_downA` the answers that came back.
    DetectSortedItem m_item;
    std::set<u16> m_ports;
    std::optional<u32> m_startTime;
};

/// Measures one audio proxy at a time over UDP. It tries the proxy's ports in turn with pings
/// numbered 0 until one answers, and then counts numbered pings and their answers on that port.
/// Transport thread only.
class AudioDetectLink final : private ILinkHandler, private ILinkDataHandler {
public:
    /// The dispatcher gets what the proxy sends; it is borrowed.
    explicit AudioDetectLink(ILinkDataHandler& dispatcher);
    ~AudioDetectLink() override;

    void startDetect(const DetectEntry& entry);
    void ping(u32 paddingBytes, u32 now);
    void onDetectPingRes(const PDetectPingRes& answer) { onAnswer(answer, "wq "); }
    void onQVSDetectPingRes(const PDetectPingRes& answer) { onAnswer(answer, ""); }

    /// Whether one of the proxy's ports has answered.
    bool isPortSet() const { return m_portSet; }
    void collectResult(DetectEntry& entry) const;
    void reset();

private:
    u16 getPort();
    void fixPort(u16 port);
    void onAnswer(const PDetectPingRes& answer, const char* logPrefix);
    void logEvent(const char* event, const std::string& detail = {}) const;

    void onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) override;
    void onChannelClosed(LinkBase& link) override;
    void onChannelConnected(LinkBase& link) override;
    void onChannelPing(LinkBase& link) override;
    void onOpenTcpChannel(LinkBase& link, int result) override;
    void onThreeShakeHands(LinkBase& link) override;
    bool findFailPort(u16 port) override;
    void addFailPort(u16 port) override;

    ILinkDataHandler& m_dispatcher;
    DetectEntry m_entry;
    u32 m_seq = 0;
    u32 m_rttSumMs = 0;
    u16 m_port = 0;
    bool m_portSet = false;
    UdpLink m_link;
};

}  // namespace VXMediaTrans
