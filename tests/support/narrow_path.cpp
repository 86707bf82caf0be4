#include "support/narrow_path.h"

#include <filesystem>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/media_clip.h"

namespace VXMediaTrans {
namespace {

/// The class's leaf and the mark on its packets: htb takes a packet whose priority names one of
/// its classes straight into that class, so no tc filter is needed.
constexpr const char* kClassId = "1:10";

void run(const std::string& command) {
    const CommandResult result = runCommand(command);
    if (result.m_exitCode != 0) {
        ADD_FAILURE() << command << " failed (" << result.m_exitCode << "): " << result.m_output;
        throw std::runtime_error("narrow path: " + command);
    }
}

}  // namespace

NarrowPath::NarrowPath(Selector selector, u32 rateKbps)
    : m_selector(selector), m_rateKbps(rateKbps) {
    // Loopback's 64 KiB MTU would make htb's default burst a few of our packets' worth of
    // seconds; the burst is set to what a real uplink lets through at once.
    run("tc qdisc replace dev lo root handle 1: htb");
    changeClass("add");
    run(std::string("tc qdisc add dev lo parent ") + kClassId + " handle 10: pfifo limit " +
        std::to_string(kQueuePackets));
    const std::string match =
        m_selector.m_uid != 0
            ? "meta skuid " + std::to_string(m_selector.m_uid)
            : "meta l4proto { udp, tcp } th sport " + std::to_string(m_selector.m_sourcePort);
    run(std::string("echo '") + "table inet " + kTable + " {\n" + "  counter offered { }\n" +
        "  chain out {\n" + "    type filter hook output priority 0; policy accept;\n" + "    " +
        match + " meta l4proto udp counter name offered\n" + "    " + match +
        " meta priority set " + kClassId + "\n" + "  }\n" + "}' | nft -f -");
}

NarrowPath::~NarrowPath() {
    runCommand(std::string("nft delete table inet ") + kTable);
    runCommand("tc qdisc del dev lo root");
}

void NarrowPath::setRateKbps(u32 rateKbps) {
    m_rateKbps = rateKbps;
    changeClass("change");
}

void NarrowPath::changeClass(const char* verb) {
    // A burst of 15 kB is ten of our packets: the class sends at its rate from the first packet.
    const std::string rate = std::to_string(m_rateKbps) + "kbit";
    run(std::string("tc class ") + verb + " dev lo parent 1: classid " + kClassId + " htb rate " +
        rate + " ceil " + rate + " burst 15k cburst 15k");
}

std::vector<std::string> NarrowPath::command(std::vector<std::string> command) {
    const std::string id = std::to_string(kUser);
    std::vector<std::string> line{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                  "--"};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

void NarrowPath::letRead(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
    }
}

u64 NarrowPath::counter(const char* name, const char* field) const {
    const CommandResult result =
        runCommand(std::string("nft list counter inet ") + kTable + " " + name);
    std::smatch match;
    const std::regex pattern(std::string(field) + " ([0-9]+)");
    return std::regex_search(result.m_output, match, pattern) ? std::stoull(match[1]) : 0;
}

u64 NarrowPath::sentUdpPackets() const {
    return counter("offered", "packets");
}

u64 NarrowPath::sentUdpBytes() const {
    return counter("offered", "bytes");
}

u64 NarrowPath::droppedPackets() const {
    const CommandResult result =
        runCommand(std::string("tc -s qdisc show dev lo parent ") + kClassId);
    std::smatch match;
    return std::regex_search(result.m_output, match, std::regex("dropped ([0-9]+)"))
               ? std::stoull(match[1])
               : 0;
}

}  // namespace VXMediaTrans
