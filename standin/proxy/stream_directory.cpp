/*
 * Asks a proxy over a datagram socket which stream groups are published under the given names, and
 * blocks the caller until an answer comes or the time is up.
 */
#include "standin/proxy/stream_directory.h"

#include <array>

#include "platform/poller.h"
#include "protocol/messages/video_link.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"
#include "standin/sockets.h"

namespace VXMediaTrans::standin {
namespace {

/// A datagram can be lost; the question then goes out again.
constexpr int kRetryMs = 200;

}  // namespace

std::optional<PublishedGroups> askPublishedGroups(platform::Endpoint proxy, u32 appId,
                                                  const std::set<std::string>& names,
                                                  std::chrono::milliseconds timeout) {
    PFetchAudienceStreamGroupId fetch;
    fetch.m_appId = appId;
    fetch.m_useCase = kPublishedGroupsUseCase;
    for (const std::string& name : names) {
        fetch.m_streams[name] = {};
    }
    std::string question;
    if (!marshalToString(fetch, fetch.kUri, question)) {
        return std::nullopt;
    }

    platform::Socket socket;
    // Both calls return something true on failure. The socket must not block, or the reading loop
    // below would hang once it had emptied the queue.
    if (socket.open(platform::SocketKind::kDatagram) || socket.setNonBlocking()) {
        return std::nullopt;
    }
    platform::Poller poller;
    std::array<char, kMaxDatagramBytes> datagram{};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked only between waits, so the call can overrun by up to one wait: with
    // a timeout of 500 ms and no reply, the question goes out at about 0, 200 and 400 ms, and the
    // call returns at about 600.
    while (std::chrono::steady_clock::now() < deadline) {
        socket.sendTo(question.data(), question.size(), proxy);
        std::array<platform::PollEntry, 1> entries{{{socket.fd(), true}}};
        poller.wait(entries, kRetryMs);
        platform::Endpoint source;
        for (platform::IoResult read = socket.recvFrom(datagram.data(), datagram.size(), source);
             read.bytes > 0; read = socket.recvFrom(datagram.data(), datagram.size(), source)) {
            PacketReader reader(datagram.data(), static_cast<size_t>(read.bytes));
            reader.readHeader();
            PFetchAudienceStreamGroupIdRes answer;
            if (source != proxy || reader.uri() != answer.kUri) {
                continue;
            }
            answer.unmarshal(reader.body());
            if (!reader.body().hasError() && answer.m_appId == appId) {
                // An answer with an empty map is still an answer, distinct from the nullopt of a
                // failure or a timeout.
                return answer.m_streamName2StreamIdsMap;
            }
        }
    }
    return std::nullopt;
}

}  // namespace VXMediaTrans::standin
