// The peer that a presenter and a viewer are measured beside: an SRT live sender and receiver.
//
// The sender carries the same load as `vxhost publish`: the clip's own packets, sound included,
// each sent when its decode time comes, as the presenter paces them, so both carry the clip's
// bitrate and bursts. The schedule, a line "DTS_SECONDS,BYTES,FILE_OFFSET" a packet in the order
// of the file, comes from ffprobe (`-show_entries packet=dts_time,size,pos -of csv=p=0`), so that
// the sender links no demuxer: libavformat brings a second SRT library of its own. The presenter
// demuxes the clip itself, which is a small part of its CPU. Each packet goes out in messages of
// at most 1316 bytes, SRT's default live payload.
//
// Both ends run in live mode with a latency of 500 ms (in place of the library's default of
// 120 ms), enough for several resends at a round trip of 50 ms and 10 % loss, as the viewer's
// buffer allows for. At the end the sender stays 1.5 s, as the presenter does, so that what is in
// flight arrives. The receiver takes one caller and reads for SECONDS, as the viewer watches for
// a set time. Both print their SRT counts on standard output.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <srt/srt.h>
#include <syslog.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLatencyMs = 500;
constexpr int kPayloadBytes = 1316;
constexpr auto kDrainTime = 1500ms;
constexpr auto kSilence = 2s;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool fail(const char* what) {
    std::fprintf(stderr, "srt_peer: %s: %s\n", what, srt_getlasterror_str());
    return false;
}

SRTSOCKET liveSocket() {
    const SRTSOCKET socket = srt_create_socket();
    const SRT_TRANSTYPE live = SRTT_LIVE;
    const int latency = kLatencyMs;
    srt_setsockflag(socket, SRTO_TRANSTYPE, &live, sizeof live);
    srt_setsockflag(socket, SRTO_LATENCY, &latency, sizeof latency);
    return socket;
}

bool send(const char* clipPath, const char* schedulePath, int port) {
    std::ifstream clip(clipPath, std::ios::binary);
    std::ifstream schedule(schedulePath);
    if (!clip || !schedule) {
        std::fprintf(stderr, "srt_peer: cannot read %s or %s\n", clipPath, schedulePath);
        return false;
    }
    const SRTSOCKET socket = liveSocket();
    const sockaddr_in server = loopback(port);
    if (srt_connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) ==
        SRT_ERROR) {
        return fail("connect");
    }

    const auto begin = Clock::now();
    std::string line;
    std::string packet;
    long long messages = 0;
    while (std::getline(schedule, line)) {
        std::istringstream fields(line);
        double dtsSeconds = 0;
        long long bytes = 0;
        long long offset = 0;
        char comma = 0;
        if (!(fields >> dtsSeconds >> comma >> bytes >> comma >> offset) || bytes <= 0) {
            continue;  // a packet without a time or a place in the file
        }
        packet.resize(static_cast<size_t>(bytes));
        clip.seekg(offset);
        if (!clip.read(packet.data(), bytes)) {
            std::fprintf(stderr, "srt_peer: %s ends before %lld\n", clipPath, offset + bytes);
            return false;
        }
        std::this_thread::sleep_until(
            begin + std::chrono::microseconds(std::max(0LL, std::llround(dtsSeconds * 1e6))));
        for (long long sent = 0; sent < bytes; sent += kPayloadBytes) {
            const int size = static_cast<int>(std::min<long long>(kPayloadBytes, bytes - sent));
            if (srt_sendmsg2(socket, packet.data() + sent, size, nullptr) == SRT_ERROR) {
                return fail("send");
            }
            ++messages;
        }
    }
    std::this_thread::sleep_for(kDrainTime);
    SRT_TRACEBSTATS stats{};
    srt_bstats(socket, &stats, 0);
    std::printf("srt sender: %lld messages, %lld packets sent, %d resent, %d dropped\n", messages,
                static_cast<long long>(stats.pktSentTotal), stats.pktRetransTotal,
                stats.pktSndDropTotal);
    srt_close(socket);
    return true;
}

bool receive(int port, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    const SRTSOCKET listener = liveSocket();
    const sockaddr_in local = loopback(port);
    if (srt_bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SRT_ERROR ||
        srt_listen(listener, 1) == SRT_ERROR) {
        return fail("listen");
    }
    std::printf("srt receiver: listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    const int poll = srt_epoll_create();
    const int events = SRT_EPOLL_IN;
    srt_epoll_add_usock(poll, listener, &events);
    SRTSOCKET ready[1];
    int readyCount = 1;
    if (srt_epoll_wait(poll, ready, &readyCount, nullptr, nullptr, seconds * 1000, nullptr, nullptr,
                       nullptr, nullptr) <= 0) {
        return fail("no caller");
    }
    const SRTSOCKET socket = srt_accept(listener, nullptr, nullptr);
    if (socket == SRT_INVALID_SOCK) {
        return fail("accept");
    }
    const int silenceMs = std::chrono::milliseconds(kSilence).count();
    srt_setsockflag(socket, SRTO_RCVTIMEO, &silenceMs, sizeof silenceMs);

    char message[SRT_LIVE_MAX_PLSIZE];
    long long messages = 0;
    long long bytes = 0;
    SRT_TRACEBSTATS stats{};
    for (int got; Clock::now() < end && (got = srt_recvmsg(socket, message, sizeof message)) > 0;) {
        if (messages++ % 256 == 0) {
            srt_bstats(socket, &stats, 0);  // once the caller has gone, they are to be had no more
        }
        bytes += got;
    }
    std::this_thread::sleep_until(end);
    std::printf("srt receiver: %lld messages, %lld bytes, %d lost on the way, %d too late\n",
                messages, bytes, stats.pktRcvLossTotal, stats.pktRcvDropTotal);
    srt_close(socket);
    srt_close(listener);
    srt_epoll_release(poll);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view role = argc > 1 ? argv[1] : "";
    if (!(role == "send" && argc == 5) && !(role == "receive" && argc == 4)) {
        std::fputs("Usage: srt_peer send CLIP SCHEDULE PORT | receive PORT SECONDS\n", stderr);
        return 2;
    }
    srt_startup();
    srt_setloglevel(LOG_ERR);  // not the warnings of a receiver whose caller has gone
    const bool done = role == "send" ? send(argv[2], argv[3], std::atoi(argv[4]))
                                     : receive(std::atoi(argv[2]), std::atoi(argv[3]));
    srt_cleanup();
    return done ? 0 : 1;
}
