// Test helper: a graph generator run over a log written by the independent Python writer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../testlog/testlogfixture.h"
#include "platform/calendartime.h"
#include "results/cqosgraph.h"

namespace resultstest {

using testlog::LogSpec;
using testlog::Rec;
using testlog::TempDir;

// A record of line `line`, direction `remote`, at time t with the cumulative counters.
inline Rec R(int line, int remote, long long t, long long rpc, long long loss, int rtd = 0, int maxjbs = 0) {
    Rec r;
    r.line = line;
    r.remote = remote;
    r.time = t;
    r.rpc = rpc;
    r.loss = loss;
    r.rtd = rtd;
    r.maxjbs = maxjbs;
    return r;
}

// Runs the option line and reads the log; the result is NULL when either fails (the error
// text then says why).
inline std::unique_ptr<CQosGraph> Generate(const std::string& logPath, const std::string& options) {
    auto g = std::make_unique<CQosGraph>();
    g->SetLogPath(logPath.c_str());
    std::string line = "qosgraph " + options;
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    if (g->Run(text.data()) != 0 || g->ReadLog() != 0) return nullptr;
    return g;
}

}  // namespace resultstest

namespace resultstest {

// Answers of the Python time oracle, one per command.
inline std::vector<std::string> TimeOracle(const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {"python3", std::string(VQ_TESTDATA) + "/../results/time_oracle.py"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    const testsupport::CommandResult r = testlog::RunChild(argv);
    EXPECT_TRUE(r.Ok()) << r.description << r.err;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
        const size_t nl = r.out.find('\n', pos);
        lines.push_back(r.out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return lines;
}

// Sets TZ for the life of the object.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", tz, 1);
        platform::ReloadTimeZone();
    }
    ~ScopedTz() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        platform::ReloadTimeZone();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace resultstest
