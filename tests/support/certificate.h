#pragma once

#include <chrono>
#include <string>

#include "support/temp_dir.h"

namespace VXMediaTrans {

/// What a certificate of the tests is for, and when.
struct CertificateForm {
    std::string m_names = "DNS:localhost,IP:127.0.0.1";  ///< Its subject's alternative names.
    /// Its time of validity, from now.
    std::chrono::seconds m_validFrom = std::chrono::minutes(-1);
    std::chrono::seconds m_validUntil = std::chrono::days(30);
};

/// Makes cert.pem and key.pem in the folder: a certificate of its own, by default for
/// "localhost" and 127.0.0.1 from now on. Throws when it cannot make it.
void makeCertificate(const TempDir& dir, const CertificateForm& form = {});

/// Makes this process and its children trust the folder's certificate, from the next TLS
/// connection on.
void trustCertificate(const TempDir& dir);

}  // namespace VXMediaTrans
