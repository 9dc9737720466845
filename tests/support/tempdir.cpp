/*
 * Creates a uniquely named directory under TMPDIR, or /tmp when TMPDIR is unset or empty, and
 * removes it with all its content on destruction. If creation fails, it keeps an error text and an
 * empty path. ReadFile returns a file's whole bytes.
 */
#include "testsupport/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        m_error = "cannot create " + pattern + ": " + std::strerror(errno);
        return;
    }
    m_path = buf.data();
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace testsupport
