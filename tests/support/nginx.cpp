/*
 * Runs nginx as a child process out of a temporary folder that serves as its prefix, its document
 * root and the home of its certificate and configuration. The constructor writes those files
 * first, because nginx reads them as it starts, and then waits for the pid file. The caller's
 * directives are pasted into the server block unchecked, so a mistake in them shows up as a failed
 * start.
 */
#include "support/nginx.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/certificate.h"
#include "support/eventually.h"

namespace VXMediaTrans {
namespace {

void writeConfiguration(const TempDir& dir, const std::string& directives) {
    std::ofstream conf(dir.file("nginx.conf"));
    // Without the daemon and master process, the child that was started is the server itself, so
    // no detached process is left to track.
    conf << "daemon off; master_process off; user root; pid nginx.pid; events {}\n"
         << "http {\n  access_log off;\n";
    // Points each kind of temporary file into the prefix folder instead of the paths built into
    // nginx.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << kind << "_temp_path temp;\n";
    }
    conf << "  server {\n"
         << "    listen 127.0.0.1:" << Nginx::kHttpPort << ";\n"
         << "    listen 127.0.0.1:" << Nginx::kHttpsPort << " ssl;\n"
         << "    ssl_certificate cert.pem; ssl_certificate_key key.pem;\n"
         << "    root " << dir.path() << ";\n"
         << directives << "\n  }\n}\n";
}

}  // namespace

Nginx::Nginx(const std::string& directives) {
    makeCertificate(m_dir);
    writeConfiguration(m_dir, directives);
    m_process.emplace(std::vector<std::string>{"nginx", "-p", m_dir.path(), "-e", "stderr", "-c",
                                               m_dir.file("nginx.conf")});
    // It writes this file once it listens.
    if (!eventually([this] { return std::filesystem::exists(m_dir.file("nginx.pid")); })) {
        throw std::runtime_error("nginx did not start");
    }
}

void Nginx::trustCertificate() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // folder.
    VXMediaTrans::trustCertificate(m_dir);
}

}  // namespace VXMediaTrans
