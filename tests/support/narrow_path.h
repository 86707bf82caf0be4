#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// A path narrower than the stream, for one program's traffic on loopback: an htb class whose
/// queue holds 50 packets, as a home router's uplink does, takes only what that program sends;
/// everything else on loopback passes untouched. The cap can change while the program runs, so a
/// test opens a narrow window and widens the path again.
///
/// The program is picked by the user it runs as (`command()` starts it as `kUser`) or by the
/// local port it sends from. The rules live in the test's own network namespace (tests run under
/// scripts/isolated, as root there), and the object removes them when it goes.
///
///     NarrowPath path(NarrowPath::byUser());
///     ChildProcess presenter(path.command({vxhost, "publish", clip, ...}), log);
///     path.setRateKbps(3000);  // the window opens
///     ...
///     path.widen();            // and closes
///     EXPECT_LE(path.sentUdpPackets(), ...);
///
/// Not for more than one thread.
class NarrowPath {
public:
    /// Whose traffic the class takes.
    struct Selector {
        u32 m_uid = 0;         ///< The sending user, when not 0.
        u16 m_sourcePort = 0;  ///< Otherwise, the local port of the sending sockets.
    };
    /// The user that `command()` runs programs as: no account of the system's.
    static constexpr u32 kUser = 60041;
    /// What the queue holds before it drops what comes.
    static constexpr u32 kQueuePackets = 50;
    /// The rate of a path that is wide open again.
    static constexpr u32 kWideKbps = 1'000'000;

    static Selector byUser() { return {.m_uid = kUser}; }
    static Selector bySourcePort(u16 port) { return {.m_sourcePort = port}; }

    /// Sets up the class, wide open until `setRateKbps()`. Fails the test (and throws) when tc or
    /// nft refuses.
    explicit NarrowPath(Selector selector, u32 rateKbps = kWideKbps);
    ~NarrowPath();
    NarrowPath(const NarrowPath&) = delete;
    NarrowPath& operator=(const NarrowPath&) = delete;

    /// The cap from now on.
    void setRateKbps(u32 rateKbps);
    void widen() { setRateKbps(kWideKbps); }
    u32 rateKbps() const { return m_rateKbps; }

    /// The command line that runs `command` as `kUser`, with the program looked up in PATH.
    static std::vector<std::string> command(std::vector<std::string> command);
    /// Lets `kUser` read the files of a folder that the test made (the clip, the folder itself);
    /// what it writes goes through files the test opens for it.
    static void letRead(const std::string& folder);

    /// What the program offered the path since the start: its UDP packets and their bytes, and
    /// all the packets the queue dropped.
    u64 sentUdpPackets() const;
    u64 sentUdpBytes() const;
    u64 droppedPackets() const;

private:
    static constexpr const char* kTable = "narrow_path";

    void changeClass(const char* verb);
    u64 counter(const char* name, const char* field) const;

    const Selector m_selector;
    u32 m_rateKbps;
};

}  // namespace VXMediaTrans
