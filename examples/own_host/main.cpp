// A host of its own, written from the installed headers and docs/hosting.md alone: it presents a
// clip of its own making to vxproxy, or watches it there and checks every picture's and sound
// frame's bytes and stamps as they reach its decoders.
//
//     own_host present PORT 1|2 [hang]
//                                      presents session 1 of the clip, or sessions 2 and 3, each a
//                                      presenting of its own: 2 as a program started again gives,
//                                      3 as the same program gives that stops presenting and
//                                      starts again; 0 unless the proxy refused the stream. With
//                                      `hang` it stops itself (SIGSTOP) once it has sent its first
//                                      session, before its stop, as a program that hangs
//     own_host watch PORT              watches them all, subscribing again once on the way; 0 when
//                                      all was right
//
// Start vxproxy, then the viewer, then the presenter of each session in turn; each runs in a
// process of its own, as the module is one to a process.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "proxy_list.h"

namespace own_host {
namespace {

using namespace std::chrono_literals;

constexpr vx::u32 kAppId = 10;
constexpr vx::u64 kStreamId = 1;
constexpr vx::u64 kChannelId = 5000;
const std::string kName = "own";

// The clip: 25 pictures a second, a key frame each second; AAC at 44.1 kHz in stereo, in ADTS
// form. Its three sessions are presented one after the other, each with the stamps of its
// presenter's clock.
constexpr vx::u32 kPictureMs = 40;
constexpr vx::u32 kPicturesPerKeyFrame = 25;
constexpr vx::u32 kPicturesPerSession = 150;
constexpr vx::u32 kSessions = 3;
constexpr vx::u32 kPictures = kPicturesPerSession * kSessions;
constexpr vx::u32 kSampleRate = 44100;
constexpr vx::u32 kChannels = 2;
constexpr vx::u32 kSamplesPerSound = 1024;
constexpr vx::u32 kSessionMs = kPicturesPerSession * kPictureMs;
constexpr vx::u32 kMostSoundStampShiftMs = 2;
constexpr vx::u32 kSoundsPerSession = kSessionMs * kSampleRate / kSamplesPerSound / 1000;
/// Codec 1: every frame has its ADTS header. Such a frame of 44.1 kHz stereo reaches a viewer as
/// codec 37: its length is asked of the raw frame behind a two-byte length, and the decoder is
/// handed it with an ADTS header again.
constexpr vx::u32 kAdtsCodec = 1;
constexpr vx::i32 kPrefixedCodec = 37;
constexpr vx::u32 kIdrFrame = 4;
constexpr vx::u32 kPFrame = 1;

/// When a picture or sound frame is due, from the start of its session; also its stamp from the
/// session's base.
vx::u32 pictureMs(vx::u32 index) {
    return index % kPicturesPerSession * kPictureMs;
}

vx::u32 soundMs(vx::u32 index) {
    const vx::u64 inSession = index % kSoundsPerSession;
    return static_cast<vx::u32>(inSession * kSamplesPerSound * 1000 / kSampleRate);
}

bool isKeyFrame(vx::u32 index) {
    return index % kPicturesPerKeyFrame == 0;
}

/// Bytes that follow from the index alone, that the viewer makes again to compare.
void appendNoise(std::string& bytes, vx::u32 index, std::size_t count) {
    vx::u32 state = index * 2654435761U + 1;
    for (std::size_t at = 0; at < count; ++at) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.push_back(static_cast<char>(state));
    }
}

void appendBigEndian(std::string& bytes, vx::u32 value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>(value >> shift));
    }
}

/// A picture as the module carries it: for a key frame, the decoder configuration behind its
/// little-endian u32 length; then an FLV video tag (H.264, NAL units each behind a big-endian u32
/// length) and the tag's 4-byte trailer. The NAL unit holds the index.
std::string picture(vx::u32 index, vx::u32 dts) {
    constexpr vx::u8 kVideoTag = 9;
    constexpr vx::u8 kFlvKey = 0x10;
    constexpr vx::u8 kFlvInter = 0x20;
    constexpr vx::u8 kFlvH264 = 7;
    constexpr vx::u8 kNalUnits = 1;
    std::string unit(1, static_cast<char>(isKeyFrame(index) ? 0x65 : 0x41));
    appendBigEndian(unit, index, 4);
    appendNoise(unit, index, 1500 + index * 37 % 1000);

    std::string bytes;
    if (isKeyFrame(index)) {
        const std::string config = "\x01\x42\xc0\x1e\xff\xe1\x00\x04\x67\x42\xc0\x1e";
        for (int byte = 0; byte < 4; ++byte) {
            bytes.push_back(static_cast<char>(config.size() >> (8 * byte)));
        }
        bytes += config;
    }
    const vx::u32 bodySize = 5 + 4 + static_cast<vx::u32>(unit.size());
    bytes.push_back(static_cast<char>(kVideoTag));
    appendBigEndian(bytes, bodySize, 3);
    appendBigEndian(bytes, dts, 3);
    bytes.push_back(static_cast<char>(dts >> 24));
    appendBigEndian(bytes, 0, 3);  // the tag's stream id
    bytes.push_back(static_cast<char>((isKeyFrame(index) ? kFlvKey : kFlvInter) | kFlvH264));
    bytes.push_back(static_cast<char>(kNalUnits));
    appendBigEndian(bytes, 0, 3);  // presentation less decode stamp
    appendBigEndian(bytes, static_cast<vx::u32>(unit.size()), 4);
    bytes += unit;
    appendBigEndian(bytes, 11 + bodySize, 4);
    return bytes;
}

/// A sound frame of codec 1: the 7-byte ADTS header (AAC LC, no CRC), then the raw frame, which
/// holds the index.
std::string sound(vx::u32 index) {
    constexpr vx::u32 kSamplingIndex44100 = 4;
    std::string raw;
    appendBigEndian(raw, index, 4);
    appendNoise(raw, index, 180 + index % 50);
    const vx::u32 length = 7 + static_cast<vx::u32>(raw.size());
    std::string bytes = {'\xff', '\xf1'};
    bytes.push_back(static_cast<char>(0x40 | kSamplingIndex44100 << 2 | (kChannels & 4) >> 2));
    bytes.push_back(static_cast<char>((kChannels & 3) << 6 | (length >> 11 & 3)));
    bytes.push_back(static_cast<char>(length >> 3));
    bytes.push_back(static_cast<char>((length & 7) << 5 | 0x1f));
    bytes.push_back('\xfc');
    return bytes + raw;
}

/// The index that a picture's or a sound frame's bytes carry; none when they are too short.
std::optional<vx::u32> indexIn(const vx::u8* data, vx::u32 length, std::size_t at) {
    if (data == nullptr || length < at + 4) {
        return std::nullopt;
    }
    return vx::u32{data[at]} << 24 | vx::u32{data[at + 1]} << 16 | vx::u32{data[at + 2]} << 8 |
           data[at + 3];
}

/// Where the FLV tag of a picture begins: behind the configuration of a key frame.
std::optional<std::size_t> tagStart(const vx::u8* data, vx::u32 length, bool isKey) {
    if (!isKey) {
        return 0;
    }
    if (data == nullptr || length < 4) {
        return std::nullopt;
    }
    const vx::u32 configSize = data[0] | data[1] << 8 | data[2] << 16 | vx::u32{data[3]} << 24;
    return configSize <= length - 4 ? std::optional<std::size_t>(4 + configSize) : std::nullopt;
}

/// The picture's decode stamp, from its FLV tag.
vx::u32 tagStamp(const vx::u8* data, vx::u32 length, bool isKey) {
    const std::optional<std::size_t> tag = tagStart(data, length, isKey);
    if (!tag || length < *tag + 11) {
        return 0;
    }
    const vx::u8* header = data + *tag;
    return vx::u32{header[4]} << 16 | vx::u32{header[5]} << 8 | header[6] |
           vx::u32{header[7]} << 24;
}

vx::u32 adtsLength(const vx::u8* data, vx::u32 length) {
    if (data == nullptr || length < 7 || data[0] != 0xff || (data[1] & 0xf0) != 0xf0) {
        return 0;
    }
    const vx::u32 framed = (data[3] & 3) << 11 | data[4] << 3 | data[5] >> 5;
    return framed >= 7 && framed <= length ? framed : 0;
}

/// How long the sound frame at the start of the bytes is, with its header: 7 bytes of ADTS, or
/// for codec 37 a little-endian u16 of the raw length with the bits 0xFC00 set, which holds the
/// low ten bits of the length, so that a longer frame is one that fills the rest.
vx::u32 soundFrameLength(vx::i32 codec, const vx::u8* data, vx::u32 length) {
    constexpr vx::u32 kPrefixMark = 0xfc00;
    if (const vx::u32 adts = adtsLength(data, length); adts != 0 || codec != kPrefixedCodec) {
        return adts;
    }
    if (data == nullptr || length < 2) {
        return 0;
    }
    const vx::u32 prefix = data[0] | vx::u32{data[1]} << 8;
    if (((length - 2) | kPrefixMark) == prefix) {
        return length;
    }
    const vx::u32 raw = prefix & ~kPrefixMark;
    return 2 + raw <= length ? 2 + raw : 0;
}

/// Where the raw frame of a sound frame that the decoder is given begins.
std::size_t rawSoundStart(const vx::u8* data, vx::u32 length) {
    return adtsLength(data, length) != 0 ? 7 : 2;
}

bool isSame(const std::string& expected, std::span<const vx::u8> got) {
    return std::ranges::equal(
        expected, got, [](char one, vx::u8 other) { return static_cast<vx::u8>(one) == other; });
}

/// The module's frames carry host memory, which goes back through the host.
class MediaEngine final : public vx::IHostMediaEngine {
public:
    vx::u32 getCaptureStamp(const vx::AVFrame& frame) override {
        return tagStamp(frame.m_data, frame.m_dataLen, isKeyFrame(frame));
    }
    vx::i32 getCodecType(const vx::u8* payload, vx::u32 length, vx::u32 frameType) override {
        const bool isKey = frameType == getIFrameType() || frameType == getIdrFrameType();
        const std::optional<std::size_t> tag = tagStart(payload, length, isKey);
        return tag && length > *tag + 11 && (payload[*tag + 11] & 0x0f) == 7 ? vx::kCodecH264
                                                                             : vx::kCodecUnknown;
    }
    void releaseFrame(vx::AVFrame& frame) override {
        std::free(frame.m_data);
        frame.m_data = nullptr;
    }
};

/// What the viewer's decoders were handed, checked as it comes: the index of each picture and
/// sound frame whose bytes and stamps were those of the clip, and what was wrong with the others.
class Checks {
public:
    void onPicture(const vx::AVFrame& frame) {
        const bool isKey = frame.m_frameType == kIdrFrame || frame.m_frameType == 0;
        const std::optional<std::size_t> tag = tagStart(frame.m_data, frame.m_dataLen, isKey);
        // The index follows the tag header (11), the video header (5) and the unit's length (4)
        // and its type byte.
        const std::optional<vx::u32> index =
            tag ? indexIn(frame.m_data, frame.m_dataLen, *tag + 11 + 5 + 4 + 1) : std::nullopt;
        const std::lock_guard lock(m_lock);
        if (!index || *index >= kPictures) {
            fault("a picture without the clip's index");
            return;
        }
        const vx::u32 stamp = pictureStamp(*index, frame.m_capStamp);
        const std::string expected = picture(*index, stamp);
        if (isKey != isKeyFrame(*index)) {
            fault("picture " + std::to_string(*index) + " came as another kind of frame");
        } else if (frame.m_capStamp != stamp) {
            fault("picture " + std::to_string(*index) + " has the stamp " +
                  std::to_string(frame.m_capStamp) + ", not " + std::to_string(stamp));
        } else if (!isSame(expected, {frame.m_data, frame.m_dataLen})) {
            fault("the bytes of picture " + std::to_string(*index) + " differ from the clip's");
        }
        m_pictures.push_back(*index);
        m_changed.notify_all();
    }

    void onSound(const vx::AVFrame& frame) {
        const std::size_t raw = rawSoundStart(frame.m_data, frame.m_dataLen);
        const std::optional<vx::u32> index = indexIn(frame.m_data, frame.m_dataLen, raw);
        const std::lock_guard lock(m_lock);
        if (!index) {
            fault("a sound frame without the clip's index");
            return;
        }
        if (*index >= kSoundsPerSession * kSessions) {
            fault("a sound frame without the clip's index");
            return;
        }
        const std::string expected = sound(*index).substr(7);
        const std::span<const vx::u8> got(frame.m_data + raw, frame.m_dataLen - raw);
        if (!isSame(expected, got)) {
            fault("the bytes of sound frame " + std::to_string(*index) + " differ from the clip's");
        }
        m_sounds.push_back(*index);
        m_soundStamps.push_back(frame.m_capStamp);
    }

    /// Waits until a picture of at least this index has come; false at the deadline.
    bool waitForPicture(vx::u32 index, std::chrono::seconds patience) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(
            lock, patience, [&] { return !m_pictures.empty() && m_pictures.back() >= index; });
    }

    vx::u32 newestPicture() {
        const std::lock_guard lock(m_lock);
        return m_pictures.empty() ? 0 : m_pictures.back();
    }

    /// Everything that was wrong, one line each; nothing when all was right. `leftAt` is the
    /// newest picture when the viewer took its subscription back.
    std::vector<std::string> verdict(vx::u32 leftAt) {
        const std::lock_guard lock(m_lock);
        std::vector<std::string> wrong = m_faults;
        expectSoundStamps(wrong);
        expectRising(m_pictures, "picture", wrong);
        expectRising(m_sounds, "sound frame", wrong);
        std::printf("pictures handed to the decoder: %s\n", runsOf(m_pictures).c_str());
        std::printf("sound frames handed to the decoder: %s\n", runsOf(m_sounds).c_str());
        const auto has = [this](vx::u32 index) {
            return std::ranges::find(m_pictures, index) != m_pictures.end();
        };
        // The first session plays from picture 0, as the viewer waited for it; after the viewer
        // subscribed again, from a key frame newer than what it had, on to the session's end.
        std::optional<vx::u32> back;
        for (vx::u32 index = 0; index < kPicturesPerSession; ++index) {
            if (!has(index) && index <= leftAt) {
                wrong.push_back("picture " + std::to_string(index) + ", before the viewer left, " +
                                "never came");
            } else if (has(index) && index > leftAt && !back) {
                back = index;
            } else if (!has(index) && back) {
                wrong.push_back("picture " + std::to_string(index) +
                                " never came after the viewer subscribed again (the first such)");
                break;
            }
        }
        if (!back) {
            wrong.push_back("no picture came after the viewer subscribed again");
        } else if (!isKeyFrame(*back) && *back != leftAt + 1) {
            wrong.push_back("after the viewer subscribed again, picture " + std::to_string(*back) +
                            " came first, which is no key frame");
        }
        for (vx::u32 index = kPicturesPerSession; index < kPictures; ++index) {
            if (!has(index)) {
                wrong.push_back("picture " + std::to_string(index) + " of session " +
                                std::to_string(index / kPicturesPerSession + 1) + " never came");
                break;
            }
        }
        // The session that the presenter starts again in its own module is heard whole.
        for (vx::u32 index = kSoundsPerSession * (kSessions - 1);
             index < kSoundsPerSession * kSessions; ++index) {
            if (std::ranges::find(m_sounds, index) == m_sounds.end()) {
                wrong.push_back("sound frame " + std::to_string(index) +
                                " of the last session never came");
                break;
            }
        }
        const std::size_t soundsSent = kSoundsPerSession * kSessions;
        if (m_sounds.size() * 10 < soundsSent * 9) {
            wrong.push_back(std::to_string(m_sounds.size()) + " of " + std::to_string(soundsSent) +
                            " sound frames came");
        }
        return wrong;
    }

private:
    /// The stamp that a picture must have, once the first picture of its session has set the
    /// session's base: each session's presenter has a clock of its own. Under the lock.
    vx::u32 pictureStamp(vx::u32 index, vx::u32 stamp) {
        std::optional<vx::u32>& base = m_bases[index / kPicturesPerSession];
        if (!base) {
            base = stamp - pictureMs(index);
        }
        return *base + pictureMs(index);
    }

    /// The decoder is handed each sound frame with the stamp it was sent with, though the host
    /// gives the frame duration in whole milliseconds: so each sound frame's stamp is within a
    /// rounding of the one that the pictures of its session give. Under the lock.
    void expectSoundStamps(std::vector<std::string>& wrong) const {
        for (std::size_t at = 0; at < m_sounds.size(); ++at) {
            const vx::u32 index = m_sounds[at];
            const std::optional<vx::u32>& base = m_bases[index / kSoundsPerSession];
            if (!base) {
                continue;  // no picture of the session came, which is a fault of its own
            }
            const vx::u32 stamp = *base + soundMs(index);
            const vx::u32 got = m_soundStamps[at];
            if (std::min(got - stamp, stamp - got) > kMostSoundStampShiftMs) {
                wrong.push_back("sound frame " + std::to_string(index) + " has the stamp " +
                                std::to_string(got) + ", not " + std::to_string(stamp));
                return;
            }
        }
    }

    void fault(const std::string& what) {
        if (m_faults.size() < 20) {
            m_faults.push_back(what);
        }
    }

    static void expectRising(const std::vector<vx::u32>& indexes, const std::string& what,
                             std::vector<std::string>& wrong) {
        for (std::size_t at = 1; at < indexes.size(); ++at) {
            if (indexes[at] <= indexes[at - 1]) {
                wrong.push_back(what + " " + std::to_string(indexes[at]) + " came again, after " +
                                std::to_string(indexes[at - 1]));
                return;
            }
        }
    }

    static std::string runsOf(const std::vector<vx::u32>& indexes) {
        std::string text;
        for (std::size_t at = 0; at < indexes.size();) {
            std::size_t end = at + 1;
            while (end < indexes.size() && indexes[end] == indexes[end - 1] + 1) {
                ++end;
            }
            text += (text.empty() ? "" : ", ") + std::to_string(indexes[at]) + "-" +
                    std::to_string(indexes[end - 1]);
            at = end;
        }
        return text.empty() ? "none" : text;
    }

    std::mutex m_lock;  ///< The decoders call from their threads.
    std::condition_variable m_changed;
    std::array<std::optional<vx::u32>, kSessions> m_bases;
    std::vector<vx::u32> m_pictures;
    std::vector<vx::u32> m_sounds;
    std::vector<vx::u32> m_soundStamps;  ///< Beside `m_sounds`.
    std::vector<std::string> m_faults;
};

class VideoDecoder final : public vx::IHostVideoDecoder {
public:
    explicit VideoDecoder(Checks& checks) : m_checks(checks) {}

    bool decode(vx::AVFrame& frame, vx::AVFrameArray& pictures) override {
        m_checks.onPicture(frame);
        // The coded frame stands for its own picture.
        frame.m_decodeIdx = ++m_decodeIdx;
        pictures.append(frame);
        frame.m_data = nullptr;
        return true;
    }

private:
    Checks& m_checks;
    vx::u32 m_decodeIdx = 0;
};

class AudioDecoder final : public vx::IHostAudioDecoder {
public:
    explicit AudioDecoder(Checks& checks) : m_checks(checks) {}

    void decode(const vx::AVFrameArray& coded, vx::AVFrameArray& decoded) override {
        for (const vx::AVFrame& frame : coded) {
            m_checks.onSound(frame);
            // Silence in 16-bit PCM, as long as the frame, stands for what a decoder would give.
            vx::AVFrame pcm = frame;
            const vx::u32 bytes = kSamplesPerSound * kChannels * 2;
            pcm.m_data = static_cast<vx::u8*>(std::calloc(bytes, 1));
            pcm.m_dataLen = pcm.m_data != nullptr ? bytes : 0;
            pcm.m_consumedLen = 0;
            decoded.append(pcm);
        }
    }

private:
    Checks& m_checks;
};

/// The module, in the channel, for as long as it lives.
class Host final : public vx::ITransModCallback {
public:
    Host(vx::u64 uid, bool isViewer) : m_isViewer(isViewer) {
        createVXTransMod();
        m_module = getVXTransMod();
        const vx::TransModConfig config;
        if (m_module->init(this, &config) != 0) {
            std::fprintf(stderr, "own_host: the module did not start\n");
            std::exit(2);
        }
        vx::UserInfoParams user;
        user.m_uid = uid;
        user.m_appIds = &kAppId;
        user.m_appIdCount = 1;
        user.m_topSid = kChannelId;
        user.m_subSid = kChannelId;
        m_module->getUserInfo()->init(user);
        call(vx::ChannelJoinStatusRequest());
    }

    ~Host() override {
        m_module->uninit();
        releaseVXTransMod();
    }

    void call(vx::TransMessage&& request) { m_module->call(&request); }
    void call(vx::TransMessage& request) { m_module->call(&request); }

    /// A copy of the bytes in memory that the module takes over.
    vx::u8* copyForModule(const std::string& bytes) {
        auto* copy = static_cast<vx::u8*>(allocMemory(static_cast<vx::u32>(bytes.size()), 0, 0));
        std::copy(bytes.begin(), bytes.end(), copy);
        return copy;
    }

    /// Names the stream, passes in the proxy list, and waits until a proxy has taken the login.
    bool logIn(const vx::VideoProxyListRequest& list) {
        vx::SetStreamInfosRequest infos;
        infos.m_streams.push_back({kName, kStreamId});
        infos.m_isPresenter = !m_isViewer;
        infos.m_proxyParams.m_isAnchor = !m_isViewer;
        if (m_isViewer) {
            infos.m_proxyParams.m_streamNames = {kName};
        } else {
            infos.m_proxyParams.m_streamName = kName;
            infos.m_proxyParams.m_presenterValueG = static_cast<vx::u32>(kStreamId);
        }
        call(infos);
        vx::VideoProxyListRequest copy = list;
        call(copy);
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [this] { return m_isLoggedIn; });
    }

    /// Waits until the presenter's stream has arrived this many times.
    bool waitForArrivals(int arrivals, std::chrono::seconds patience) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, patience, [&] { return m_arrivals >= arrivals; });
    }

    Checks m_checks;
    std::atomic<bool> m_isRefused = false;

    void onTransMessage(vx::TransMessage* message) override {
        if (const auto* line = vx::recordAs<vx::LogEvent>(message)) {
            if (std::getenv("OWN_HOST_LOG") != nullptr) {
                std::fprintf(stderr, "%s\n", line->m_text);
            }
        } else if (const auto* state = vx::recordAs<vx::AudioLinkStateEvent>(message)) {
            if (state->m_state == vx::ProxyState::kLoggedIn) {
                const std::lock_guard lock(m_lock);
                m_isLoggedIn = true;
                m_changed.notify_all();
            }
        } else if (const auto* uplink = vx::recordAs<vx::UplinkStateEvent>(message)) {
            // The proxy refuses a stream that it has given to another presenter of the name.
            if (uplink->m_state == vx::UplinkStateEvent::kRefused &&
                uplink->m_streamId == kStreamId) {
                m_isRefused = true;
            }
        } else if (auto* query = vx::recordAs<vx::SubscribeStreamMsg>(message)) {
            query->m_answer =
                query->m_kind == (m_isViewer ? query->kIsPlaying : query->kIsPublishing);
        } else if (auto* shown = vx::recordAs<vx::VideoRenderFrameEvent>(message)) {
            m_engine.releaseFrame(shown->m_frame);  // a player would show it first
        } else if (const auto* notice = vx::recordAs<vx::AudioSpeakerEvent>(message)) {
            if (notice->m_action == notice->kArrived && notice->m_streamId == kStreamId) {
                {
                    const std::lock_guard lock(m_lock);
                    ++m_arrivals;
                    m_changed.notify_all();
                }
                std::printf("the presenter's stream arrived\n");
                std::fflush(stdout);
                subscribe(true);
            }
        }
    }

    void subscribe(bool isOn) {
        vx::SubscribeStreamRequest request;
        request.m_appId = kAppId;
        request.m_streamId = kStreamId;
        request.m_subscribe = isOn;
        call(request);
    }

    vx::IHostVideoDecoder* createVideoHandle(vx::u64, vx::u64, vx::u32) override {
        return m_isViewer ? new VideoDecoder(m_checks) : nullptr;
    }
    vx::IHostAudioDecoder* createAudioHandle(vx::u64) override {
        return m_isViewer ? new AudioDecoder(m_checks) : nullptr;
    }
    void releaseVideoHandle(vx::IHostVideoDecoder* decoder) override { delete decoder; }
    void releaseAudioHandle(vx::IHostAudioDecoder* decoder) override { delete decoder; }

    vx::u32 getTickCount() override { return static_cast<vx::u32>(getTickCount64()); }
    vx::u64 getTickCount64() override {
        return std::chrono::steady_clock::now().time_since_epoch() / 1ms;
    }
    vx::IHostMediaEngine* getMediaEngine() override { return &m_engine; }

    // AAC of 1024 samples a frame, with an ADTS header or a length in front.
    bool isSupportNetCodec(vx::i32 codec) override {
        return codec == kAdtsCodec || codec == kPrefixedCodec;
    }
    bool checkAudioProcessorByNetCodec(vx::i32 codec) override { return isSupportNetCodec(codec); }
    vx::u32 getFrameDuration(vx::i32) override { return kSamplesPerSound * 1000 / kSampleRate; }
    vx::u32 getFrameDurationByNetCodec(vx::i32 codec, const vx::u8*, vx::u32) override {
        return getFrameDuration(codec);
    }
    bool parseAudioFrameLength(vx::i32 codec, const vx::u8* data, vx::u32& length) override {
        length = soundFrameLength(codec, data, length);
        return length != 0;
    }

private:
    const bool m_isViewer;
    vx::ITransMod* m_module = nullptr;
    MediaEngine m_engine;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_isLoggedIn = false;
    int m_arrivals = 0;
};

Proxy proxyAt(vx::u16 port) {
    Proxy proxy;
    inet_pton(AF_INET, "127.0.0.1", &proxy.m_ip);
    proxy.m_tcpPorts = {port};
    proxy.m_udpPorts = {port};
    return proxy;
}

void startPublishing(Host& host) {
    vx::StartPublishVideoRequest video;
    video.m_appId = kAppId;
    video.m_streamId = kStreamId;
    video.m_bitRate = 800000;
    video.m_frameRate = 1000 / kPictureMs;
    video.m_width = 640;
    video.m_height = 360;
    host.call(video);
    vx::StartAudioUploadRequest audio;
    audio.m_streamId = kStreamId;
    host.call(audio);
}

void stopPublishing(Host& host) {
    vx::StopAudioUploadRequest audio;
    audio.m_streamId = kStreamId;
    host.call(audio);
    vx::StopPublishVideoRequest video;
    video.m_appId = kAppId;
    video.m_streamId = kStreamId;
    host.call(video);
}

/// Passes one session of the clip in as it is due, each frame stamped by the module's clock.
void sendSession(Host& host, vx::u32 session) {
    const auto begin = std::chrono::steady_clock::now();
    const vx::u32 base = host.getTickCount();
    vx::u32 nextPicture = session * kPicturesPerSession;
    vx::u32 nextSound = session * kSoundsPerSession;
    const vx::u32 lastPicture = nextPicture + kPicturesPerSession;
    const vx::u32 lastSound = nextSound + kSoundsPerSession;
    while (nextPicture < lastPicture || nextSound < lastSound) {
        const bool isPicture =
            nextSound >= lastSound ||
            (nextPicture < lastPicture && pictureMs(nextPicture) <= soundMs(nextSound));
        const vx::u32 dueMs = isPicture ? pictureMs(nextPicture) : soundMs(nextSound);
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(dueMs));
        if (isPicture) {
            const std::string bytes = picture(nextPicture, base + dueMs);
            vx::VideoUploadDataRequest request;
            request.m_streamId = kStreamId;
            request.m_dts = request.m_pts = base + dueMs;
            request.m_frameType = isKeyFrame(nextPicture) ? kIdrFrame : kPFrame;
            request.m_length = static_cast<vx::u32>(bytes.size());
            request.m_data = host.copyForModule(bytes);
            host.call(request);
            ++nextPicture;
        } else {
            const std::string bytes = sound(nextSound);
            vx::AudioUploadDataRequest request;
            request.m_streamId = kStreamId;
            request.m_codecId = kAdtsCodec;
            request.m_captureStamp = request.m_encodeStamp = base + dueMs;
            request.m_length = static_cast<vx::u32>(bytes.size());
            request.m_data = host.copyForModule(bytes);
            host.call(request);
            ++nextSound;
        }
    }
}

/// Presents session 1 of the clip, or sessions 2 and 3, from a module of its own, as a presenter's
/// program does that is started again: the same user, the same stream, a session of its own.
/// Between 2 and 3 it stops presenting and, a while later, starts again in the same module.
int present(vx::u16 port, vx::u32 session, bool hangs) {
    Host host(20001, false);
    // Each presenting of a name is a session of its own, whose start stamp the service gives.
    const auto wallMs = std::chrono::system_clock::now().time_since_epoch() / 1ms;
    const vx::u32 startTs = std::max<vx::u32>(static_cast<vx::u32>(wallMs), 1);
    if (!host.logIn(presenterList(kAppId, kName, kStreamId, startTs, proxyAt(port)))) {
        std::fprintf(stderr, "own_host: the proxy did not take the presenter's login\n");
        return 1;
    }
    const auto isRefused = [&host, session] {
        if (host.m_isRefused) {
            std::fprintf(stderr, "own_host: the proxy refused session %u's stream\n", session + 1);
        }
        return host.m_isRefused.load();
    };
    const vx::u32 lastSession = session == 0 ? 0 : kSessions - 1;
    for (vx::u32 now = session; now <= lastSession; ++now) {
        if (now != session) {
            // Stopped for a while, sending nothing, as a presenter that pauses its show.
            std::this_thread::sleep_for(2s);
        }
        startPublishing(host);
        sendSession(host, now);
        // The module's threads have sent it all a second later. The viewers hold a second or so:
        // what they hold goes when the stop reaches them.
        std::this_thread::sleep_for(1s);
        if (isRefused()) {
            return 1;
        }
        std::printf("sent session %u\n", now + 1);
        std::fflush(stdout);
        if (hangs) {
            // Nothing more goes out after this, the stop least of all: the proxy holds the link
            // and its stream until it times out or the program is killed.
            std::raise(SIGSTOP);
        }
        std::this_thread::sleep_for(1500ms);
        stopPublishing(host);
    }
    std::this_thread::sleep_for(200ms);  // the requests are posted, and uninit would drop them
    if (isRefused()) {
        return 1;
    }
    std::printf("presented session %u\n", lastSession + 1);
    std::fflush(stdout);
    return 0;
}

int watch(vx::u16 port) {
    Host host(20002, true);
    // Before anyone presents, a viewer watches the session that follows from the name; the proxy
    // names the presenter's own session when it begins.
    if (!host.logIn(audienceList(kAppId, kName, kStreamId, fnv1a(kName), proxyAt(port)))) {
        std::fprintf(stderr, "own_host: the proxy did not take the viewer's login\n");
        return 1;
    }
    std::printf("watching \"%s\"\n", kName.c_str());
    std::fflush(stdout);
    // A viewer that takes its subscription back for two seconds in the first session.
    constexpr vx::u32 kLeaveAt = 60;
    vx::u32 leftAt = kPicturesPerSession;
    if (host.m_checks.waitForPicture(kLeaveAt, 30s)) {
        host.subscribe(false);
        leftAt = host.m_checks.newestPicture();
        std::this_thread::sleep_for(2s);
        // Whatever the decoder was still handed after the request counts as had.
        leftAt = std::max(leftAt, host.m_checks.newestPicture());
        host.subscribe(true);
    }
    const bool hasEnded = host.m_checks.waitForPicture(kPictures - 1, 60s);
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> wrong = host.m_checks.verdict(leftAt);
    if (!hasEnded) {
        std::printf("the last picture never came\n");
    }
    for (const std::string& line : wrong) {
        std::printf("wrong: %s\n", line.c_str());
    }
    std::printf("%s\n",
                wrong.empty() && hasEnded ? "every frame came as it was sent" : "the watch failed");
    return wrong.empty() && hasEnded ? 0 : 1;
}

}  // namespace
}  // namespace own_host

int main(int argc, char** argv) {
    const std::string role = argc >= 3 ? argv[1] : "";
    const long port = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    const long session = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    const bool hangs = argc == 5 && std::string(argv[4]) == "hang";
    const bool isPresent =
        role == "present" && (argc == 4 || hangs) && (session == 1 || session == 2);
    const bool isWatch = role == "watch" && argc == 3;
    if (!(isPresent || isWatch) || port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: own_host present PORT 1|2 [hang], or own_host watch PORT\n");
        return 2;
    }
    const auto proxyPort = static_cast<own_host::vx::u16>(port);
    return isPresent
               ? own_host::present(proxyPort, static_cast<own_host::vx::u32>(session - 1), hangs)
               : own_host::watch(proxyPort);
}
