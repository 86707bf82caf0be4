// vxhost: the smallest real host of vxmediatrans. It drives the library through the public headers
// alone, and borrows from the project only what a real host has from elsewhere:
// - the proxy list and the stream infos that it passes in (proxy_login.cpp). A real host gets those
//   bytes from its signal service; here the stand-in for that service (standin/proxy) packs them
//   with the project's own protocol code, so that they are what the stand-in proxy expects;
// - the media engine and the AAC framing of the stand-in host (standin/), in place of a player's;
// - the uri of the packet in which the module reports a failed pull to the CDN (pull.cpp), which a
//   real host forwards unread, to tell an answer that is not HTTP.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "commands.h"

namespace {

// A command that throws ends with this code, and a command line that does not parse with the next
// one, so a script can tell a broadcast that failed from a call that was written wrongly.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
/// The names of a publish or a watch go whole in one UDP datagram of the proxy link, at most 65507
/// bytes over IPv4: in the module's login, which names each stream once for its pictures and once
/// for its sound, beside 92 bytes of other fields and 76 more for each stream. The module refuses
/// more at once too.
constexpr std::size_t kMaxDatagramBytes = 65535 - 20 - 8;
constexpr std::size_t kLoginFieldBytes = 92;
constexpr std::size_t kLoginFieldBytesPerStream = 76;
constexpr std::size_t kLoginNamesPerStream = 2;

/// What the names of so many streams may have together.
constexpr std::size_t mostNameBytes(std::size_t streams) {
    // For one stream this is 65507 - 92 - 76 = 65339 bytes, halved to 32669 with the odd byte cut
    // off; for two it is 65263, halved to 32631. The names share the sum freely: one may be long
    // where the others are short.
    return (kMaxDatagramBytes - kLoginFieldBytes - kLoginFieldBytesPerStream * streams) /
           kLoginNamesPerStream;
}
// printUsage() has both figures written out by hand, so a change of the constants above stops the
// build here until that text is brought in line. Each further stream costs 76 bytes of fields, and
// so 38 bytes of names.
static_assert(mostNameBytes(1) == 32669 && mostNameBytes(1) - mostNameBytes(2) == 38,
              "the numbers of --help");

// A row of the table that parse() searches, printUsage() prints and run() calls through.
// checkNameLengths() knows the watch by the text of its name, so a new name for it has to go in
// there too.
struct Command {
    const char* name;
    // How many words beside the options the command takes, no fewer and no more. It has to fit the
    // start of `arguments`, from which missingArguments() reads that many words.
    std::size_t argumentCount;
    // The required words come first, each without a space inside and with a single space after it,
    // because missingArguments() cuts the text at spaces. The options behind them are there for
    // the help text alone.
    const char* arguments;
    // printUsage() indents only the first line and ends the last one, so each line in between
    // brings its own six spaces and the text stops without a line end.
    const char* summary;
    // Returns when the command is done and throws a std::exception when it fails: run() makes the
    // exit code from that alone.
    void (*run)(const vxhost::Options&);
};

// The help lists the commands in this order. parse() takes the first row whose name fits, so the
// names must differ.
constexpr Command kCommands[] = {
    {"publish", 1, "FILE --proxy ADDRESS:PORT [--udp-port PORT] [--name NAME] [--buffer MS]",
     "Publishes a file to a media proxy in real time: its H.264 video and raw AAC sound, or\n"
     "      either alone. A packet of sound that is not acknowledged 40 ms after it left goes\n"
     "      once more, unless the server turns these second copies off\n"
     "      (vxproxy --audio-config 4129=0): at a round trip of 50 ms that is some 500 packets in\n"
     "      20 s, with no loss at all. The frames go out as their stamps say; where the stamps of\n"
     "      a track leap ahead by more than 2 s, past the other track too, or step back, the\n"
     "      track goes on from the frame before, without a pause, and a line says so. A stop\n"
     "      makes the viewers drop what they still hold, so after the last frame, also of a file\n"
     "      that breaks off, the presenter waits out a viewer's --buffer (1000 by default: give\n"
     "      it the viewers' own) and half a second of resends before it stops. After a fault a\n"
     "      viewer keeps a longer delay for a while: pictures that it lost raise it by up to 4 s\n"
     "      at once, and it comes down by 300 ms every 6 s while it holds over 3 s more than it\n"
     "      needs, so the stop may cut the last seconds of a broadcast. A presenter whose proxy\n"
     "      was lost for a time waits 4 s longer before its stop, and says so; for a fault that\n"
     "      it cannot see, as a proxy that froze or a viewer's own, give it a --buffer 4000 above\n"
     "      the viewers' to keep the end. When another presenter publishes under the name while\n"
     "      this one still sends, the proxy gives the viewers to the newcomer and refuses this\n"
     "      presenter's stream: the publish stops at once and fails with \"another presenter\n"
     "      took the stream NAME at S s of the clip; the rest was not sent\". Only a presenter\n"
     "      with pictures is told, as the refusal is of a video stream: one of sound alone\n"
     "      sends on to its end, and what it sends after the newcomer came reaches nobody.\n"
     "      A path narrower than the stream makes the module send what the path carries: it\n"
     "      drops whole pictures, up to the next key frame, and keeps the sound. Every 10 s of\n"
     "      the clip a line says how many pictures and frames of sound the proxy acknowledged,\n"
     "      and how many of those given until 3 s before it did not; after the stop, a line\n"
     "      \"N of M pictures and S of T frames of sound did not get through: dropped to fit a\n"
     "      narrow path, or lost on the way\" says it for the whole clip, and where less than\n"
     "      half of the pictures or of the sound got through the publish fails with \"most of\n"
     "      the stream did not get through: only ... reached the proxy\". A part \"with no\n"
     "      proxy\" counts what of it reached nobody, not what its resends brought through\n"
     "      once a proxy was back.",
     vxhost::publish},
    {"watch", 1,
     "OUT.flv --proxy ADDRESS:PORT [--udp-port PORT] [--name NAME[,NAME...]] [--buffer MS]\n"
     "      [--seconds S] [--pull]",
     "Watches streams on a media proxy, and writes what it would play. Each of several streams\n"
     "      goes to a file of its own, OUT with -NAME before the extension. It waits until\n"
     "      each stream has a presenter, and watches what that publishes: pictures, sound or\n"
     "      both, from the presenter's first key frame, whenever the others come. Without\n"
     "      --seconds a watch ends when the proxy tells that the presenter of every name\n"
     "      stopped, together or one after another, which it also does once a presenter's link\n"
     "      has been gone or silent for 15 s; one of sound alone, when none has come for 10 s\n"
     "      (15 s with --pull). A line says how it ended: a stop that comes long after the\n"
     "      last frame is told as a presenter lost, though the watch exits 0 for it as for a\n"
     "      stop. A name that nobody presented keeps the watch waiting, and its end then fails\n"
     "      with a last line that names it. A watch whose proxy is lost and is not back within\n"
     "      30 s ends then, fails and names the proxy; it keeps what played. With --seconds it\n"
     "      lasts S seconds, and a presenter who comes back under a name goes on in that\n"
     "      name's file, after what came before, on the same clock; the file keeps the first\n"
     "      session's decoder configuration, so later ones must code alike. With --pull the\n"
     "      sound is pulled coded, at low latency. --buffer (1000 by default) is the least\n"
     "      delay that the jitter buffers keep: they keep more when the stream needs it, the\n"
     "      slowest recent transit, one resend round and 100 ms ahead for the decoder, and the\n"
     "      pictures wait for the sound. On loopback with a round trip of 50 ms that is about\n"
     "      250 ms, so a smaller buffer changes nothing once the first seconds have passed.\n"
     "      With --pull the viewer runs at low latency, where --buffer does not apply: the\n"
     "      jitter buffers keep the low-latency gate of the servers' configuration, 50 ms\n"
     "      unless it names another, and what the stream needs, some 60 ms of picture delay on\n"
     "      loopback. A viewer asks for no packet before the first that reaches it, unless\n"
     "      the server names where the stream begins, as vxproxy does for the pictures of a\n"
     "      viewer that waited, or sends the first packet again, as vxproxy does for a sound:\n"
     "      elsewhere, when a stream's first packets are lost on the way, play begins at its\n"
     "      next key frame. Every 10 s, and last, a line says what share of each stream\n"
     "      the path carried: \"the path carried the whole stream: all N pictures and K frames of\n"
     "      sound played\", or \"the path carried P % of the pictures and S % of the sound: N of\n"
     "      M pictures and K of L frames of sound did not play\", and, where the play is more\n"
     "      than a second behind the stream, by how much. A picture did not play when the\n"
     "      module never had all its packets in time or dropped it to keep up, as it counts from\n"
     "      the stream's first key frame, every 2 s; a frame of sound, when the module numbered\n"
     "      it and never handed it over. Where the stream's stamps, of the sound or of the\n"
     "      pictures, show that it ran longer than the frames of a kind that came fill, the\n"
     "      pictures or the frames of sound of that time count as not played too, at the\n"
     "      pictures' own interval, from each kind's first frame; a pause of the presenter, or\n"
     "      its stop and return, or a pause of one kind whose ids step on by one over it, is\n"
     "      none of the stream. What never reached the viewer after the last frame that came is\n"
     "      nothing it can count once its presenter has stopped: when that stopped while frames\n"
     "      were still coming and the play was 2 s or more behind the stream, the last line says\n"
     "      so. While the presenter is on, and when the watch ends before its stop (at --seconds\n"
     "      or Ctrl-C), a second or more since the last frame that came is the stream's time that\n"
     "      did not play, at the pictures' interval and the sound's frame, and the line says how\n"
     "      far behind the stream the play is; a watch that ends by the loss of its proxy counts\n"
     "      none of it. A watch that played less than a tenth of the pictures or of the sound\n"
     "      fails with \"too little of the stream played: only ...\", as one whose path carried\n"
     "      its first second and then nothing; one of a thinner stream, as a narrow path or a\n"
     "      long silence leaves it, exits 0.",
     vxhost::watch},
    {"pull", 2, "URL OUT.flv [--buffer MS] [--seconds S]",
     "Pulls live FLV over HTTP or HTTPS, and writes what it would play. The URL names an IPv4\n"
     "      address or a host name, not an IPv6 address. --buffer is the least delay that the\n"
     "      jitter buffers keep, as for watch. The pull fails when nothing more has played for\n"
     "      15 s beyond --buffer though the server still sends. It does not connect again: a\n"
     "      stream that breaks off fails once it has played out what came whole, and keeps its\n"
     "      file. A stream breaks off when its connection ends inside a tag, or before the\n"
     "      server's answer does: before its last chunk, short of its Content-Length, or over\n"
     "      HTTPS without TLS's close_notify. Over plain HTTP, an answer of neither chunks nor a\n"
     "      length ends with the connection: whole when the server closes it in order, which a\n"
     "      server that died also does, and broken off when the connection is reset. A last\n"
     "      line says why a pull failed: as \"the server's certificate was\n"
     "      not accepted: certificate has expired\" (or another reason of the TLS library's),\n"
     "      some 5 s in, for an HTTPS server whose certificate is refused; \"the name NAME did\n"
     "      not resolve\", as the module looks a name up again every second and waits, at\n"
     "      --seconds or Ctrl-C; \"the stream ended before anything played\" for an FLV stream\n"
     "      that ended whole without a frame, and \"the server's answer is not FLV\" where what\n"
     "      came did not end between tags. Sound that is not AAC is left out: the pictures play,\n"
     "      and after the sum a last line says \"the stream's sound is MP3, not AAC: it was left\n"
     "      out\", with an exit code of 0.\n"
     "      A stream that comes faster than it plays, as a file that a web server sends at once,\n"
     "      is held and played at the pace of its stamps, every frame of it; the pull ends when\n"
     "      the answer's body is whole, also where the server keeps the connection for another\n"
     "      request. \"the server fell silent\" comes only after 10 s in which nothing came and\n"
     "      all that came was played. The progress line and the sum (\"played N pictures and M\n"
     "      frames of sound, X s behind live at the end\") say how far the play has fallen\n"
     "      behind the stream's pace: the time from a frame's stamp to its play, less the least\n"
     "      that any frame took. On a path slower than the stream that grows; the pull cannot\n"
     "      leave out what has not come over the path, so it does not catch up.",
     vxhost::pull},
    {"push", 2, "FILE rtmp://HOST:PORT/APP/KEY",
     "Pushes a file to an RTMP server in real time. The progress lines and the sum at the\n"
     "      end count what the module has written to its connection to the server, of which\n"
     "      the server may not have read all.\n"
     "      The push fails, and says how much the server took, when the file did not all go\n"
     "      out: when nothing more has gone for 5 s, as from a server that stopped reading with\n"
     "      its connection open. It fails with \"the server refused the stream\" when the server\n"
     "      refuses the application or the key, or closes the connection as the stream begins,\n"
     "      3 times in a row before any frame went out, as nginx does where publishing is\n"
     "      denied (some 2 s in); with \"the server did not answer\" when it takes the\n"
     "      connection and then says nothing for 15 s. After Ctrl-C it waits up to 3 s for the\n"
     "      module's figures of what went out before it sums up; where they have not come, the\n"
     "      sum says \"sent at least\". A KEY of more than 974 bytes is refused: the RTMP\n"
     "      client's publish command has no room for it.\n"
     "      On a path narrower than the file the module keeps up by leaving pictures out, never\n"
     "      sound: once all the sound has gone, the push ends with \"the path carried N of M\n"
     "      pictures; the push left out the rest to keep up\" and an exit code of 0. It says\n"
     "      that the server did not get the whole file only where sound stayed behind.",
     vxhost::push},
};

// A count and not a flag, so that a command can tell a second Ctrl-C from the first and cut short
// a wait that the first one left running.
std::atomic<unsigned> g_interruptions = 0;
// The signal handler counts on it; only a lock-free atomic may be changed there.
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The caller picks the stream: stdout when --help asked for the text, stderr when it follows a
// mistake.
void printUsage(std::FILE* out) {
    std::fputs("Usage: vxhost [--verbose] COMMAND ARGUMENT...\n\n", out);
    for (const Command& command : kCommands) {
        // The texts go in as arguments and not as the format, so the percent signs in the summary
        // of the watch are printed as they stand.
        std::fprintf(out, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
    }
    // This part is kept by hand, apart from parse() and setOption(): an option added there has to
    // be named here or in its command's row as well. The example for --clock-start is 60000 short
    // of 2^32, so Host::tickCount(), which keeps the low 32 bits, comes back to 0 after 60 s.
    std::fputs(
        "\n  --verbose         Print the module's log.\n"
        "  --clock-start MS  Start the host's clock at MS, e.g. 4294907296 to let its 32 bits\n"
        "                    wrap a minute in.\n"
        "  --help            Print this text.\n\n"
        "An option that takes a value is given once: a second --proxy, or a second of any\n"
        "other, is an error: vxhost gives the module one proxy. The names (--name) go whole,\n"
        "twice each, in one UDP datagram, so a name of more than 32669 bytes is refused, and\n"
        "so are the names of a watch of several that have more together than that, less 38\n"
        "for each name but the first.\n\n"
        "Ctrl-C, SIGTERM or SIGHUP ends a command as its own end does: its files are completed,\n"
        "and the lines that sum it up are printed. A presenter stops sending, and still waits\n"
        "out the viewers' buffer before its stop, so that they play what it sent; a Ctrl-C\n"
        "during that wait, or a second one, stops it at once. A closed output only loses its\n"
        "lines; a watch or pull whose file can no longer be written, as a pipe whose reader\n"
        "has gone, ends at once and fails.\n",
        out);
}

// Says yes only when the whole text is one number that the type of the field can hold.
// from_chars() skips no spaces, so an empty text, " 5", "12x" and a number too large are all
// refused. "12x" has put 12 in the field by then, so a caller must not go on with the field after
// a no.
template <typename Number>
bool readNumber(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    return error == std::errc() && end == text.end();
}

// emplace() fills the option before its text is read, so it holds a value even when the answer is
// no; setOption() throws in that case. An option that was not given stays empty, which tells it
// from one given as 0: Host moves its clock for a --clock-start of 0 too.
bool readNumber(std::string_view text, std::optional<std::uint64_t>& number) {
    // emplace() returns a plain integer, so this calls the template above and not itself.
    return readNumber(text, number.emplace());
}

/// What is wrong with the command line.
struct UsageError {
    // main() prints it after "vxhost: " and adds the line end and the usage itself, so the text
    // has neither.
    std::string m_text;
};

// The quotes let an empty value be seen in a message: it shows as ''.
std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

/// Sets an option that takes a value; throws when the name is unknown or the value does not fit.
void setOption(vxhost::Options& options, std::string_view name, std::string_view value) {
    // These two take any text as it is. The length of the names is checked at the end of parse(),
    // since how they are split depends on the command, which may stand behind the option.
    if (name == "--proxy" || name == "--name") {
        (name == "--proxy" ? options.m_proxy : options.m_streamName) = value;
        return;
    }
    // Answers whether the option has this name, and if so has already stored its value: a value
    // that does not fit throws and so never looks like an unknown name. The type of the field
    // picks the readNumber() that is used, the plain one or the one for an optional.
    const auto number = [&](std::string_view numberName, auto& field) {
        if (name != numberName) {
            return false;
        }
        if (!readNumber(value, field)) {
            throw UsageError{std::string(name) + " takes a number, not " + quoted(value)};
        }
        return true;
    };
    // The chain stops at the first name that fits, so it is false only when none did. A new option
    // with a number needs one more link here.
    const bool isKnown =
        number("--udp-port", options.m_udpPort) || number("--buffer", options.m_bufferMs) ||
        number("--seconds", options.m_seconds) || number("--clock-start", options.m_clockStartMs);
    if (!isKnown) {
        throw UsageError{"unknown option " + std::string(name)};
    }
}

/// The words of a command's arguments that `given` arguments leave out.
std::string missingArguments(const Command& command, std::size_t given) {
    std::string_view words = command.arguments;
    std::string missing;
    for (std::size_t index = 0; index < command.argumentCount; ++index) {
        // Where no space follows the word, find() gives npos, and the minimum turns that into the
        // end of the text.
        const std::size_t end = std::min(words.find(' '), words.size());
        if (index >= given) {
            missing += (missing.empty() ? "" : " ") + std::string(words.substr(0, end));
        }
        // Steps over the space too, but not past the end of the text, where remove_prefix() would
        // be undefined.
        words.remove_prefix(std::min(end + 1, words.size()));
    }
    return missing;
}

/// Refuses names that the wire cannot carry: the module would refuse them, and the proxy would
/// seem not to answer. A watch takes several names, separated by commas.
void checkNameLengths(const Command& command, std::string_view names) {
    // Only a watch splits the text at commas; in the name that a publish uses, a comma is a byte
    // like the others.
    const bool isList = std::string_view(command.name) == "watch";
    const std::size_t streams = isList ? std::ranges::count(names, ',') + 1 : 1;
    // The commas are not part of the names and do not count: "a,b,c" has two of them, so it is
    // three streams with 5 - 2 = 3 bytes of names.
    const std::size_t bytes = names.size() - (streams - 1);
    // Two names of 20000 and 12631 bytes just pass, as mostNameBytes(2) is 32631; with one byte
    // more they are refused, though each alone would fit.
    if (bytes <= mostNameBytes(streams)) {
        return;
    }
    throw UsageError{
        streams == 1 ? "--name: a name can have at most " + std::to_string(mostNameBytes(1)) +
                           " bytes, as it goes twice in one UDP datagram; this one has " +
                           std::to_string(bytes)
                     : "--name: " + std::to_string(streams) + " names can have at most " +
                           std::to_string(mostNameBytes(streams)) +
                           " bytes together, as each goes twice in one UDP datagram; these have " +
                           std::to_string(bytes)};
}

/// The command that the words ask for; throws `UsageError` when they do not make one.
const Command& parse(std::span<char*> words, vxhost::Options& options) {
    // Both this view and those in `given` point into the words of main()'s argv, which last as
    // long as the program, so nothing is copied. Options may stand before, between or behind the
    // other words, so the words are counted only after the loop.
    std::string_view name;
    std::set<std::string_view> given;
    for (auto word = words.begin(); word != words.end(); ++word) {
        const std::string_view text = *word;
        // The two switches without a value have to be tested before the general "--" case, which
        // would take the next word as their value. Giving one twice does no harm, as it sets the
        // same flag again.
        if (text == "--verbose") {
            options.m_verbose = true;
        } else if (text == "--pull") {
            options.m_pullPlay = true;
        } else if (text.starts_with("--")) {
            // The next word is the value whatever it looks like: "--buffer --pull" is refused
            // because --pull is no number, and does not turn on the pull. Moving `word` on here
            // keeps the loop from reading the value again as a word of its own.
            if (++word == words.end()) {
                throw UsageError{std::string(text) + " needs a value"};
            }
            // The last of two would win in silence.
            if (!given.insert(text).second) {
                throw UsageError{std::string(text) + " is given twice; give it once"};
            }
            setOption(options, text, *word);
        } else if (name.empty()) {
            // The first word that does not begin with two dashes names the command, and the later
            // ones are its arguments. One dash is not enough for an option, so "-v" in this place
            // is looked up as a command.
            name = text;
        } else {
            options.m_arguments.emplace_back(text);
        }
    }
    if (name.empty()) {
        throw UsageError{"no command given"};
    }
    // The name is a const char* in the table and a view here, so the two are compared by their
    // text and not by their addresses.
    const auto* command = std::ranges::find(kCommands, name, &Command::name);
    if (command == std::end(kCommands)) {
        throw UsageError{"unknown command " + quoted(name)};
    }
    // Checked for both too few and too many, so a command can read its arguments by index without
    // looking at their count.
    const std::size_t argumentCount = options.m_arguments.size();
    if (argumentCount < command->argumentCount) {
        throw UsageError{std::string(command->name) + " needs " +
                         missingArguments(*command, argumentCount)};
    }
    if (argumentCount > command->argumentCount) {
        // Names the first word that is too many: for "publish a.mp4 b.mp4" that is index 1, b.mp4.
        // This often shows an option that lost its dashes.
        throw UsageError{"too many arguments for " + std::string(command->name) + ": " +
                         quoted(options.m_arguments[command->argumentCount])};
    }
    // Stands last because it needs the command as well as the names. The reference that is
    // returned is to the table, so it outlives this call.
    checkNameLengths(*command, options.m_streamName);
    return *command;
}

/// Ctrl-C, the SIGTERM of a service manager or a container, and the SIGHUP of a terminal that
/// closes, end a command in the same way: it stops what it is doing, completes its files and sums
/// up. An output that has been closed, as after `| head -1`, only loses the lines printed to it.
void endOnSignals() {
    // The empty braces leave sa_flags at zero, without SA_RESTART, so a system call that blocks
    // when a signal comes may return early with EINTR.
    struct sigaction action {};
    // Counting is all that the handler does, as little else is allowed inside one. The command
    // itself has to ask isInterrupted() or wait with sleepUntil() to notice; one that does neither
    // runs on.
    action.sa_handler = [](int) { ++g_interruptions; };
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // With the signal ignored, a write to a closed pipe or socket returns EPIPE; by default the
    // signal would kill the process before its files were completed. This holds for the whole
    // process, the module's threads included.
    std::signal(SIGPIPE, SIG_IGN);
}

int run(const Command& command, const vxhost::Options& options) {
    // Comes before the command starts, so that a Ctrl-C in its first moments is counted too and
    // does not kill it.
    endOnSignals();
    try {
        command.run(options);
        // A command that a signal ended gets here as well when it returns in order, so an exit
        // code of 0 does not say that it ran to its own end.
        return 0;
    } catch (const std::exception& error) {
        // What went to a pipe or a file before the failure comes before it there too.
        std::fflush(stdout);
        std::fprintf(stderr, "vxhost: %s\n", error.what());
        return kExitFailure;
    }
}

}  // namespace

// True from the first signal on: nothing sets the count back.
bool vxhost::isInterrupted() {
    return g_interruptions != 0;
}

// A caller that wants only a new signal to end its wait passes this plus one to sleepUntil(). That
// is how a wait can still run its course after a first Ctrl-C and end at the next.
unsigned vxhost::interruptions() {
    return g_interruptions;
}

// Gives true when the time came and false when the signals counted since the program began reached
// `endingInterruptions`. With 1 the first signal ends the wait; with a number that has been
// reached already it returns false at once, without a sleep.
bool vxhost::sleepUntil(std::chrono::steady_clock::time_point until, unsigned endingInterruptions) {
    // A signal does not cut a sleep short, so it goes in steps that keep the command quick to end.
    constexpr auto kStep = std::chrono::milliseconds(50);
    // The signals are looked at before the clock in each round, so when both have come the answer
    // is false.
    while (interruptions() < endingInterruptions) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        // With 120 ms left it sleeps 50, 50 and 20 ms, so it wakes at the time asked for and sees
        // a signal some 50 ms late at most. The type is spelled out because the step and the time
        // left are durations of different types, which std::min would not take together.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kStep));
    }
    return false;
}

int main(int argc, char** argv) {
    // Leaves out the program's own name. With nothing behind it the span is empty, and parse()
    // answers "no command given".
    const std::span<char*> words(argv + 1, argv + argc);
    // Looked for ahead of parse(), so the help comes even when the rest of the line is wrong or
    // incomplete, and also when --help stands where an option's value would.
    for (const std::string_view word : words) {
        if (word == "--help") {
            printUsage(stdout);
            return 0;
        }
    }
    vxhost::Options options;
    try {
        // parse() fills the options as it reads, and throws before any command has begun, so a
        // mistake in the line leaves no output file and no connection behind.
        const Command& command = parse(words, options);
        return run(command, options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "vxhost: %s\n\n", error.m_text.c_str());
        // The message comes first and the long help after it, both on stderr, so what a script
        // reads from stdout holds neither.
        printUsage(stderr);
        return kExitUsage;
    }
}
