#pragma once

// The server's side of the proxies' link encryption. It shares no code with the module's side, so
// that each checks the other.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

namespace VXMediaTrans::standin {

inline constexpr u32 kKeyRequestUri = 17 << 8 | 4;
inline constexpr u32 kKeyAnswerUri = 135 << 8 | 2;
inline constexpr size_t kSessionKeyBytes = 16;

/// The frame that answers a client's request with the session key, and carries another frame in
/// clear when one is given. Nothing when the request is malformed.
std::optional<std::string> answerKeyRequest(std::string_view request, std::string_view sessionKey,
                                            std::string_view carriedFrame = {});

/// One direction of an RC4 stream.
class Rc4Stream {
public:
    explicit Rc4Stream(std::string_view key);

    /// Encrypts or decrypts the next bytes in place.
    void apply(std::span<char> bytes);

private:
    std::array<u8, 256> m_state{};
    u8 m_i = 0;
    u8 m_j = 0;
};

}  // namespace VXMediaTrans::standin
