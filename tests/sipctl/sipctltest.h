// Helpers of the SIP call controller's tests: SIP texts decoded into messages, a send callback
// that records what a transaction sends, and the reports of the SIP log read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tickcount.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/siplog.h"
#include "sipmsg/sipmessage.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"
#include "toolkit/estringarray.h"

namespace sipctltest {

// CRLF line ends for SIP text written with "\n" in the test source.
inline std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline bool Decode(const std::string& text, SIPMessage& message) {
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    return message.Decode(lines, TRUE, FALSE) == 0;
}

// The header line of a SIP text that starts with name (e.g. "Via:"), "" when absent.
inline std::string HeaderLine(const std::string& text, const std::string& name) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, name.size(), name) == 0) return line;
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return "";
}

// The bytes of a test-data file written as hex pairs ('#' starts a comment line).
inline std::string HexBytes(const std::string& path) {
    std::ifstream in(path);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string byte;
        while (words >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
    }
    return out;
}

inline std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// What a transaction handed to its send callback.
struct Sent {
    std::string text;
    std::string ip;
    WORD port;
    DWORD tick;
};

struct SendRecorder {
    std::vector<Sent> sent;
    int result = 0;
    static int Callback(const char* text, const char* ip, WORD port, const char*, const char*, WORD, BOOL, int,
                        void* user) {
        auto* self = static_cast<SendRecorder*>(user);
        self->sent.push_back({text, ip, port, GetTickCount()});
        return self->result;
    }
};

// A client-mode transaction as the lines make them, with the default timers.
inline SIPTransaction* NewTransaction(SendRecorder& recorder, DWORD inviteTimeout = 9000, DWORD alerting = 0,
                                      BOOL onlyOneInfo = FALSE, BOOL serverMode = FALSE) {
    return new SIPTransaction(serverMode, &SendRecorder::Callback, &recorder, 0, TRUE, 1, 1, inviteTimeout, 10000,
                              FALSE, FALSE, TRUE, FALSE, alerting, nullptr, 0, 32000, 300000, 500, 4000, 20000, 32000,
                              onlyOneInfo, 0);
}

// Reports written through the SIP log while one exists: the log is opened in a temporary
// folder and read back.
class ReportCapture {
public:
    ReportCapture() : m_dir("siplog") { Open(); }
    ~ReportCapture() { CSIPLog().Close(); }

    // Every record written so far, with the XML escapes undone. The log goes on in a new file
    // in one step under its own lock (a close and a later open would drop what another thread
    // writes in between), and the finished files are read whole.
    std::string Text() {
        CSIPLog().Reopen();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            if (entry.path().extension() == ".xml") all += testsupport::ReadFile(entry.path().string());
        for (int round = 0; round < 3; ++round)
            for (auto [from, to] : {std::pair<std::string, std::string>{"&apos;", "'"},
                                    {"&quot;", "\""},
                                    {"&lt;", "<"},
                                    {"&gt;", ">"},
                                    {"&amp;", "&"}})
                for (size_t at; (at = all.find(from)) != std::string::npos;) all.replace(at, from.size(), to);
        return all;
    }
    bool Contains(const std::string& text) { return Text().find(text) != std::string::npos; }
    // Contains, waiting up to bound for a record another thread may still be writing.
    bool WaitFor(const std::string& text, std::chrono::milliseconds bound) {
        return testsupport::WaitUntil([&] { return Contains(text); }, bound, std::chrono::milliseconds(20));
    }

private:
    void Open() { CSIPLog().Open(m_dir.File("log").c_str(), 0, 1000, TRUE, 999999); }
    testsupport::TempDir m_dir;
};

}  // namespace sipctltest
