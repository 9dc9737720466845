// Temporary folders and file reading for the log tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/tempdir.h"

// The shared temporary folder (removed on every path), with the shorthand the log tests use.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("vqlog") {}
    std::string operator/(const std::string& name) const { return File(name); }
    const std::string& path() const { return Path(); }
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Lines of a file split at CR LF (the line ends themselves dropped).
inline std::vector<std::string> CrlfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}
