/*
 * Puts the module under load from several threads while its peers come and go, and reports what it
 * leaks. run() starts the local servers, then the module, then one media thread and the request
 * threads, while the calling thread goes through drive(), which re-initialises the module,
 * restarts servers and sets streams up anew. Events hooked on the host send further requests from
 * inside callbacks. m_gate keeps requests that hand memory over apart from uninit, and m_stopping
 * ends the loops, whether time is up or fault() has noted a failure. The seed fixes what each loop
 * draws, not how the threads interleave.
 */
#include "stress/stress_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests.h>

#include "standin/proxy/proxy_list.h"
#include "support/build_paths.h"
#include "support/media_clip.h"

namespace VXMediaTrans::stress {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Paces mediaLoop and also gives the frame rate announced for publishing, 1000 / 40 = 25. The RTMP
// parameters in setUpRoads repeat that 25 as a literal, so change them together.
constexpr u32 kFrameMs = 40;
constexpr u32 kClipSeconds = 30;
/// A request thread sends so many requests, then waits until the module has handled them, as a host
/// does that does not outrun it.
constexpr u32 kRequestsPerRoundTrip = 40;
// The thread's index and the number of the trip follow the trailing space: the fifth trip of
// thread 2 sends "stress round trip 2 5".
constexpr char kRoundTripText[] = "stress round trip ";
/// Invalid requests make up this share of the random ones.
constexpr u32 kInvalidPercent = 30;
/// The share of events whose callback sends a request, and that of log lines.
constexpr u32 kEventSendsPerMille = 100;
// Out of a thousand as well, but far lower, since a request may itself cause log lines.
constexpr u32 kLogSendsPerMille = 2;

// Counts the entries of /proc/self/fd. The descriptor that the iterator opens for the listing is
// counted too, but it is there in both of run()'s counts and so cancels out.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// Compares the text of the names, not the pointers. A name that the table lacks aborts the
// program, so renaming a media request there means changing mediaLoop too.
const RequestKind& kindNamed(std::string_view name) {
    for (const RequestKind& kind : requestKinds()) {
        if (kind.m_name == name) {
            return kind;
        }
    }
    std::abort();
}

/// Set while this thread sends from inside a callback, so that the request's own callbacks do not
/// send again.
thread_local bool t_sendingFromCallback = false;

}  // namespace

StressRun::StressRun(const StressOptions& options) : m_options(options) {}

StressRun::~StressRun() = default;

void StressRun::hookCallbacks(standin::Host& host) {
    // Log lines go by the shared draw counter alone: draws whose last three digits are 000 or 001
    // send, such as 3000 and 3001. Other events advance the same counter.
    host.on<LogEvent>([this](const LogEvent&) {
        if (m_callbackDraws.fetch_add(1) % 1000 < kLogSendsPerMille) {
            onCallback();
        }
    });
    // Each event seeds a generator of its own from its draw number, so callbacks on different
    // threads share nothing but the atomic counter. About 100 in 1000 events go on to send.
    const auto sometimes = [this](const auto&) {
        if (Random(m_options.m_seed ^ m_callbackDraws.fetch_add(1)).below(1000) <
            kEventSendsPerMille) {
            onCallback();
        }
    };
    host.on<TextEvent>([this](const TextEvent& event) { onText(event.m_text); });
    // The inner lambda captures a reference to the counter itself, so it stays valid after this
    // one returns, but only while the StressRun lives.
    const auto counting = [](std::atomic<u64>& count) {
        return [&count](const auto&) { ++count; };
    };
    host.on<AudioLinkStateEvent>(counting(m_counts.linkStates));
    host.on<UplinkStateEvent>(counting(m_counts.uplinkStates));
    host.on<AudioSpeakerEvent>(counting(m_counts.speakers));
    host.on<RtmpPushResultEvent>(counting(m_counts.pushResults));
    host.on<FlvStatusEvent>(counting(m_counts.flvStatuses));
    // Several types are hooked a second time here: one handler counts the event, the other may
    // answer it with a request.
    host.on<TickEvent>(sometimes);
    host.on<AudioLinkStateEvent>(sometimes);
    host.on<UplinkStateEvent>(sometimes);
    host.on<FlvStatusEvent>(sometimes);
    host.on<RtmpPushResultEvent>(sometimes);
    host.on<RtmpReconnectEvent>(sometimes);
    host.on<AudioSpeakerEvent>(sometimes);
    host.on<VpInfoEvent>(sometimes);
    host.on<StatEvent>(sometimes);
    host.on<StreamLoginEvent>(sometimes);
    host.on<VideoRenderFrameEvent>(sometimes);
    host.on<PublishStatusEvent>(sometimes);
    host.on<DynamicBitrateEvent>(sometimes);
}

// Sends one random request from the thread that delivers an event. Events can arrive while the
// module is still being built, before run() has stored m_module and m_transMod, and m_ready turns
// those away.
void StressRun::onCallback() {
    if (t_sendingFromCallback || m_stopping || !m_ready) {
        return;
    }
    t_sendingFromCallback = true;
    // Multiplying keeps the runs of different seeds apart. With a plain sum, seed 1 at draw 5 and
    // seed 2 at draw 4 would both start from 6 and send the same thing.
    Random random(m_options.m_seed * 0x100000001B3ULL + m_callbackDraws.fetch_add(1));
    // A callback may send posted requests and the audio pulls, and nothing that hands memory over:
    // uninit may be under way, and then the module would drop it unfreed.
    std::vector<const RequestKind*> allowed;
    // The callback does not take m_gate to make memory requests possible: cycleModule holds it
    // exclusively across uninit, and a callback waiting for it would hang the run if uninit waited
    // for that callback.
    for (const RequestKind& kind : requestKinds()) {
        if ((kind.m_route == Route::kPosted && !kind.m_handsMemory) ||
            kind.m_route == Route::kPull) {
            allowed.push_back(&kind);
        }
    }
    RequestSender sender(*m_transMod, m_module->host(), random);
    sender.m_proxy = proxyAddress();
    const bool valid = !random.percent(kInvalidPercent);
    random.pick(allowed)->m_send(sender, valid);
    ++m_counts.requests;
    ++m_counts.callbackRequests;
    t_sendingFromCallback = false;
}

// Returns a copy made under the lock, so the caller can go on using it while the driver replaces
// the proxy. The address may then be out of date, which is why senders fetch it again for each
// request or round of frames.
std::optional<ProxyAddrInfo> StressRun::proxyAddress() {
    const std::scoped_lock lock(m_proxyLock);
    if (!m_proxy) {
        return std::nullopt;
    }
    return m_proxy->address();
}

// Senders share the gate among themselves, while cycleModule takes it alone, so no block is handed
// over between the start of uninit and the end of init. Requests without host memory skip the gate
// and may reach the module in the midst of either.
void StressRun::sendKind(const RequestKind& kind, RequestSender& sender, bool valid) {
    if (kind.m_handsMemory) {
        const std::shared_lock gate(m_gate);
        if (!m_moduleRuns) {
            return;
        }
        kind.m_send(sender, valid);
    } else {
        kind.m_send(sender, valid);
    }
    // A request turned away at the gate has returned above and is not counted.
    ++m_counts.requests;
    if (!valid) {
        ++m_counts.invalidRequests;
    }
}

// Takes a round-trip text apart and records the answer. For "stress round trip 2 5" the rest is "2
// 5", so m_answers[2] becomes at least 5.
void StressRun::onText(const std::string& text) {
    if (!text.starts_with(kRoundTripText)) {
        return;
    }
    const std::string numbers = text.substr(std::strlen(kRoundTripText));
    const std::size_t space = numbers.find(' ');
    const std::size_t index = std::stoul(numbers.substr(0, space));
    const u64 number = std::stoull(numbers.substr(space + 1));
    {
        const std::scoped_lock lock(m_answersLock);
        // The maximum keeps a late answer from lowering the number that a thread already waits on.
        m_answers.at(index) = std::max(m_answers.at(index), number);
    }
    // The request threads share one condition variable and each looks at its own index, so waking
    // a single one could wake the wrong thread.
    m_answered.notify_all();
}

// Sends a numbered text that the module loops back, then waits for onText to record that number.
// The counter is per thread and starts at 1, above the 0 that run() fills m_answers with, so the
// first trip really waits.
void StressRun::awaitModule(u32 index, Watchdog::Slot& slot) {
    static thread_local u64 t_sent = 0;
    // Read before the text is sent, so that a later uninit, which may drop the text, changes the
    // generation and ends the wait. Read afterwards, a cycle in between would go unnoticed.
    const u64 generation = m_generation;
    LoopbackTextRequest request;
    request.m_text = kRoundTripText + std::to_string(index) + " " + std::to_string(++t_sent);
    m_transMod->call(&request);
    slot.beat("waiting for the module");
    std::unique_lock lock(m_answersLock);
    // A hang shows as a slot that stops beating, which the watchdog reports.
    while (m_answers.at(index) < t_sent && !m_stopping && m_generation == generation) {
        // Only onText notifies. The timeout lets the loop look again at m_stopping and
        // m_generation, which change without a notification.
        m_answered.wait_for(lock, 100ms);
    }
}

void StressRun::requestLoop(u32 index, Watchdog::Slot& slot) {
    // With seed 7 the request threads start from 7000, 7001 and so on, and mediaLoop from 7999, so
    // the sequences differ as long as there are fewer than 1000 request threads.
    Random random(m_options.m_seed * 1000 + index);
    const std::span<const RequestKind> kinds = requestKinds();
    for (u64 sent = 1; !m_stopping; ++sent) {
        // Counting starts at 1, so the first trip comes after 39 requests and later ones after 40
        // more.
        if (sent % kRequestsPerRoundTrip == 0) {
            awaitModule(index, slot);
        }
        // Drawn from the whole table, direct requests included, since this thread is never inside
        // a callback.
        const RequestKind& kind = kinds[random.below(kinds.size())];
        slot.beat(kind.m_name);
        RequestSender sender(*m_transMod, m_module->host(), random);
        sender.m_proxy = proxyAddress();
        sendKind(kind, sender, !random.percent(kInvalidPercent));
        slot.beat("pausing");
        // Paced, so that the queues see bursts and lulls rather than a flood that only grows.
        if (random.percent(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random.below(20)));
        }
    }
    slot.beat("done");
}

// Keeps valid frames flowing whatever the driver does. A turn makes five sends, two of them audio
// uploads, which comes to 125 a second at 25 turns.
void StressRun::mediaLoop(Watchdog::Slot& slot) {
    Random random(m_options.m_seed * 1000 + 999);
    const RequestKind& video = kindNamed("VideoUploadData");
    const RequestKind& audio = kindNamed("AudioUploadData");
    const RequestKind& rtmpVideo = kindNamed("RtmpVideoData");
    const RequestKind& rtmpAudio = kindNamed("RtmpAudioData");
    auto due = Steady::now();
    while (!m_stopping) {
        slot.beat("sending frames");
        RequestSender sender(*m_transMod, m_module->host(), random);
        for (const RequestKind* kind : {&video, &audio, &audio, &rtmpVideo, &rtmpAudio}) {
            sendKind(*kind, sender, true);
            ++m_counts.frames;
        }
        slot.beat("pacing");
        // The due time moves on by fixed steps, so time spent sending does not slow the pace.
        // After a stall, such as a wait of 400 ms at the gate, about ten turns follow without
        // sleeping until the loop has caught up.
        std::this_thread::sleep_until(due += std::chrono::milliseconds(kFrameMs));
    }
    slot.beat("done");
}

// Prints at once, so the message and its seed are out even if the shutdown then hangs. Setting
// m_stopping ends the loops, but run() still tears down in order and then returns 1.
void StressRun::fault(const std::string& what) {
    std::fprintf(stderr, "vxstress: FAULT with --seed %llu: %s\n",
                 static_cast<unsigned long long>(m_options.m_seed), what.c_str());
    const std::scoped_lock lock(m_faultsLock);
    m_faults.push_back(what);
    m_stopping = true;
}

// Meaningful only after uninit and while no thread can hand memory over, or blocks in use would
// count as left behind. The argument ends the message, as in "2 decoders not released after
// uninit".
void StressRun::checkNothingLeft(const char* when) {
    standin::Host& host = m_module->host();
    if (const std::size_t blocks = host.memory().liveBlocks(); blocks != 0) {
        fault(std::to_string(blocks) + " blocks of host memory (" +
              std::to_string(host.memory().liveBytes()) + " bytes) left " + when);
    }
    if (const std::size_t decoders = host.liveDecoders(); decoders != 0) {
        fault(std::to_string(decoders) + " decoders not released " + when);
    }
}

// Holds the gate from before uninit until init is done, so the leak check sees no new blocks. The
// streams are set up after the gate is released, and frames already flow meanwhile.
void StressRun::cycleModule(Watchdog::Slot& slot) {
    {
        const std::unique_lock gate(m_gate);
        slot.beat("uninit");
        // Raised before uninit, so that threads waiting for a text that uninit may drop give up.
        ++m_generation;
        m_transMod->uninit();
        m_moduleRuns = false;
        checkNothingLeft("after uninit");
        slot.beat("init");
        m_module->init();
        m_moduleRuns = true;
    }
    ++m_counts.cycles;
    setUpRoads(slot);
}

// Joins, names one stream, publishes or watches it, and starts an RTMP push and an FLV pull. It
// also runs without a leave or uninit before it, so the module meets set-ups on top of existing
// ones. The set-up count goes into the seed, so each call draws its role afresh.
void StressRun::setUpRoads(Watchdog::Slot& slot) {
    Random random(m_options.m_seed * 7919 + m_counts.setUps++);
    slot.beat("joining");
    m_module->join({.m_uid = KnownIds::kUid, .m_appId = KnownIds::kAppId});

    slot.beat("naming streams");
    // Kept in a member because restartProxy must announce the new proxy for the same stream.
    m_isPresenter = random.percent(60);
    const standin::LiveStream stream{
        .appId = KnownIds::kAppId,
        .name = m_isPresenter ? KnownIds::kPublishedName : KnownIds::kWatchedName};
    const u64 streamId = m_isPresenter ? KnownIds::kPublishedStreamId : KnownIds::kWatchedStreamId;
    m_module->call(standin::makeStreamInfos(stream, streamId, m_isPresenter));
    if (const std::optional<ProxyAddrInfo> proxy = proxyAddress()) {
        m_module->call(standin::makeProxyList(stream, streamId, m_isPresenter, {*proxy}));
    }
    if (m_isPresenter) {
        StartPublishVideoRequest start;
        start.m_appId = KnownIds::kAppId;
        start.m_streamId = streamId;
        start.m_bitRate = 800'000;
        start.m_frameRate = 1000 / kFrameMs;
        start.m_width = 640;
        start.m_height = 360;
        m_module->call(start);
        StartAudioUploadRequest audio;
        audio.m_streamId = streamId;
        m_module->call(audio);
    } else {
        SubscribeStreamRequest subscribe;
        subscribe.m_appId = KnownIds::kAppId;
        subscribe.m_streamId = streamId;
        subscribe.m_subscribe = true;
        m_module->call(subscribe);
    }

    slot.beat("starting a push");
    StartRtmpPublishRequest push;
    push.m_streamId = KnownIds::kRtmpStreamId;
    push.m_url = KnownIds::kRtmpUrl;
    push.m_playPath = "stress-key";
    m_module->call(push);
    // One request describes the video and one the audio. Both carry both sets of values and differ
    // only in m_isAudio.
    for (const u32 isAudio : {0U, 1U}) {
        RtmpMediaParamRequest params;
        params.m_streamId = KnownIds::kRtmpStreamId;
        params.m_isAudio = isAudio;
        params.m_video = {.m_width = 640,
                          .m_height = 360,
                          .m_fps = 25,
                          .m_minBitrate = 200,
                          .m_maxBitrate = 1500,
                          .m_initBitrate = 800};
        params.m_audio = {
            .m_channels = 2, .m_sampleRate = 44100, .m_bitsPerSample = 16, .m_bitrate = 64};
        m_module->call(params);
    }

    slot.beat("starting a pull");
    OpenStreamRequest pull;
    pull.m_streamKind = StreamKind::kFlv;
    pull.m_uid = 8;
    pull.m_streamId = KnownIds::kFlvStreamId;
    pull.m_url = KnownIds::kFlvUrl;
    m_module->call(pull);
}

// Builds the new proxy before taking the lock and swaps it in under the lock, so other threads
// never find m_proxy empty. The module must then be told the new address, and the publisher
// restarted, since its command line holds the old ports.
void StressRun::restartProxy() {
    auto proxy = std::make_unique<standin::MediaProxy>();
    {
        const std::scoped_lock lock(m_proxyLock);
        m_proxy.reset();
        m_proxy = std::move(proxy);
    }
    ++m_counts.proxyRestarts;
    const standin::LiveStream stream{
        .appId = KnownIds::kAppId,
        .name = m_isPresenter ? KnownIds::kPublishedName : KnownIds::kWatchedName};
    m_module->call(standin::makeProxyList(
        stream, m_isPresenter ? KnownIds::kPublishedStreamId : KnownIds::kWatchedStreamId,
        m_isPresenter, {*proxyAddress()}));
    restartWatchedPublisher();
}

// Stops the old publisher first, so without a proxy none is left running. The proxy must offer at
// least one TCP and one UDP port, or at() throws.
void StressRun::restartWatchedPublisher() {
    m_watchedPublisher.reset();
    const std::optional<ProxyAddrInfo> proxy = proxyAddress();
    if (!proxy) {
        return;
    }
    m_watchedPublisher.emplace(
        std::vector<std::string>{builtProgramPath("vxhost"), "publish", m_dir.file("clip.flv"),
                                 "--proxy", "127.0.0.1:" + std::to_string(proxy->m_tcpPorts.at(0)),
                                 "--udp-port", std::to_string(proxy->m_udpPorts.at(0)), "--name",
                                 KnownIds::kWatchedName},
        m_dir.file("publisher.log"));
}

void StressRun::restartRtmpServer() {
    // The old server goes before its directory is removed, and before the new one starts, because
    // the push URL names a fixed port.
    m_rtmpServer.reset();
    const std::string directory = m_dir.file("rtmp");
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    m_rtmpServer.emplace(std::vector<std::string>{builtProgramPath("rtmp-server"), directory});
    // Also counts the first start: run() calls this and restartWebServer once each, so the printed
    // figure begins at 2, whereas proxy restarts begin at 0.
    ++m_counts.serverRestarts;
}

void StressRun::restartWebServer() {
    m_webServer.reset();
    m_webServer.emplace();
    // The server supplies the path to copy to, so it has to exist first. For a moment it is up
    // without the file.
    std::filesystem::copy_file(m_dir.file("clip.flv"), m_webServer->file("live.flv"));
    ++m_counts.serverRestarts;
}

// Of 100 draws, 20 cycle the module, 15 restart the proxy, 7 each the RTMP server, web server and
// publisher, 8 leave, and the other 36 set up again. A draw of 50, for example, restarts the
// publisher. The deadline is checked between actions only, so a slow action can overrun it.
void StressRun::drive(Watchdog::Slot& slot) {
    Random random(m_options.m_seed);
    const auto deadline = Steady::now() + std::chrono::seconds(m_options.m_seconds);
    while (!m_stopping && Steady::now() < deadline) {
        slot.beat("pausing");
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random.below(900)));
        const u64 action = random.below(100);
        if (action < 20) {
            cycleModule(slot);
        } else if (action < 35) {
            slot.beat("restarting the proxy");
            restartProxy();
        } else if (action < 42) {
            slot.beat("restarting the RTMP server");
            restartRtmpServer();
        } else if (action < 49) {
            slot.beat("restarting the web server");
            restartWebServer();
        } else if (action < 56) {
            slot.beat("restarting the watched publisher");
            restartWatchedPublisher();
        } else if (action < 64) {
            slot.beat("leaving");
            // Nothing joins again until a later set-up or cycle, so requests and frames meanwhile
            // reach a module that has left.
            m_module->leave();
        } else {
            setUpRoads(slot);
        }
        slot.beat("action done");
    }
}

// Returns 0 for a run without faults, 1 with faults, and 2 if the clip could not be made, in which
// case nothing was started.
int StressRun::run() {
    const auto started = Steady::now();
    // Taken before anything is started and compared once the module and servers are gone. The
    // watchdog still exists at the second count, so a descriptor held by it would be reported as a
    // leak.
    const std::size_t descriptorsAtStart = openDescriptors();
    makeClip(m_dir.file("clip.flv"), kClipSeconds);
    if (!std::filesystem::exists(m_dir.file("clip.flv"))) {
        std::fputs("vxstress: ffmpeg could not make the clip to publish\n", stderr);
        return 2;
    }

    Watchdog watchdog(m_options.m_seed, std::chrono::seconds(m_options.m_hangSeconds));
    // The references are kept while further slots are added, so add() must not move earlier ones.
    Watchdog::Slot& driverSlot = watchdog.add("driver");
    Watchdog::Slot& mediaSlot = watchdog.add("media");
    std::vector<Watchdog::Slot*> requestSlots;
    for (u32 i = 0; i < m_options.m_threads; ++i) {
        requestSlots.push_back(&watchdog.add("requests " + std::to_string(i)));
    }
    watchdog.start();

    driverSlot.beat("starting servers");
    {
        const std::scoped_lock lock(m_proxyLock);
        m_proxy = std::make_unique<standin::MediaProxy>();
    }
    restartRtmpServer();
    restartWebServer();
    restartWatchedPublisher();

    driverSlot.beat("starting the module");
    // Hooked before init, so that events raised by init itself are counted.
    m_module = std::make_unique<LoadedModule>(ModuleOptions{
        .m_clockMode = standin::Clock::Mode::kReal, .m_beforeInit = [this](standin::Host& host) {
            host.stopRecording();
            hookCallbacks(host);
        }});
    m_transMod = &m_module->module();
    m_moduleRuns = true;
    // Set last, because callbacks read m_module and m_transMod as soon as they see it.
    m_ready = true;
    setUpRoads(driverSlot);

    // Sized before the request threads start, since onText and awaitModule use at(), which throws
    // for an index beyond the end.
    m_answers.assign(m_options.m_threads, 0);
    std::vector<std::thread> threads;
    threads.emplace_back([this, &mediaSlot] { mediaLoop(mediaSlot); });
    for (u32 i = 0; i < m_options.m_threads; ++i) {
        // The index is copied because the loop changes it. The slots can be captured by reference,
        // as the threads are joined before the vector goes.
        threads.emplace_back([this, i, &requestSlots] { requestLoop(i, *requestSlots[i]); });
    }
    drive(driverSlot);
    // Needed when drive() ends by its deadline. It releases the loops for the joins below and
    // keeps callbacks from sending during the final uninit.
    m_stopping = true;
    driverSlot.beat("joining threads");
    for (std::thread& thread : threads) {
        thread.join();
    }

    driverSlot.beat("final uninit");
    {
        const std::unique_lock gate(m_gate);
        m_transMod->uninit();
        m_moduleRuns = false;
    }
    // Needs the host, which m_module owns access to, so it comes before the reset below.
    checkNothingLeft("after the last uninit");
    driverSlot.beat("stopping servers");
    m_module.reset();
    m_watchedPublisher.reset();
    m_webServer.reset();
    m_rtmpServer.reset();
    {
        const std::scoped_lock lock(m_proxyLock);
        m_proxy.reset();
    }
    if (const std::size_t descriptors = openDescriptors(); descriptors != descriptorsAtStart) {
        fault(std::to_string(descriptors) + " descriptors open at the end, " +
              std::to_string(descriptorsAtStart) + " at the start");
    }
    driverSlot.beat("done");

    // Dividing by 1s gives a whole number and drops the fraction: 61.9 s prints as 61.
    printFigures(static_cast<u32>((Steady::now() - started) / 1s));
    return m_faults.empty() ? 0 : 1;
}

// The casts give %llu exactly the type it expects, whatever u64 is on the platform. The arguments
// must stay in the order of the format text.
void StressRun::printFigures(u32 seconds) const {
    std::printf(
        "vxstress --seed %llu --threads %u: %u s, %llu requests (%llu invalid, %llu from "
        "callbacks), %llu frames, %llu init/uninit cycles, %llu set-ups, %llu proxy and %llu "
        "server restarts; events: %llu link states, %llu uplink states, %llu speakers, %llu push "
        "results, %llu FLV states; %zu faults\n",
        static_cast<unsigned long long>(m_options.m_seed), m_options.m_threads, seconds,
        static_cast<unsigned long long>(m_counts.requests.load()),
        static_cast<unsigned long long>(m_counts.invalidRequests.load()),
        static_cast<unsigned long long>(m_counts.callbackRequests.load()),
        static_cast<unsigned long long>(m_counts.frames.load()),
        static_cast<unsigned long long>(m_counts.cycles.load()),
        static_cast<unsigned long long>(m_counts.setUps.load()),
        static_cast<unsigned long long>(m_counts.proxyRestarts.load()),
        static_cast<unsigned long long>(m_counts.serverRestarts.load()),
        static_cast<unsigned long long>(m_counts.linkStates.load()),
        static_cast<unsigned long long>(m_counts.uplinkStates.load()),
        static_cast<unsigned long long>(m_counts.speakers.load()),
        static_cast<unsigned long long>(m_counts.pushResults.load()),
        static_cast<unsigned long long>(m_counts.flvStatuses.load()), m_faults.size());
}

}  // namespace VXMediaTrans::stress
