#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "standin/proxy/media_proxy.h"
#include "support/flv_tags.h"
#include "support/loaded_module.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {

/// A host in this process that publishes a clip in real time, each frame at its time, to a
/// stand-in proxy of its own. The test decides when it starts and stops, and what it sends.
class ClipPresenter {
public:
    /// The stamp with which the host sends the frame at this time of the clip, counted from the
    /// host's clock at the first frame; none for a frame that it leaves out.
    using Stamping = std::function<std::optional<u32>(u32 clipMs)>;

    /// Logs in to a proxy of its own, in a session with this start stamp
    /// (standin::LiveStream::startTs); a failure fails the test.
    explicit ClipPresenter(const std::string& clip, u32 sessionStart = 0);
    /// The same with the proxy at this address, vxproxy say, in place of one of its own.
    ClipPresenter(const std::string& clip, const ProxyAddrInfo& proxy, u32 sessionStart);

    /// Its own proxy; only for a presenter that has one.
    const standin::MediaProxy& proxy() const { return *m_proxy; }
    const std::string& name() const { return m_session.stream().name; }

    void startPictures();
    void startSound();
    /// Stops the sound and the pictures, as vxhost does at its end.
    void stop();

    /// Sends the frames of the clip from `fromMs` until `untilMs`, each when its time comes.
    void send(u32 fromMs, u32 untilMs, const Stamping& stamping = nullptr);

private:
    void sendPicture(std::span<const u8> data, u32 stamp, std::span<const u8> decoderConfig);
    void sendSound(std::span<const u8> raw, u32 stamp);

    const FlvTags m_tags;
    std::optional<standin::MediaProxy> m_proxy;
    LoadedModule m_module{{.m_clockMode = standin::Clock::Mode::kReal}};
    ProxySession m_session;
    /// Of the clip's beginning, set at the first frame.
    std::optional<std::chrono::steady_clock::time_point> m_begin;
    u32 m_beginStamp = 0;
    std::span<const u8> m_decoderConfig;
};

}  // namespace VXMediaTrans
