// A temporary folder that exists for the life of one object: created under $TMPDIR (or /tmp)
// by the constructor and removed with everything in it by the destructor, on every path out of
// a test (return, failed assertion, exception).
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    // prefix: the start of the folder's name, e.g. "sipwire"; a random suffix follows.
    explicit TempDir(const std::string& prefix = "vqtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be created (the reason is in Error()).
    const std::string& Path() const { return m_path; }
    // The path of a file or folder inside it (not created).
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    bool Ok() const { return !m_path.empty(); }
    const std::string& Error() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
