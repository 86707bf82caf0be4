#pragma once

#include <optional>
#include <string>

#include <vxmediatrans/types.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {

/// A private nginx that serves the files of a folder on loopback, over HTTP and HTTPS. Its ports
/// are fixed, since every test has a network namespace of its own. Its certificate is for
/// "localhost" and 127.0.0.1.
class Nginx {
public:
    static constexpr u16 kHttpPort = 8080;
    static constexpr u16 kHttpsPort = 8443;

    /// `directives` go into the server block. Throws when nginx does not start.
    explicit Nginx(const std::string& directives = {});

    /// Where to put the file that is served as "/name".
    std::string file(const std::string& name) const { return m_dir.file(name); }

    /// Makes this process and its children trust the certificate. Call it before the module starts.
    void trustCertificate() const;

private:
    TempDir m_dir;
    std::optional<ChildProcess> m_process;
};

}  // namespace VXMediaTrans
