// Test helper: test logs written by the independent Python writer (testlog_writer.py) into a
// temporary folder that is removed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"

namespace testlog {

// One record as the writer takes it.
struct Rec {
    int line = 1;
    int remote = 0;
    int pt = 18;
    long long time = 0;
    long long rpc = 0;
    int rtd = 0, minj = 0, maxj = 0, avgj = 0, minjbs = 0, maxjbs = 0, avgjbs = 0;
    long long loss = 0;
    int conl = 0, dup = 0, ooo = 0;
};

inline std::string WriterScript() { return std::string(VQ_TESTDATA) + "/../testlog/testlog_writer.py"; }

using TempDir = testsupport::TempDir;

// Runs a command with a bound; its standard output is in out.
inline testsupport::CommandResult RunChild(const std::vector<std::string>& argv, int timeoutMs = 60000) {
    return testsupport::RunCommand(argv, testsupport::Millis(timeoutMs));
}

struct LogSpec {
    int g729 = 2;
    int g711 = 1;
    bool noG711Line = false;
    std::string rawHeader;  // when not empty, written instead of the six lines
    bool useRawHeader = false;
    std::vector<Rec> records;
    int trailing = 0;
};

inline std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Writes the log with the Python writer; returns its path (empty on failure, with a test
// failure recorded).
inline std::string WriteLog(const TempDir& dir, const std::string& name, const LogSpec& spec) {
    const std::string json = dir.File(name + ".json");
    const std::string out = dir.File(name);
    {
        std::ofstream f(json);
        f << "{";
        if (spec.useRawHeader) f << "\"header\":\"" << Escape(spec.rawHeader) << "\",";
        f << "\"g729\":" << spec.g729 << ",\"g711\":";
        if (spec.noG711Line)
            f << "null";
        else
            f << spec.g711;
        f << ",\"trailing\":" << spec.trailing << ",\"records\":[";
        for (size_t i = 0; i < spec.records.size(); ++i) {
            const Rec& r = spec.records[i];
            f << (i ? "," : "") << "[" << r.line << "," << r.remote << "," << r.pt << "," << r.time << "," << r.rpc
              << "," << r.rtd << "," << r.minj << "," << r.maxj << "," << r.avgj << "," << r.minjbs << "," << r.maxjbs
              << "," << r.avgjbs << "," << r.loss << "," << r.conl << "," << r.dup << "," << r.ooo << "]";
        }
        f << "]}";
    }
    const testsupport::CommandResult r = RunChild({"python3", WriterScript(), json, out});
    EXPECT_TRUE(r.Ok()) << r.description << r.err;
    return r.Ok() ? out : std::string();
}

}  // namespace testlog
