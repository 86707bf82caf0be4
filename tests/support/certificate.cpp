#include "support/certificate.h"

#include <cstdlib>
#include <stdexcept>

#include "support/child_process.h"

namespace VXMediaTrans {

void makeCertificate(const TempDir& dir) {
    ChildProcess openssl(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-subj", "/CN=test", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")},
        dir.file("openssl.log"));
    if (openssl.wait() != 0) {
        throw std::runtime_error("openssl could not make a certificate");
    }
}

void trustCertificate(const TempDir& dir) {
    setenv("SSL_CERT_FILE", dir.file("cert.pem").c_str(), 1);
}

}  // namespace VXMediaTrans
