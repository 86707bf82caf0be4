// The least that a stream can cost: sends datagrams at a steady pace, or receives them.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: bare_udp send|receive KBIT_PER_SECOND SECONDS\n", stderr);
        return 2;
    }
    constexpr long kPayloadBytes = 932;
    constexpr long kCyclesPerSecond = 100;
    const long cycles = std::atol(argv[3]) * kCyclesPerSecond;
    // A kilobit is 125 bytes, and only 932 of each datagram's 996 bytes count towards the rate:
    // 1000 kbit/s for 10 s gives 1250000 / 932 = 1341 packets.
    const long packets = std::atol(argv[2]) * 125 * std::atol(argv[3]) / kPayloadBytes;

    const sockaddr_in address{AF_INET, htons(4002), {htonl(INADDR_LOOPBACK)}, {}};
    const auto* peer = reinterpret_cast<const sockaddr*>(&address);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    std::array<char, kPayloadBytes + 64> packet{};

    if (std::string_view(argv[1]) == "receive") {
        // Two seconds without a datagram make `recv` fail, which ends the loop below, even before
        // the first one has come.
        const timeval silence{2, 0};
        setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
        if (bind(udp, peer, sizeof address) != 0) {
            std::perror("bind");
            return 1;
        }
        while (recv(udp, packet.data(), packet.size(), 0) > 0) {
        }
        return 0;
    }
    auto due = std::chrono::steady_clock::now();
    for (long cycle = 1, sent = 0; cycle <= cycles; ++cycle) {
        // Working from the total carries fractions over: 1341 packets in 1000 cycles start as 1,
        // 1, then 2, and the last cycle reaches 1341.
        for (; sent < packets * cycle / cycles; ++sent) {
            sendto(udp, packet.data(), packet.size(), 0, peer, sizeof address);
        }
        // Stepping from the previous deadline, not from the waking time, keeps delays from adding
        // up.
        std::this_thread::sleep_until(due += std::chrono::milliseconds(1000 / kCyclesPerSecond));
    }
    return 0;
}
