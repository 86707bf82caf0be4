/*
 * Makes a self-signed certificate with a fresh elliptic-curve key and writes both as PEM files,
 * then lets OpenSSL find the certificate through the environment. Each step goes through `check`,
 * which turns a failure into an exception, while the owning pointers free what was made so far.
 * The files are written last, so a failure before that leaves neither.
 */
#include "support/certificate.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace VXMediaTrans {
namespace {

// One deleter for all the handles. A unique_ptr does not call it on null, so a failed fopen never
// reaches fclose.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void check(bool isDone, const char* what) {
    if (!isDone) {
        throw std::runtime_error(std::string("cannot make the test's certificate: ") + what);
    }
}

/// Writes one PEM file with `write`.
template <typename Write>
void writePem(const std::string& path, Write write) {
    const std::unique_ptr<std::FILE, Free> file(std::fopen(path.c_str(), "w"));
    check(file && write(file.get()) == 1, path.c_str());
}

}  // namespace

void makeCertificate(const TempDir& dir, const CertificateForm& form) {
    const std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("prime256v1"));
    check(key != nullptr, "no key");
    const std::unique_ptr<X509, Free> certificate(X509_new());
    X509* const made = certificate.get();
    // The version field counts from zero: 2 means X.509 version 3, which extensions need. The
    // times are seconds from now, by default -60 and 2592000 (30 days).
    check(made != nullptr && X509_set_version(made, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(made), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(made), form.m_validFrom.count()) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(made), form.m_validUntil.count()) != nullptr &&
              X509_set_pubkey(made, key.get()) == 1,
          "no fields");
    // This name still belongs to the certificate: adding to it changes the subject in place, and
    // it must not be freed here.
    X509_NAME* const name = X509_get_subject_name(made);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("test"), -1, -1,
                                     0) == 1 &&
              X509_set_issuer_name(made, name) == 1,
          "no name");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&context, made, made, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, Free> names(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, form.m_names.c_str()));
    check(names && X509_add_ext(made, names.get(), -1) == 1, "no alternative names");
    // Signing follows all the fields and the extension, since the signature covers them. It gives
    // the signature's size, not 1, hence the test against 0.
    check(X509_sign(made, key.get(), EVP_sha256()) != 0, "not signed");

    writePem(dir.file("key.pem"), [&](std::FILE* file) {
        // Without a cipher the key is stored unencrypted, so reading it needs no password.
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    writePem(dir.file("cert.pem"), [&](std::FILE* file) { return PEM_write_X509(file, made); });
}

void trustCertificate(const TempDir& dir) {
    // The 1 replaces a value that is already set.
    setenv("SSL_CERT_FILE", dir.file("cert.pem").c_str(), 1);
}

}  // namespace VXMediaTrans
