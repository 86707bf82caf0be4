#pragma once

#include "support/temp_dir.h"

namespace VXMediaTrans {

/// Makes cert.pem and key.pem in the folder: a certificate of its own for "localhost" and
/// 127.0.0.1. Throws when openssl cannot make it.
void makeCertificate(const TempDir& dir);

/// Makes this process and its children trust the folder's certificate, from the next TLS
/// connection on.
void trustCertificate(const TempDir& dir);

}  // namespace VXMediaTrans
