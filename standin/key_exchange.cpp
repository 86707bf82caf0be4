/*
 * Plays the server in the link's key exchange and provides the RC4 stream that follows it.
 * answerKeyRequest reads the client's RSA modulus and exponent, pads the session key, encrypts it
 * with them and frames the result. Both ends then run an Rc4Stream for each direction, keyed with
 * that session key.
 */
#include "standin/key_exchange.h"

#include <memory>
#include <numeric>
#include <utility>

#include <openssl/bn.h>

#include "protocol/wire/message.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans::standin {

namespace {

constexpr size_t kModulusBytes = 64;
constexpr size_t kMaxExponentBytes = 4;
// Two marker bytes, at least 8 of filler and the closing 00.
constexpr size_t kMinPaddingBytes = 11;

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

struct KeyAnswer : Marshallable {
    std::string m_encryptedKey;
    // Only a view, so the carried bytes must outlive the marshalling.
    std::string_view m_carriedFrame;

    void marshal(Pack& pack) const override {
        pack(m_encryptedKey, u16{0});
        pack.append(m_carriedFrame.data(), m_carriedFrame.size());
    }

    void unmarshal(Unpack& /*unpack*/) override {}
};

BigNumber toNumber(std::string_view bigEndian) {
    return {BN_bin2bn(reinterpret_cast<const u8*>(bigEndian.data()),
                      static_cast<int>(bigEndian.size()), nullptr),
            BN_free};
}

/// PKCS #1 v1.5: 00 02, non-zero filler, 00, the message. A stand-in needs no random filler.
std::string padForEncryption(std::string_view message) {
    std::string block{'\x00', '\x02'};
    // A 16-byte message leaves 64 - 16 - 1 = 47 bytes of marker and filler; with the 00 and the
    // message that makes 64.
    block.resize(kModulusBytes - message.size() - 1, '\x5a');
    block += '\0';
    return block.append(message);
}

std::optional<std::string> encrypt(std::string_view message, std::string_view modulus,
                                   std::string_view exponent) {
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> scratch(BN_CTX_new(), BN_CTX_free);
    const BigNumber result(BN_new(), BN_free);
    if (BN_mod_exp(result.get(), toNumber(padForEncryption(message)).get(),
                   toNumber(exponent).get(), toNumber(modulus).get(), scratch.get()) != 1) {
        return std::nullopt;
    }
    std::string bytes(kModulusBytes, '\0');
    // Pads with zeros on the left, so a small result still fills the 64 bytes.
    BN_bn2binpad(result.get(), reinterpret_cast<u8*>(bytes.data()), kModulusBytes);
    return bytes;
}

}  // namespace

std::optional<std::string> answerKeyRequest(std::string_view request, std::string_view sessionKey,
                                            std::string_view carriedFrame) {
    PacketReader reader(request);
    reader.readHeader();
    std::string modulus;
    std::string exponent;
    reader.body()(modulus, exponent);
    // The parse error is tested first, since the fields mean nothing after one. The bound on the
    // session key, at most 64 - 11 = 53 bytes, keeps the size arithmetic in padForEncryption from
    // wrapping below zero.
    if (reader.body().hasError() || reader.uri() != kKeyRequestUri ||
        modulus.size() != kModulusBytes || exponent.size() > kMaxExponentBytes ||
        sessionKey.size() + kMinPaddingBytes > kModulusBytes) {
        return std::nullopt;
    }
    const std::optional<std::string> encryptedKey = encrypt(sessionKey, modulus, exponent);
    if (!encryptedKey) {
        return std::nullopt;
    }

    KeyAnswer answer;
    answer.m_encryptedKey = *encryptedKey;
    answer.m_carriedFrame = carriedFrame;
    std::string frame;
    marshalToString(answer, kKeyAnswerUri, frame);
    return frame;
}

// RC4's key schedule: it starts from 0 to 255 in order and swaps by the key, repeated as needed.
// The key must not be empty, since its size is the divisor in the index.
Rc4Stream::Rc4Stream(std::string_view key) {
    std::iota(m_state.begin(), m_state.end(), u8{0});
    u8 j = 0;
    for (size_t i = 0; i < m_state.size(); ++i) {
        j = static_cast<u8>(j + m_state[i] + key[i % key.size()]);
        std::swap(m_state[i], m_state[j]);
    }
}

void Rc4Stream::apply(std::span<char> bytes) {
    for (char& byte : bytes) {
        // Both indexes are bytes and wrap from 255 to 0. They and the table carry over between
        // calls, so the bytes of a stream must pass through once and in order, though in pieces of
        // whatever size.
        ++m_i;
        m_j = static_cast<u8>(m_j + m_state[m_i]);
        std::swap(m_state[m_i], m_state[m_j]);
        byte = static_cast<char>(byte ^ m_state[static_cast<u8>(m_state[m_i] + m_state[m_j])]);
    }
}

}  // namespace VXMediaTrans::standin
