/*
 * Provides RSA key exchange, RC4 and MD5 from one private OpenSSL library context. The context and
 * the RSA key are each made on demand and shared through weak pointers, so they live as long as
 * someone holds them. Keys and ciphers hold the context they were made in, which therefore
 * outlasts them. Work that leaves state behind for the thread ends with leaveThread in key
 * generation and decryption.
 */
#include "net/conn/openssl_proxy.h"

#include <mutex>
#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include "foundation/log.h"

namespace VXMediaTrans::protocol::opensslproxy {

/// The private library context with its providers, shared by everything made in it.
class LibraryContext {
public:
    LibraryContext() = default;
    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;

    ~LibraryContext() {
        // The providers are unloaded before the context they were loaded into is freed. One that
        // failed to load is null and is skipped.
        for (OSSL_PROVIDER* provider : {m_legacy, m_default}) {
            if (provider != nullptr) {
                OSSL_PROVIDER_unload(provider);
            }
        }
        OSSL_LIB_CTX_free(m_context);
    }

    OSSL_LIB_CTX* get() const { return m_context; }

    /// OpenSSL keeps state per thread and context, and cleans it up when the thread ends. A thread
    /// that outlives the context, such as the host's, must let go of it before.
    void leaveThread() const { OPENSSL_thread_stop_ex(m_context); }

private:
    // The order of these fields matters: the context must exist before the providers are loaded
    // into it. The default provider is named because loading another one explicitly turns off
    // OpenSSL's automatic fallback to it.
    OSSL_LIB_CTX* m_context = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* m_default = OSSL_PROVIDER_load(m_context, "default");
    OSSL_PROVIDER* m_legacy = OSSL_PROVIDER_load(m_context, "legacy");
};

namespace {

// Also sets the size of the buffer in decrypt: 512 / 8 = 64 bytes.
constexpr int kRsaBits = 512;

/// Hands out the one living T, and makes another when there is none.
template <class T>
class SharedInstance {
public:
    std::shared_ptr<T> acquire(auto make) {
        // Held while the instance is made, so two threads that ask at once get the same one. If
        // make returns null, nothing is remembered and the next call tries again.
        const std::lock_guard lock(m_lock);
        std::shared_ptr<T> instance = m_instance.lock();
        if (!instance) {
            instance = make();
            m_instance = instance;
        }
        return instance;
    }

private:
    std::mutex m_lock;
    std::weak_ptr<T> m_instance;
};

SharedInstance<LibraryContext> g_library;
SharedInstance<const RsaKey> g_rsaKey;

std::shared_ptr<LibraryContext> acquireLibrary() {
    return g_library.acquire([] { return std::make_shared<LibraryContext>(); });
}

OpenSslPtr<EVP_PKEY_CTX> operationOn(const LibraryContext& library, EVP_PKEY* key) {
    return OpenSslPtr<EVP_PKEY_CTX>(EVP_PKEY_CTX_new_from_pkey(library.get(), key, nullptr));
}

/// The public exponent is OpenSSL's default, 65537.
OpenSslPtr<EVP_PKEY> generateRsaKey(const LibraryContext& library) {
    const OpenSslPtr<EVP_PKEY_CTX> context(
        EVP_PKEY_CTX_new_from_name(library.get(), "RSA", nullptr));
    // Stays null unless generation succeeds, so each failure ends in an empty result.
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0) {
        logMessage(kLogError, "opensslproxy::RSA_generate_key_depr RSA || BN new fail error");
    } else if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kRsaBits) <= 0 ||
               EVP_PKEY_generate(context.get(), &key) <= 0) {
        logMessage(kLogError, "RSA_generate_key_ex =0 err");
    }
    if (key == nullptr) {
        logMessage(kLogError, "RSA_generate_key_ex goto err");
    }
    return OpenSslPtr<EVP_PKEY>(key);
}

bool passesKeyCheck(const LibraryContext& library, EVP_PKEY* key) {
    const auto context = operationOn(library, key);
    // Only 1 means a valid key; zero and negative results are failures.
    return context && EVP_PKEY_check(context.get()) == 1;
}

std::shared_ptr<const RsaKey> makeRsaKey() {
    constexpr int kMaxAttempts = 8;
    // Runs under the lock of g_rsaKey and takes that of g_library. Making a library must therefore
    // never ask for the RSA key, or the two locks could block each other.
    std::shared_ptr<LibraryContext> library = acquireLibrary();
    std::shared_ptr<const RsaKey> checked;
    // Stops at the first key that passes the check. After eight failures the result is null.
    for (int attempt = 0; attempt < kMaxAttempts && !checked; ++attempt) {
        OpenSslPtr<EVP_PKEY> key = generateRsaKey(*library);
        if (key && passesKeyCheck(*library, key.get())) {
            checked = std::make_shared<const RsaKey>(library, std::move(key));
        }
    }
    library->leaveThread();
    return checked;
}

std::string Proto_BN_bn2bin(const EVP_PKEY* key, const char* parameter) {
    logMessage(kLogInfo, "[drl] opensslproxy::%s",
               "VXMediaTrans::protocol::opensslproxy::Proto_BN_bn2bin");
    // Starting from null makes OpenSSL allocate the number, which the caller then owns and must
    // free.
    BIGNUM* fetched = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &fetched) != 1) {
        return {};
    }
    const OpenSslPtr<BIGNUM> number(fetched);
    // Sized to the number's significant bytes: the exponent 65537 gives the three bytes 1, 0, 1.
    std::string bytes(static_cast<size_t>(BN_num_bytes(number.get())), '\0');
    BN_bn2bin(number.get(), reinterpret_cast<u8*>(bytes.data()));
    return bytes;
}

}  // namespace

void OpenSslFree::operator()(BIGNUM* number) const {
    BN_free(number);
}

void OpenSslFree::operator()(EVP_CIPHER* cipher) const {
    EVP_CIPHER_free(cipher);
}

void OpenSslFree::operator()(EVP_CIPHER_CTX* context) const {
    EVP_CIPHER_CTX_free(context);
}

void OpenSslFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

void OpenSslFree::operator()(EVP_PKEY_CTX* context) const {
    EVP_PKEY_CTX_free(context);
}

void OpenSslFree::operator()(SSL* ssl) const {
    SSL_free(ssl);
}

void OpenSslFree::operator()(SSL_CTX* context) const {
    SSL_CTX_free(context);
}

// The library is declared before the key, and members are destroyed in reverse, so the key is
// freed while its context still exists.
RsaKey::RsaKey(std::shared_ptr<LibraryContext> library, OpenSslPtr<EVP_PKEY> key)
    : m_library(std::move(library)), m_key(std::move(key)) {}

RsaKey::~RsaKey() {
    logMessage(kLogInfo, "free rsa key");
}

std::string RsaKey::modulus() const {
    return Proto_BN_bn2bin(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
}

std::string RsaKey::exponent() const {
    return Proto_BN_bn2bin(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
}

std::optional<std::vector<u8>> RsaKey::decrypt(std::span<const u8> encrypted) const {
    const auto context = operationOn(*m_library, m_key.get());
    std::vector<u8> plain(kRsaBits / 8);
    // Goes in as the room available and comes back as the length of the plaintext. Padding takes
    // at least 11 of the 64 bytes; a 16-byte session key shrinks the vector to 16.
    size_t length = plain.size();
    const bool decrypted = context && EVP_PKEY_decrypt_init(context.get()) > 0 &&
                           EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
                           EVP_PKEY_decrypt(context.get(), plain.data(), &length, encrypted.data(),
                                            encrypted.size()) > 0;
    m_library->leaveThread();
    if (!decrypted) {
        // The error queue belongs to the thread, and the next user of OpenSSL on it could take
        // these errors for its own.
        ERR_clear_error();
        return std::nullopt;
    }
    plain.resize(length);
    return plain;
}

std::shared_ptr<const RsaKey> acquireRsaKey() {
    return g_rsaKey.acquire(makeRsaKey);
}

bool Rc4::setKey(std::span<const u8> key) {
    m_library = acquireLibrary();
    m_context.reset(EVP_CIPHER_CTX_new());
    // The local reference ends with this function; the cipher context keeps its own once it is
    // initialised.
    const OpenSslPtr<EVP_CIPHER> cipher(EVP_CIPHER_fetch(m_library->get(), "RC4", nullptr));
    if (!m_context || !cipher ||
        std::cmp_not_equal(key.size(), EVP_CIPHER_get_key_length(cipher.get())) ||
        EVP_EncryptInit_ex2(m_context.get(), cipher.get(), key.data(), nullptr, nullptr) != 1) {
        logMessage(kLogError, "[netio] no RC4 cipher; is OpenSSL's legacy provider installed?");
        return false;
    }
    return true;
}

void Rc4::apply(std::span<u8> bytes) {
    int written = 0;
    // RC4 XORs the data with its key stream, so the encrypt call also decrypts, and the output is
    // as long as the input. The position carries over: 10 bytes and then 20 give the same result
    // as 30 at once. setKey must have succeeded before.
    EVP_EncryptUpdate(m_context.get(), bytes.data(), &written, bytes.data(),
                      static_cast<int>(bytes.size()));
}

Md5Digest md5(const void* data, size_t size) {
    Md5Digest digest{};
    // The temporary pointer keeps the library alive until the call returns. With no other holder,
    // the context is built and freed for this one digest.
    EVP_Q_digest(acquireLibrary()->get(), "MD5", nullptr, data, size, digest.data(), nullptr);
    return digest;
}

}  // namespace VXMediaTrans::protocol::opensslproxy
