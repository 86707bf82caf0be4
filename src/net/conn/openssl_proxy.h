#pragma once

// The ciphers of the proxy protocol. They run in an OpenSSL library context of their own, so the
// legacy provider that RC4 needs never shows in the host's.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/types.h>

#include <vxmediatrans/types.h>

namespace VXMediaTrans::protocol::opensslproxy {

/// Frees whichever OpenSSL object it is given.
struct OpenSslFree {
    void operator()(BIGNUM* number) const;
    void operator()(EVP_CIPHER* cipher) const;
    void operator()(EVP_CIPHER_CTX* context) const;
    void operator()(EVP_PKEY* key) const;
    void operator()(EVP_PKEY_CTX* context) const;
    void operator()(SSL* ssl) const;
    void operator()(SSL_CTX* context) const;
};

template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

class LibraryContext;

/// A 512-bit RSA key pair. Any thread may use it.
class RsaKey {
public:
    RsaKey(std::shared_ptr<LibraryContext> library, OpenSslPtr<EVP_PKEY> key);
    ~RsaKey();

    /// Big-endian, without leading zero bytes.
    std::string modulus() const;
    std::string exponent() const;
    /// Undoes PKCS #1 v1.5 encryption under the public key.
    std::optional<std::vector<u8>> decrypt(std::span<const u8> encrypted) const;

private:
    std::shared_ptr<LibraryContext> m_library;
    OpenSslPtr<EVP_PKEY> m_key;
};

/// The key that all connections share: generated for the first holder and freed with the last.
/// Null when none can be generated.
std::shared_ptr<const RsaKey> acquireRsaKey();

/// One direction of an RC4 stream.
class Rc4 {
public:
    /// Takes a 16-byte key. False, with a log line, when OpenSSL offers no RC4.
    bool setKey(std::span<const u8> key);
    /// Encrypts or decrypts the next bytes of the stream in place.
    void apply(std::span<u8> bytes);

private:
    std::shared_ptr<LibraryContext> m_library;
    OpenSslPtr<EVP_CIPHER_CTX> m_context;
};

using Md5Digest = std::array<u8, 16>;

Md5Digest md5(const void* data, size_t size);

}  // namespace VXMediaTrans::protocol::opensslproxy
