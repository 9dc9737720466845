// Helpers of the record side's tests: a user agent that records what it sends and can be given
// a line controller, records made from a compact description, and the test log read back by the
// independent Python struct reader.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../testlog/testlogfixture.h"
#include "linectl/csmanager.h"
#include "tester/morvelrecord.h"
#include "tester/sipuarecorder.h"
#include "testsupport/waituntil.h"

namespace recordertest {

// The record side with the two things the user agent gives it: a line controller that a test may
// set and a MORVEL sender that keeps every body it is asked to send.
class TestUserAgent : public SIPUARecorder {
public:
    ~TestUserAgent() override { StopRecordThread(); }

    CSmartPtr<CSManager> GetLineController() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pController;
    }
    int SendMorvelOnLine(int line, const char* body) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.emplace_back(line, body);
        return 0;
    }

    void SetController(CSmartPtr<CSManager> controller) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pController = controller;
    }
    std::vector<std::pair<int, std::string>> Sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    // Logs into the folder's "T1.voip" under the Test Code T1 and starts the record thread;
    // returns the log's path.
    std::string StartLogging(const testlog::TempDir& dir) {
        const std::string path = dir.File("T1.voip");
        SetTestCode("T1");
        SetLogFile(path.c_str());
        EXPECT_EQ(StartRecordThread(), 0);
        return path;
    }

    using SIPUARecorder::GetTestLog;
    using SIPUARecorder::TakeQueuedRecord;

private:
    std::mutex m_mutex;
    CSmartPtr<CSManager> m_pController;
    std::vector<std::pair<int, std::string>> m_sent;
};

inline CSmartPtr<MorvelRecord> MakeRecord(const testlog::Rec& w) {
    return new MorvelRecord(w.line, w.remote, w.pt, static_cast<DWORD>(w.time), static_cast<LONG>(w.rpc),
                            static_cast<DWORD>(w.rtd), static_cast<DWORD>(w.minj), static_cast<DWORD>(w.maxj),
                            static_cast<DWORD>(w.avgj), static_cast<DWORD>(w.minjbs), static_cast<DWORD>(w.maxjbs),
                            static_cast<DWORD>(w.avgjbs), static_cast<LONG>(w.loss), static_cast<DWORD>(w.conl),
                            static_cast<DWORD>(w.dup), static_cast<DWORD>(w.ooo));
}

// The JSON line the Python reader prints for a record: [line, remote, pt, time, rpc, ...] with
// the 32-bit fields unsigned.
inline std::string PythonLine(const testlog::Rec& w) {
    char out[512];
    std::snprintf(out, sizeof out, "[%d, %d, %d, %lld, %lld, %d, %d, %d, %d, %d, %d, %d, %lld, %d, %d, %d]",
                  w.line & 0xFF, w.remote ? 1 : 0, w.pt & 0x7F, w.time & 0xFFFFFFFFll, w.rpc & 0xFFFFFFFFll,
                  w.rtd & 0xFFFF, w.minj & 0xFFFF, w.maxj & 0xFFFF, w.avgj & 0xFFFF, w.minjbs & 0xFFFF,
                  w.maxjbs & 0xFFFF, w.avgjbs & 0xFFFF, w.loss & 0xFFFFFFFFll, w.conl & 0xFFFF, w.dup & 0xFFFF,
                  w.ooo & 0xFFFF);
    return out;
}

// The records of a log as the Python struct reader decodes them, one JSON line each.
inline std::vector<std::string> PythonRecords(const std::string& path, long long offset, long long count) {
    const testsupport::CommandResult r = testlog::RunChild(
        {"python3", testlog::WriterScript(), "--decode", path, std::to_string(offset), std::to_string(count)});
    EXPECT_TRUE(r.Ok()) << r.description << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs work on a thread of its own and tells whether it finished within the bound. Work that
// hangs on opening the FIFO at fifo is set free afterwards (a reader and a writer appear on it),
// so that a failing test still ends.
inline bool FinishesWithin(const std::function<void()>& work, const std::string& fifo,
                           testsupport::Millis bound = testsupport::Millis(30000)) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(testsupport::Scaled(bound)) == std::future_status::ready) return true;
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (fd >= 0) ::close(fd);
    return false;
}

}  // namespace recordertest
